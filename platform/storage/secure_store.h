#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::platform {

// A secure-store operation that failed (the keyring refused or broke down).
class SecureStoreException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where secrets and tokens live: text values under text keys, never written
// to disk in the clear. Every operation answers asynchronously; failures fail
// the future with SecureStoreException.
class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // The value under `key`, or nothing when there is none.
  virtual async::Future<std::optional<std::string>> read(const std::string& key) = 0;
  virtual async::Future<void> write(const std::string& key, const std::string& value) = 0;
  // Deletes `key`; deleting a key that is not there succeeds.
  virtual async::Future<void> remove(const std::string& key) = 0;
  // Whether what is written here is still there after the app restarts (a
  // memory-only store: no).
  virtual bool keepsAcrossRestarts() { return true; }

  // The process-wide store, made on first use: the desktop keyring (Secret
  // Service) when one answers on the session bus, otherwise a memory-only
  // store for this session, announced by one "⚠️" log line. The choice is made
  // once, with a short probe that never starts a keyring service.
  static SecureStore& instance();
  // Replaces the process-wide store (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<SecureStore> store);
};

}  // namespace selvane::platform
