/*
 * Runs the account operations as coroutines over the backend repository, the identity service and
 * the device's stores. An e-mail sign-in leaves a token in ApiClient and the user in the
 * preferences; Google and Apple give a credential for the identity service, whose user is then
 * synced to the backend without waiting. Flows that translate failures run their steps in a
 * separate coroutine and await it through async::settled, which hands an exception back as a
 * value. Sign-out and deletion erase what the sign-ins left.
 */
#include "app/services/auth_service.h"

#include "app/core/api/api_client.h"
#include "app/core/api/api_exception.h"
#include "app/core/services/vpn_state_persistence_service.h"
#include "app/repositories/api_repository.h"
#include "app/services/notification_user_id.h"
#include "platform/identity/apple_sign_in.h"
#include "platform/identity/google_sign_in.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "platform/storage/secure_store.h"
#include "platform/time/date_time.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {

namespace id = platform::identity;
using Preferences = platform::Preferences;

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The backend's name for an identity provider.
std::string backendProvider(const id::IdentityUser& user) {
  // Only the first provider counts. An id without a branch here, such as Apple's, goes to the
  // backend unchanged.
  if (user.providerIds.empty()) return "email";
  const std::string& provider = user.providerIds.front();
  if (provider == id::kGoogleProviderId) return "google";
  if (provider == id::kFacebookProviderId) return "facebook";
  if (provider == id::kPasswordProviderId) return "email";
  return provider;
}

UserModel syncModel(const id::IdentityUser& user) {
  UserModel model;
  model.id = user.uid;
  model.email = user.email.value_or("");
  // The name is the display name, else the part of the e-mail before the at sign (the whole text
  // when there is none, since find() then gives npos), else "User".
  if (present(user.displayName)) {
    model.name = *user.displayName;
  } else if (present(user.email)) {
    model.name = user.email->substr(0, user.email->find('@'));
  } else {
    model.name = "User";
  }
  model.photoUrl = user.photoUrl;
  model.isEmailVerified = user.emailVerified;
  model.provider = backendProvider(user);
  const auto now = platform::DateTime::now();
  model.createdAt = user.creationTime.value_or(now);
  model.lastLoginAt = now;
  return model;
}

// The given and family names that are present, joined by one blank.
std::string joinedName(const id::AppleIdCredential& apple) {
  std::string name;
  for (const auto* part : {&apple.givenName, &apple.familyName}) {
    // The blank goes in only once name holds something, so a family name alone gets no leading
    // blank.
    if (present(*part)) name += (name.empty() ? "" : " ") + **part;
  }
  return name;
}

bool appleSignInCanceled(std::exception_ptr error) {
  // Throwing the exception again is how its type is found; a type other than Apple's counts as a
  // failure, not as a cancel.
  try {
    std::rethrow_exception(error);
  } catch (const id::AppleAuthorizationException& e) {
    return e.code() == id::AppleAuthorizationException::Code::canceled;
  } catch (...) {
    return false;
  }
}

std::string appleFailureMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const id::AppleAuthorizationException& e) {
    return "Apple Sign-In failed: " + e.message();
  } catch (...) {
    return "Apple Sign-In is not available on this device.";
  }
}

// Keeps a note of a failed sync for the diagnostics.
async::Future<void> recordSyncFailure(std::string failure) {
  // The writes run in turn, so one that fails skips the rest. last_sync_time is not touched and
  // keeps the time of the last success.
  auto& preferences = Preferences::instance();
  co_await preferences.setBool("user_synced_with_backend", false);
  co_await preferences.setString("last_sync_error", failure);
  co_await preferences.setString("last_sync_attempt", platform::DateTime::now().toIso8601String());
}

