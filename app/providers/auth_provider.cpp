/*
 * Keeps the app's sign-in state and publishes each change to its listeners. Two kinds of account
 * feed it: native ones, whose service calls return a user model directly, and identity ones, which
 * arrive through the stream that init subscribes to. Both end in a step that compares ids with the
 * user already held, publishes the new state and sets the notification user id. Operations publish
 * a loading state first and turn a failed service call into an error state. Coroutines hold a
 * reference to the notifier so that it survives their waits.
 */
#include "app/providers/auth_provider.h"

#include "app/services/notification_user_id.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {

namespace id = platform::identity;

constexpr const char* kMismatch = "Account ID mismatch detected. Please sign in again.";

// Starts from an empty state, so publishing the result drops the user records, error and loading
// flag of the previous one. Use copyWith where those must survive.
AuthState fresh(AuthStatus status, std::optional<std::string> lastAction = std::nullopt) {
  AuthState state;
  state.status = status;
  state.lastAction = std::move(lastAction);
  return state;
}

UserModel modelOf(const id::IdentityUser& user) {
  UserModel model;
  model.id = user.uid;
  model.email = user.email.value_or("");
  model.name = user.displayName.value_or("");
  model.photoUrl = user.photoUrl;
  model.isEmailVerified = user.emailVerified;
  // The first linked provider names the account, and "firebase" stands in when none is listed. The
  // last login is the moment of this conversion; an unknown creation time gets the same value,
  // since the clock is read once.
  model.provider = user.providerIds.empty() ? "firebase" : user.providerIds.front();
  const auto now = platform::DateTime::now();
  model.createdAt = user.creationTime.value_or(now);
  model.lastLoginAt = now;
  return model;
}

}  // namespace

std::string toString(AuthStatus status) {
  switch (status) {
    case AuthStatus::initial:
      return "AuthStatus.initial";
    case AuthStatus::loading:
      return "AuthStatus.loading";
    case AuthStatus::authenticated:
      return "AuthStatus.authenticated";
    case AuthStatus::unauthenticated:
      return "AuthStatus.unauthenticated";
    case AuthStatus::error:
      return "AuthStatus.error";
  }
  return "AuthStatus.initial";
}

// An absent argument means "keep the current value", so passing nullopt for the error does not
// remove it.
AuthState AuthState::copyWith(AuthStatus nextStatus, std::optional<std::string> nextError,
                              std::optional<bool> nextIsLoading) const {
  AuthState copy = *this;
  copy.status = nextStatus;
  if (nextError) copy.error = std::move(nextError);
  if (nextIsLoading) copy.isLoading = *nextIsLoading;
  return copy;
}

AuthStateNotifier::AuthStateNotifier(std::shared_ptr<AuthService> service)
    : StateNotifier(AuthState{}), service_(std::move(service)) {}

AuthStateNotifier::~AuthStateNotifier() = default;

void AuthStateNotifier::dispose() {
  // The subscription ends before the base class is disposed, so the stream stops feeding a
  // notifier that is going away.
  identitySubscription_.cancel();
  StateNotifier::dispose();
}

// The gate for state changes here: a coroutine that resumes after disposal has its update dropped.
void AuthStateNotifier::publish(AuthState next) {
  if (mounted()) setState(std::move(next));
}

void AuthStateNotifier::setLoading() { publish(state().copyWith(AuthStatus::loading, std::nullopt, true)); }

void AuthStateNotifier::setError(std::string text) {
  publish(state().copyWith(AuthStatus::error, std::move(text), false));
}

void AuthStateNotifier::init() {
  async::unawaited(restoreNativeSessionIfAny(), "native session restore");
  // The stream callbacks hold only a weak reference, so the subscription does not keep the
  // notifier alive; each one locks it for the length of the call.
  std::weak_ptr<AuthStateNotifier> weak = keepAlive(this);
  identitySubscription_ = service_->authStateChanges().listen(
      [weak](const std::optional<id::IdentityUser>& user) {
        auto self = weak.lock();
        if (!self || !self->mounted()) return;
        if (user) {
          async::unawaited(self->setAuthenticated(*user), "identity sign-in");
          return;
        }
        // A user model without an identity user marks a native sign-in. An empty event therefore
        // leaves that state alone, but signs out an identity user. For a guest it publishes again
        // with the last action "guest" carried over.
        const AuthState& now = self->state();
        // A native sign-in stays when the identity service has nobody.
        if (!now.userModel || now.identityUser) self->publish(fresh(AuthStatus::unauthenticated, now.lastAction));
      },
      [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->setError(describeException(error));
      });
}

async::Future<void> AuthStateNotifier::restoreNativeSessionIfAny() {
  auto self = keepAlive(this);
  try {
    auto user = co_await service_->getPersistedNativeUser();
    // Checked after the wait, because the identity stream may have signed somebody in meanwhile,
    // and that sign-in wins.
    if (user && mounted() && state().status != AuthStatus::authenticated) {
      async::unawaited(setAuthenticatedNative(*user), "native session restore");
    }
  } catch (...) {
    // Nothing restored: the app starts signed out.
  }
}

