#pragma once

#include <chrono>
#include <string>

#include "platform/storage/secure_store.h"

namespace selvane::platform {

// Secrets in the desktop keyring through the Secret Service, one item per key
// under the service name given. Never falls back to a plain file: where the
// keyring cannot be used, operations fail.
class KeychainSecureStore final : public SecureStore {
 public:
  static constexpr const char* kServiceName = "selvane-vpn";

  explicit KeychainSecureStore(std::string service = kServiceName);

  async::Future<std::optional<std::string>> read(const std::string& key) override;
  async::Future<void> write(const std::string& key, const std::string& value) override;
  async::Future<void> remove(const std::string& key) override;

 private:
  std::string service_;
};

// Whether a Secret Service answers on the session bus within `timeout`. Asks
// the service itself without letting the bus start one, so a desktop without
// a keyring (or without a session bus) answers no at once.
bool secretServiceAnswers(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

}  // namespace selvane::platform
