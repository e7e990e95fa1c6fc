/*
 * Plays back scripted outcomes for identity, Google and Apple sign-in. Each call is recorded
 * before its outcome is chosen, so failed calls count too. Queued sign-in failures are used up,
 * one per call, before any queued success, whatever order they were scripted in. Token, delete and
 * sign-out failures instead stay in force until they are cleared. User changes go through the base
 * class, so currentUser() follows the script.
 */
#include "platform/identity/fake_identity.h"

#include <stdexcept>

#include "toolkit/async/timer.h"

namespace selvane::platform::identity {

namespace {
template <class T>
async::Future<T> fail(std::exception_ptr error) {
  return async::makeErrorFuture<T>(std::move(error));
}
}  // namespace

async::Future<std::string> FakeIdentityService::getIdToken() {
  calls_.push_back("getIdToken");
  auto user = currentUser();
  // The missing user is checked first, so a scripted token failure shows only while someone is
  // signed in.
  if (!user) return fail<std::string>(std::make_exception_ptr(IdentityException("no-current-user", "No user")));
  if (tokenFailure_) {
    return fail<std::string>(std::make_exception_ptr(IdentityException("network-request-failed", *tokenFailure_)));
  }
  // For the uid "u1" with no token set, this gives "idtoken-u1".
  std::string token = token_.value_or("idtoken-" + user->uid);
  if (tokenLatency_ <= async::Duration::zero()) return async::makeReadyFuture(std::move(token));
  async::Completer<std::string> completer;
  // The lambda owns copies, so it can complete the future after this method has returned. The
  // token is fixed here: a sign-out or setIdToken during the wait does not change it.
  async::Timer::run(tokenLatency_, [completer, token] { completer.tryComplete(token); });
  return completer.future();
}

async::Future<UserCredential> FakeIdentityService::signInWithCredential(IdentityCredential credential) {
  calls_.push_back("signIn:" + credential.providerId);
  credentials.push_back(credential);
  if (!signInFailures_.empty()) {
    auto error = signInFailures_.front();
    signInFailures_.pop_front();
    return fail<UserCredential>(error);
  }
  if (nextUsers_.empty()) {
    return fail<UserCredential>(std::make_exception_ptr(IdentityException("internal-error", "No user scripted")));
  }
  IdentityUser user = nextUsers_.front();
  nextUsers_.pop_front();
  // A copy is published because user is still needed for the result. currentUser() has already
  // changed when the caller gets the future.
  publish(user);
  return async::makeReadyFuture(UserCredential{std::move(user), std::move(credential)});
}

async::Future<void> FakeIdentityService::updateDisplayName(std::string name) {
  calls_.push_back("updateDisplayName:" + name);
  auto user = currentUser();
  if (!user) return fail<void>(std::make_exception_ptr(IdentityException("no-current-user", "No user")));
  user->displayName = std::move(name);
  // currentUser() returned a copy, so the new name takes effect only once it is written back.
  updateCurrent(std::move(*user));
  return async::makeReadyFuture();
}

async::Future<void> FakeIdentityService::deleteUser() {
  calls_.push_back("deleteUser");
  // This comes before the user check, so it fails even with nobody signed in, and a signed-in user
  // stays.
  if (deleteFailure_) {
    return fail<void>(std::make_exception_ptr(IdentityException("requires-recent-login", *deleteFailure_)));
  }
  // Publishing only when there is a user spares listeners a repeated empty value.
  if (currentUser()) publish(std::nullopt);
  return async::makeReadyFuture();
}

async::Future<void> FakeIdentityService::signOut() {
  calls_.push_back("signOut");
  if (signOutFailure_) return fail<void>(std::make_exception_ptr(IdentityException("internal-error", *signOutFailure_)));
  if (currentUser()) publish(std::nullopt);
  return async::makeReadyFuture();
}

async::Future<std::optional<GoogleAccount>> FakeGoogleSignIn::signIn() {
  ++signInCalls_;
  if (!failures_.empty()) {
    auto text = failures_.front();
    failures_.pop_front();
    return fail<std::optional<GoogleAccount>>(std::make_exception_ptr(std::runtime_error(text)));
  }
  // An empty script succeeds without an account, the same result as a queued cancel.
  if (accounts_.empty()) return async::makeReadyFuture(std::optional<GoogleAccount>());
  auto account = accounts_.front();
  accounts_.pop_front();
  return async::makeReadyFuture(std::move(account));
}

async::Future<void> FakeGoogleSignIn::signOut() {
  ++signOutCalls_;
  if (failSignOut_) return fail<void>(std::make_exception_ptr(std::runtime_error("PlatformException(sign_out_failed)")));
  return async::makeReadyFuture();
}

async::Future<AppleIdCredential> FakeAppleSignIn::getAppleIdCredential() {
  ++calls_;
  if (!failures_.empty()) {
    auto error = failures_.front();
    failures_.pop_front();
    return fail<AppleIdCredential>(error);
  }
  // Here a cancel is an error with the code canceled, unlike the Google fake's empty success.
  if (credentials_.empty()) {
    return fail<AppleIdCredential>(std::make_exception_ptr(
        AppleAuthorizationException(AppleAuthorizationException::Code::canceled, "The user canceled the request")));
  }
  auto credential = credentials_.front();
  credentials_.pop_front();
  return async::makeReadyFuture(std::move(credential));
}

}  // namespace selvane::platform::identity
