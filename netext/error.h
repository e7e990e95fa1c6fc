#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace selvane::netext {

// Domain of the failures the VPN framework itself raises.
inline constexpr const char* kVpnErrorDomain = "selvane.netext.vpn";
// Domain of keychain failures.
inline constexpr const char* kKeychainErrorDomain = "selvane.netext.keychain";

// Codes of kVpnErrorDomain.
enum class VpnErrorCode : int {
  invalidConfiguration = 1,  // unsaved, removed or incomplete profile; unknown extension
  disabledConfiguration = 2,  // the saved profile is not enabled
  startFailed = 3,
  storageFailed = 4,  // the profile file could not be written
  permissionDenied = 5,  // the user refused to add VPN configurations
  tunnelNotRunning = 6,  // a provider message with no running tunnel
  systemUnavailable = 7,  // the object outlived the framework instance that made it
  injected = 100,  // a failure asked for by a test
};

// Codes of kKeychainErrorDomain.
enum class KeychainErrorCode : int {
  duplicateItem = 1,
  itemNotFound = 2,
  storeFailed = 3,  // the secure store or the item file failed
  badParameter = 4,
  injected = 100,
};

// A failure of the framework, with a domain, a code and a description meant
// for people. Thrown by the synchronous calls, handed to completions by the
// asynchronous ones; the same value either way.
class Error : public std::runtime_error {
 public:
  Error(std::string domain, int code, const std::string& localizedDescription)
      : std::runtime_error(localizedDescription), domain_(std::move(domain)), code_(code) {}

  static Error vpn(VpnErrorCode code, const std::string& description) {
    return Error(kVpnErrorDomain, static_cast<int>(code), description);
  }
  static Error keychain(KeychainErrorCode code, const std::string& description) {
    return Error(kKeychainErrorDomain, static_cast<int>(code), description);
  }

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string localizedDescription() const { return what(); }

  bool is(const char* domain, int code) const { return domain_ == domain && code_ == code; }
  bool is(VpnErrorCode code) const { return is(kVpnErrorDomain, static_cast<int>(code)); }
  bool is(KeychainErrorCode code) const { return is(kKeychainErrorDomain, static_cast<int>(code)); }

 private:
  std::string domain_;
  int code_;
};

}  // namespace selvane::netext
