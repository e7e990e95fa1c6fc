#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform::identity {

// The tokens of a chosen Google account.
struct GoogleAuthTokens {
  std::optional<std::string> accessToken;
  std::optional<std::string> idToken;
};

// A Google account the user picked in the chooser.
struct GoogleAccount {
  std::string email;
  std::optional<std::string> displayName;
  GoogleAuthTokens tokens;
};

// Google Sign-In with the scopes it was made with. Failures are
// std::runtime_error whose text carries the platform's code, for example
// "PlatformException(sign_in_failed, ...)" or "PlatformException(network_error, ...)".
class GoogleSignInClient {
 public:
  virtual ~GoogleSignInClient() = default;

  // Shows the account chooser; nothing when the user cancelled.
  virtual async::Future<std::optional<GoogleAccount>> signIn() = 0;
  virtual async::Future<void> signOut() = 0;

  // The process-wide client for the scopes "email" and "profile" (on Linux:
  // unavailable). Tests replace it.
  static GoogleSignInClient& instance();
  static void overrideInstance(std::unique_ptr<GoogleSignInClient> client);
};

// Google Sign-In where the platform has none (Linux): every sign-in fails
// with the platform's "sign_in_failed" code; signing out does nothing.
class UnavailableGoogleSignIn final : public GoogleSignInClient {
 public:
  explicit UnavailableGoogleSignIn(std::vector<std::string> scopes = {"email", "profile"});
  async::Future<std::optional<GoogleAccount>> signIn() override;
  async::Future<void> signOut() override;
  const std::vector<std::string>& scopes() const { return scopes_; }

 private:
  std::vector<std::string> scopes_;
};

}  // namespace selvane::platform::identity