std::string googleFailureMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const id::IdentityException& e) {
    if (e.code() == "account-exists-with-different-credential") {
      return "An account already exists for this email. Please sign in with your password instead — or use "
             "\"Forgot Password\" if you don't remember it.";
    }
  } catch (...) {
    // Any other failure is told by its text below.
  }
  const std::string text = describeException(error);
  auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  // The first match wins: a text with both sign_in_failed and network_error is told as
  // unavailable. The raw text goes into none of the messages.
  if (has("ApiException: 10") || has("sign_in_failed")) {
    return "Google Sign-In is not available on this device or build. Please use email & password to sign in, or "
           "contact support.";
  }
  if (has("network_error") || has("NetworkException")) {
    return "No internet connection. Please check your network and try again.";
  }
  return "Google Sign-In failed. Please try again or use email & password.";
}

}  // namespace

AuthService::AuthService(std::shared_ptr<ApiRepository> repository)
    : repository_(std::move(repository)),
      identity_(id::IdentityService::instance()),
      google_(id::GoogleSignInClient::instance()),
      apple_(id::AppleSignIn::instance()) {}

async::Stream<std::optional<id::IdentityUser>> AuthService::authStateChanges() const {
  return identity_.authStateChanges();
}

std::optional<id::IdentityUser> AuthService::currentUser() const { return identity_.currentUser(); }

// ---- native accounts ------------------------------------------------------------------

async::Future<void> AuthService::persistNativeUser(UserModel user) {
  co_await Preferences::instance().setString(kNativeUserKey, user.toJson());
}

async::Future<UserModel> AuthService::signInWithEmail(std::string email, std::string password) {
  // Keeps the service alive while the coroutine is suspended, as its owner may let go of it
  // meanwhile; lock() gives null instead of throwing when no shared_ptr owns it. The parameters
  // are values because references could dangle after a suspension.
  auto keep = weak_from_this().lock();
  NativeAuthResult result = co_await repository_->loginNative(email, password);
  // A failed login has thrown by now, with nothing stored. The token goes before the user because
  // getPersistedNativeUser treats a user without a token as left over.
  co_await ApiClient::instance().setAuthToken(result.token);
  co_await persistNativeUser(result.user);
  co_return result.user;
}

async::Future<UserModel> AuthService::signUpWithEmail(std::string email, std::string password, std::string name) {
  auto keep = weak_from_this().lock();
  NativeAuthResult result = co_await repository_->registerNative(email, password, name);
  co_await ApiClient::instance().setAuthToken(result.token);
  co_await persistNativeUser(result.user);
  co_return result.user;
}

async::Future<void> AuthService::resetPassword(std::string email) {
  auto keep = weak_from_this().lock();
  co_await repository_->forgotPassword(email);
}

async::Future<std::optional<UserModel>> AuthService::getPersistedNativeUser() {
  if (!ApiClient::instance().token()) {
    // The sign-in's token did not survive (no keyring last time): the user
    // it belonged to goes too, so nothing claims a sign-in that is not there.
    if (ApiClient::instance().tokenRead() && Preferences::instance().containsKey(kNativeUserKey)) {
      platform::logWarn("The last sign-in was not kept (no stored token); signing out its user");
      async::Future<void> removing = Preferences::instance().remove(kNativeUserKey);
      co_await async::settled(std::move(removing));
    }
    co_return std::nullopt;
  }
  std::optional<UserModel> user;
  // A stored text that cannot be parsed counts as no user; it is logged and left in place.
  try {
    if (auto stored = Preferences::instance().getString(kNativeUserKey)) user = UserModel::fromJson(*stored);
  } catch (...) {
    platform::logWarn("Stored user not readable: " + describeException(std::current_exception()));
    user.reset();
  }
  co_return user;
}

// ---- identity accounts ----------------------------------------------------------------

async::Future<void> AuthService::syncUserWithBackend(id::IdentityUser user) {
  auto keep = weak_from_this().lock();
  // Both the sync and the note about it are settled, so neither failure reaches the sign-in flows,
  // which do not wait for the result.
  auto syncing = syncSteps(std::move(user));
  auto synced = co_await async::settled(std::move(syncing));
  if (synced) co_return;
  // Only a record of the sync; nothing to do when it cannot be written.
  auto recording = recordSyncFailure(describeException(synced.error));
  co_await async::settled(std::move(recording));
}

