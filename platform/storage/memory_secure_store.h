#pragma once

#include <map>

#include "platform/storage/secure_store.h"

namespace selvane::platform {

// Secrets held in this process's memory only, gone when it ends: the secure
// store where no keyring answers. Removed and dropped values are wiped.
class MemorySecureStore final : public SecureStore {
 public:
  MemorySecureStore() = default;
  ~MemorySecureStore() override;
  MemorySecureStore(const MemorySecureStore&) = delete;
  MemorySecureStore& operator=(const MemorySecureStore&) = delete;

  async::Future<std::optional<std::string>> read(const std::string& key) override;
  async::Future<void> write(const std::string& key, const std::string& value) override;
  async::Future<void> remove(const std::string& key) override;
  bool keepsAcrossRestarts() override { return false; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace selvane::platform
