#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/models/user_model.h"
#include "platform/identity/identity_service.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace selvane::platform::identity {
class GoogleSignInClient;
class AppleSignIn;
}  // namespace selvane::platform::identity

namespace selvane::app {

class ApiRepository;

// Every account operation of the app. A native account lives in the backend
// alone (e-mail sign-in; its token goes to ApiClient, a copy of the user to the
// preference "native_user_model"); an identity account lives at the identity
// service (Google, Apple) and is synced into the backend in the background.
//
// Failures are ApiException ("Exception: <message>") unless an operation
// says the repository's failure passes unchanged.
class AuthService : public std::enable_shared_from_this<AuthService> {
 public:
  static constexpr const char* kNativeUserKey = "native_user_model";
  static constexpr const char* kFavoriteServersKey = "favorite_servers";

  // Uses the process-wide identity service, Google Sign-In and Sign in with
  // Apple as they are when the service is made.
  explicit AuthService(std::shared_ptr<ApiRepository> repository);

  async::Stream<std::optional<platform::identity::IdentityUser>> authStateChanges() const;
  std::optional<platform::identity::IdentityUser> currentUser() const;

  // The repository's failures pass unchanged; a failed sign-in stores nothing.
  async::Future<UserModel> signInWithEmail(std::string email, std::string password);
  async::Future<UserModel> signUpWithEmail(std::string email, std::string password, std::string name);
  async::Future<void> resetPassword(std::string email);

  // The sign-in, or nothing when the user cancelled.
  async::Future<std::optional<platform::identity::UserCredential>> signInWithApple();
  async::Future<std::optional<platform::identity::UserCredential>> signInWithGoogle();

  // Forgets the backend token, the account client's bearer, the per-node VPN
  // secrets and the inbox's user id, clears every preference but the saved
  // nodes ("favorite_servers") and signs out of the identity service and
  // Google. Fails with "Failed to sign out: …".
  async::Future<void> signOut();
  // Deletes the account in the backend (and at the identity service), then
  // clears every preference (the saved nodes too) and forgets the secrets.
  // Fails with "Failed to delete account: …".
  async::Future<void> deleteAccount();

  // The stored native user, only while ApiClient holds a backend token.
  async::Future<std::optional<UserModel>> getPersistedNativeUser();

  ApiRepository& repository() const { return *repository_; }

 private:
  async::Future<void> syncUserWithBackend(platform::identity::IdentityUser user);
  async::Future<void> syncSteps(platform::identity::IdentityUser user);
  async::Future<void> persistNativeUser(UserModel user);
  async::Future<void> forgetAccountSecrets();
  // The steps of each flow; the public flow turns their failure into its own.
  async::Future<std::optional<platform::identity::UserCredential>> appleSignInSteps();
  async::Future<std::optional<platform::identity::UserCredential>> googleSignInSteps();
  async::Future<void> signOutSteps();
  async::Future<void> deleteAccountSteps();

  std::shared_ptr<ApiRepository> repository_;
  platform::identity::IdentityService& identity_;
  platform::identity::GoogleSignInClient& google_;
  platform::identity::AppleSignIn& apple_;
};

}  // namespace selvane::app
