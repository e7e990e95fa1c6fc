#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/models/user_model.h"
#include "app/repositories/api_repository.h"
#include "app/services/auth_service.h"
#include "platform/identity/identity_service.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/provider.h"

namespace selvane::app {

enum class AuthStatus { initial, loading, authenticated, unauthenticated, error };

// "AuthStatus." followed by the value's name.
std::string toString(AuthStatus status);

// The account state the screens watch.
struct AuthState {
  AuthStatus status = AuthStatus::initial;
  // The identity service's user (Google, Apple); none for native and guest use.
  std::optional<platform::identity::IdentityUser> identityUser;
  // The user as the app shows it, for both kinds of account.
  std::optional<UserModel> userModel;
  // The text form of the last failure ("Exception: …").
  std::optional<std::string> error;
  bool isLoading = false;
  // "guest", "signOut" or "deleteAccount" after those operations.
  std::optional<std::string> lastAction;

  // A copy with `status`, and `error` and `isLoading` when given; the other
  // fields are kept.
  AuthState copyWith(AuthStatus status, std::optional<std::string> error = std::nullopt,
                     std::optional<bool> isLoading = std::nullopt) const;
};

// Runs the account operations of AuthService and moves the state through
// loading, authenticated, unauthenticated and error. It merges a native
// sign-in restored at start with the identity service's stream of the
// signed-in user, which it listens to for its whole life. Every assignment of
// a state reaches the watchers.
class AuthStateNotifier : public state::StateNotifier<AuthState> {
 public:
  explicit AuthStateNotifier(std::shared_ptr<AuthService> service);
  ~AuthStateNotifier() override;

  // Starts the native restore and the identity listener; the provider calls it once.
  void init();

  async::Future<void> signInWithEmailAndPassword(std::string email, std::string password);
  async::Future<void> createAccount(std::string email, std::string password, std::string name);
  async::Future<void> sendPasswordReset(std::string email);
  async::Future<void> signInWithGoogle();
  async::Future<void> signInWithApple();
  async::Future<void> signInAnonymously();
  // These two raise their failure again after the error state is set.
  async::Future<void> signOut();
  async::Future<void> deleteAccount();
  void clearError();

  void dispose() override;

 private:
  async::Future<void> restoreNativeSessionIfAny();
  async::Future<void> setAuthenticated(platform::identity::IdentityUser user);
  async::Future<void> setAuthenticatedNative(UserModel user);
  // Another account signed in over the current one: sign out, then the
  // mismatch error.
  async::Future<void> signOutOnMismatch();
  // A sign-in at an identity provider: its failure is the error state, a
  // cancel is signed out.
  async::Future<void> followProviderSignIn(async::Future<std::optional<platform::identity::UserCredential>> signingIn);
  void setLoading();
  void setError(std::string text);
  // setState, unless the provider has disposed this notifier meanwhile.
  void publish(AuthState next);

  std::shared_ptr<AuthService> service_;
  async::StreamSubscription identitySubscription_;
};

inline const state::Provider<std::shared_ptr<ApiRepository>> apiRepositoryProvider(
    [](state::Ref) { return std::make_shared<ApiRepository>(); }, "apiRepositoryProvider");

inline const state::Provider<std::shared_ptr<AuthService>> authServiceProvider(
    [](state::Ref ref) { return std::make_shared<AuthService>(ref.read(apiRepositoryProvider)); },
    "authServiceProvider");

inline const state::StateNotifierProvider<AuthStateNotifier> authStateProvider(
    [](state::Ref ref) {
      auto notifier = std::make_shared<AuthStateNotifier>(ref.read(authServiceProvider));
      notifier->init();
      return notifier;
    },
    "authStateProvider");

inline const state::Provider<std::optional<UserModel>> currentUserProvider(
    [](state::Ref ref) { return ref.watch(authStateProvider).userModel; }, "currentUserProvider");

}  // namespace selvane::app
