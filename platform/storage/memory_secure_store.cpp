#include "platform/storage/memory_secure_store.h"

#include <algorithm>

namespace selvane::platform {
namespace {

// Overwrites the bytes before they go back to the allocator. The volatile
// access keeps the compiler from dropping stores to memory about to be freed.
void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace

MemorySecureStore::~MemorySecureStore() {
  for (auto& [key, value] : values_) wipe(value);
}

async::Future<std::optional<std::string>> MemorySecureStore::read(const std::string& key) {
  auto it = values_.find(key);
  return async::makeReadyFuture<std::optional<std::string>>(it == values_.end() ? std::nullopt
                                                                                : std::optional(it->second));
}

async::Future<void> MemorySecureStore::write(const std::string& key, const std::string& value) {
  std::string& slot = values_[key];
  wipe(slot);
  slot = value;
  return async::makeReadyFuture();
}

async::Future<void> MemorySecureStore::remove(const std::string& key) {
  if (auto it = values_.find(key); it != values_.end()) {
    wipe(it->second);
    values_.erase(it);
  }
  return async::makeReadyFuture();
}

}  // namespace selvane::platform
