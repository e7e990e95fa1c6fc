#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/async/future.h"

namespace selvane::platform::identity {

// What Sign in with Apple hands back.
struct AppleIdCredential {
  std::optional<std::string> identityToken;
  std::string authorizationCode;
  std::optional<std::string> email;
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
};

// An authorization that did not complete; `code` tells why.
class AppleAuthorizationException : public std::runtime_error {
 public:
  enum class Code { canceled, failed, invalidResponse, notHandled, notInteractive, unknown };
  AppleAuthorizationException(Code code, std::string message);
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Code code_;
  std::string message_;
};

// Sign in with Apple, asking for the e-mail address and the full name.
class AppleSignIn {
 public:
  virtual ~AppleSignIn() = default;

  virtual async::Future<AppleIdCredential> getAppleIdCredential() = 0;

  // The process-wide facility (on Linux: unavailable). Tests replace it.
  static AppleSignIn& instance();
  static void overrideInstance(std::unique_ptr<AppleSignIn> signIn);
};

// Sign in with Apple where the platform has none (Linux): every request fails
// with a platform failure that is not an authorization failure.
class UnavailableAppleSignIn final : public AppleSignIn {
 public:
  async::Future<AppleIdCredential> getAppleIdCredential() override;
};

}  // namespace selvane::platform::identity