async::Future<void> AuthStateNotifier::setAuthenticated(id::IdentityUser user) {
  auto self = keepAlive(this);
  // A repeated event for the same uid passes and refreshes the record. Only a different uid, while
  // an identity user is held, counts as a mismatch; a native user model is not compared here.
  if (state().identityUser && state().identityUser->uid != user.uid) {
    co_await signOutOnMismatch();
    co_return;
  }
  AuthState next = fresh(AuthStatus::authenticated);
  next.identityUser = user;
  next.userModel = modelOf(user);
  publish(std::move(next));
  NotificationUserId::set(user.uid);
}

async::Future<void> AuthStateNotifier::signOutOnMismatch() {
  auto self = keepAlive(this);
  auto signingOut = service_->signOut();
  auto signedOut = co_await async::settled(std::move(signingOut));
  // On failure the old user records stay beside the error. On success the fresh state below drops
  // them, so the next sign-in has no id to clash with.
  if (!signedOut) {
    setError(describeException(signedOut.error));
    co_return;
  }
  AuthState mismatch = fresh(AuthStatus::error);
  mismatch.error = kMismatch;
  publish(std::move(mismatch));
}

async::Future<void> AuthStateNotifier::setAuthenticatedNative(UserModel user) {
  auto self = keepAlive(this);
  // Compares with whichever user model is held, so an identity account with another id is a
  // mismatch too.
  if (state().userModel && state().userModel->id != user.id) {
    co_await signOutOnMismatch();
    co_return;
  }
  AuthState next = fresh(AuthStatus::authenticated);
  next.userModel = user;
  publish(std::move(next));
  NotificationUserId::set(user.id);
}

async::Future<void> AuthStateNotifier::signInWithEmailAndPassword(std::string email, std::string password) {
  auto self = keepAlive(this);
  setLoading();
  async::Future<UserModel> signingIn = service_->signInWithEmail(email, password);
  // settled hands a failure back as a value, so it becomes an error state here and does not throw
  // to the caller.
  auto user = co_await async::settled(signingIn);
  if (!user) {
    setError(describeException(user.error));
    co_return;
  }
  co_await setAuthenticatedNative(*user);
}

async::Future<void> AuthStateNotifier::createAccount(std::string email, std::string password, std::string name) {
  auto self = keepAlive(this);
  setLoading();
  async::Future<UserModel> signingUp = service_->signUpWithEmail(email, password, name);
  auto user = co_await async::settled(signingUp);
  if (!user) {
    setError(describeException(user.error));
    co_return;
  }
  co_await setAuthenticatedNative(*user);
}

async::Future<void> AuthStateNotifier::sendPasswordReset(std::string email) {
  auto self = keepAlive(this);
  setLoading();
  auto sending = service_->resetPassword(email);
  auto sent = co_await async::settled(std::move(sending));
  if (!sent) {
    setError(describeException(sent.error));
    co_return;
  }
  // Sending the mail signs nobody in, so the state goes from loading back to unauthenticated.
  publish(state().copyWith(AuthStatus::unauthenticated, std::nullopt, false));
}

async::Future<void> AuthStateNotifier::signInWithGoogle() {
  auto self = keepAlive(this);
  setLoading();
  co_await followProviderSignIn(service_->signInWithGoogle());
}

async::Future<void> AuthStateNotifier::signInWithApple() {
  auto self = keepAlive(this);
  setLoading();
  co_await followProviderSignIn(service_->signInWithApple());
}

async::Future<void> AuthStateNotifier::followProviderSignIn(
    async::Future<std::optional<platform::identity::UserCredential>> signingIn) {
  auto self = keepAlive(this);
  auto credential = co_await async::settled(std::move(signingIn));
  // Two levels are tested: the outer result for a failure, then the optional inside it, which is
  // empty after a cancel. After a success the state remains loading until the stream delivers the
  // user.
  if (!credential) {
    setError(describeException(credential.error));
    co_return;
  }
  // A sign-in reaches the state through the identity stream; only a cancel lands here.
  if (!*credential) publish(fresh(AuthStatus::unauthenticated));
}

async::Future<void> AuthStateNotifier::signInAnonymously() {
  // No service is called: a guest is simply the unauthenticated state with "guest" as its last
  // action.
  publish(fresh(AuthStatus::unauthenticated, "guest"));
  return async::makeReadyFuture();
}

async::Future<void> AuthStateNotifier::signOut() {
  auto self = keepAlive(this);
  setLoading();
  // A failure is shown and reaches the caller too.
  auto signingOut = service_->signOut();
  auto signedOut = co_await async::settled(std::move(signingOut));
  // The error state keeps the user model, so clearError can afterwards lead back to authenticated.
  if (!signedOut) setError(describeException(signedOut.error));
  signedOut.take();
  publish(fresh(AuthStatus::unauthenticated, "signOut"));
}

async::Future<void> AuthStateNotifier::deleteAccount() {
  auto self = keepAlive(this);
  setLoading();
  auto deleting = service_->deleteAccount();
  auto deleted = co_await async::settled(std::move(deleting));
  if (!deleted) setError(describeException(deleted.error));
  deleted.take();
  publish(fresh(AuthStatus::unauthenticated, "deleteAccount"));
}

void AuthStateNotifier::clearError() {
  // The held user model decides the status: authenticated with one, unauthenticated without.
  publish(state().copyWith(state().userModel ? AuthStatus::authenticated : AuthStatus::unauthenticated));
}

}  // namespace selvane::app