async::Future<void> AuthService::syncSteps(id::IdentityUser user) {
  auto keep = weak_from_this().lock();
  std::string token = co_await identity_.getIdToken();
  if (!token.empty()) repository_->setAuthToken(token);
  auto answer = co_await repository_->syncUser(syncModel(user));
  // Only success == true updates the record; another answer leaves the preferences as they are and
  // still ends without a failure. The first two checks limit the lookup to an object that has the
  // field.
  if (answer.is_object() && answer.contains("success") && answer["success"] == true) {
    auto& preferences = Preferences::instance();
    co_await preferences.setBool("user_synced_with_backend", true);
    co_await preferences.setString("last_sync_time", platform::DateTime::now().toIso8601String());
  }
}

async::Future<std::optional<id::UserCredential>> AuthService::signInWithApple() {
  auto keep = weak_from_this().lock();
  auto signingIn = appleSignInSteps();
  auto signedIn = co_await async::settled(std::move(signingIn));
  if (signedIn) co_return std::move(*signedIn);
  // Cancelling becomes null, so only real failures are thrown with a message.
  if (appleSignInCanceled(signedIn.error)) co_return std::nullopt;
  throw ApiException(appleFailureMessage(signedIn.error));
}

async::Future<std::optional<id::UserCredential>> AuthService::appleSignInSteps() {
  auto keep = weak_from_this().lock();
  id::AppleIdCredential apple = co_await apple_.getAppleIdCredential();
  id::IdentityCredential credential{id::kAppleProviderId, apple.identityToken, apple.authorizationCode};
  std::optional<id::UserCredential> signedIn = co_await identity_.signInWithCredential(credential);

  const std::string fullName = joinedName(apple);
  // Apple gives the name only when the user first authorises the app, so it is stored at the
  // identity service now; a display name already there wins.
  if (!fullName.empty() && !present(signedIn->user.displayName)) {
    co_await identity_.updateDisplayName(fullName);
    // The local copy needs the name too: syncModel reads it and would otherwise fall back to the
    // e-mail or "User".
    signedIn->user.displayName = fullName;
  }
  // Not awaited, so the sign-in returns while the sync runs. The sync has its own copy of the user
  // and its own hold on the service, so it may outlast this coroutine.
  auto sync = syncUserWithBackend(signedIn->user);
  sync.onComplete([](const async::Future<void>& done) {
    if (done.hasError()) {
      platform::logWarn("Backend sync failed after Apple sign-in (non-fatal): " + describeException(done.error()));
    }
  });
  co_return signedIn;
}

async::Future<std::optional<id::UserCredential>> AuthService::signInWithGoogle() {
  auto keep = weak_from_this().lock();
  auto signingIn = googleSignInSteps();
  auto signedIn = co_await async::settled(std::move(signingIn));
  if (signedIn) co_return std::move(*signedIn);
  // A Google account may have been chosen before a later step failed, so it is signed out again.
  // This is settled so that its own failure cannot replace the one reported below.
  auto signingOutOfGoogle = google_.signOut();
  co_await async::settled(std::move(signingOutOfGoogle));
  throw ApiException(googleFailureMessage(signedIn.error));
}

async::Future<std::optional<id::UserCredential>> AuthService::googleSignInSteps() {
  auto keep = weak_from_this().lock();
  // Signed out first, so the account chooser is always shown.
  co_await google_.signOut();
  auto account = co_await google_.signIn();
  if (!account) co_return std::nullopt;
  // The credential takes both tokens. This message stays internal: googleFailureMessage finds none
  // of its known parts in it and gives the general text.
  if (!account->tokens.accessToken || !account->tokens.idToken) {
    throw std::runtime_error("Google Sign-In gave no access token or no ID token");
  }
  id::IdentityCredential credential{id::kGoogleProviderId, account->tokens.idToken, account->tokens.accessToken};
  std::optional<id::UserCredential> signedIn = co_await identity_.signInWithCredential(credential);
  async::unawaited(syncUserWithBackend(signedIn->user), "backend sync after Google sign-in");
  co_return signedIn;
}

