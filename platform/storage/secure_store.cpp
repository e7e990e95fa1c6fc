/*
 * Puts a late choice between keyring and memory behind one process-wide store. The default store
 * does nothing until its first operation; chosen() then probes the session bus, keeps the store it
 * picked, and later calls are passed straight on to it.
 */
#include "platform/storage/secure_store.h"

#include "platform/instance_slot.h"
#include "platform/logging/log.h"
#include "platform/storage/keychain_secure_store.h"
#include "platform/storage/memory_secure_store.h"

namespace selvane::platform {
namespace {

// The process's own store: picks the keyring or memory on first use.
class SessionSecureStore final : public SecureStore {
 public:
  async::Future<std::optional<std::string>> read(const std::string& key) override { return chosen().read(key); }
  async::Future<void> write(const std::string& key, const std::string& value) override {
    return chosen().write(key, value);
  }
  async::Future<void> remove(const std::string& key) override { return chosen().remove(key); }
  bool keepsAcrossRestarts() override { return chosen().keepsAcrossRestarts(); }

 private:
  // The first call waits for the probe. A keyring that appears later is not picked up, since the
  // choice stays for this object's lifetime.
  SecureStore& chosen() {
    if (!chosen_) {
      if (secretServiceAnswers()) {
        chosen_ = std::make_unique<KeychainSecureStore>();
      } else {
        logWarn("No keyring answers on the session bus: secrets are kept in memory for this session only");
        chosen_ = std::make_unique<MemorySecureStore>();
      }
    }
    return *chosen_;
  }

  std::unique_ptr<SecureStore> chosen_;
};

}  // namespace

SecureStore& SecureStore::instance() {
  auto& store = instanceSlot<SecureStore>();
  if (!store) store = std::make_unique<SessionSecureStore>();
  return *store;
}

// References obtained from instance() earlier dangle afterwards. After nullptr, the next
// instance() builds a fresh default store, which probes again.
void SecureStore::overrideInstance(std::unique_ptr<SecureStore> store) {
  instanceSlot<SecureStore>() = std::move(store);
}

}  // namespace selvane::platform