// ---- sign-out and deletion -------------------------------------------------------------

async::Future<void> AuthService::forgetAccountSecrets() {
  // Takes no hold on the service, as both callers keep one until this is done. A step that throws
  // skips the ones after it and fails the caller.
  co_await ApiClient::instance().setAuthToken(std::nullopt);
  repository_->clearAuthToken();
  co_await platform::SecureStore::instance().remove(VpnStatePersistenceService::kSecretsKey);
  NotificationUserId::set(std::nullopt);
}

async::Future<void> AuthService::signOut() {
  auto keep = weak_from_this().lock();
  auto signingOut = signOutSteps();
  auto signedOut = co_await async::settled(std::move(signingOut));
  if (!signedOut) throw ApiException("Failed to sign out: " + describeException(signedOut.error));
  // Reached only after the steps succeeded; a failure at Google is ignored, as the app's own
  // session has ended by then.
  auto signingOutOfGoogle = google_.signOut();
  co_await async::settled(std::move(signingOutOfGoogle));
}

async::Future<void> AuthService::signOutSteps() {
  auto keep = weak_from_this().lock();
  co_await forgetAccountSecrets();
  // The saved nodes belong to the device, not to the session: the sign-out
  // confirmation promises they stay.
  Preferences& preferences = Preferences::instance();
  // Read before clear(), which removes it along with the stored native user and the sync notes.
  // When there was no list, none is written back and the key stays absent.
  const auto favorites = preferences.getStringList(kFavoriteServersKey);
  co_await preferences.clear();
  if (favorites) co_await preferences.setStringList(kFavoriteServersKey, *favorites);
  // Comes last, so a failure above leaves the identity session in place.
  co_await identity_.signOut();
}

async::Future<void> AuthService::deleteAccount() {
  auto keep = weak_from_this().lock();
  auto deleting = deleteAccountSteps();
  auto deleted = co_await async::settled(std::move(deleting));
  if (!deleted) throw ApiException("Failed to delete account: " + describeException(deleted.error));
}

async::Future<void> AuthService::deleteAccountSteps() {
  auto keep = weak_from_this().lock();
  // An identity user takes precedence. A native user's id is in the preferences, and
  // getPersistedNativeUser also asks for the token, so both have to stay until the backend call is
  // done.
  if (auto user = identity_.currentUser(); !user) {
    if (auto native = co_await getPersistedNativeUser()) {
      co_await repository_->deleteUser(native->id);
      platform::logOk("Backend user deleted (native session)");
    }
    co_await ApiClient::instance().setAuthToken(std::nullopt);
  } else {
    // A failure to get the token is only logged; the deletion goes on with the bearer the
    // repository already has.
    auto fetchingToken = identity_.getIdToken();
    auto token = co_await async::settled(std::move(fetchingToken));
    if (!token) {
      platform::logWarn("Could not get ID token: " + describeException(token.error));
    } else if (!token->empty()) {
      repository_->setAuthToken(*token);
    }
    // Not settled: if the backend call fails, the flow ends here with the local data still in
    // place.
    co_await repository_->deleteUser(user->uid);
    platform::logOk("Backend user deleted");
    auto removing = identity_.deleteUser();
    // The backend record is gone by now, so a failure here does not fail the deletion; the
    // identity session is ended by signing out instead.
    auto removed = co_await async::settled(std::move(removing));
    if (removed) {
      platform::logOk("Firebase user deleted");
    } else {
      platform::logWarn("Firebase delete failed, signing out: " + describeException(removed.error));
      co_await identity_.signOut();
    }
  }
  // Both kinds of account pass here. The two sign-outs are settled so that a failure in either
  // does not stop the local data from being cleared.
  auto signingOutOfGoogle = google_.signOut();
  co_await async::settled(std::move(signingOutOfGoogle));
  auto signingOut = identity_.signOut();
  co_await async::settled(std::move(signingOut));
  co_await Preferences::instance().clear();
  co_await forgetAccountSecrets();
  platform::logOk("Account deletion complete");
}

}  // namespace selvane::app
