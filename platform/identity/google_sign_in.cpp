/*
 * Provides the process-wide Google sign-in client, which is an unavailable one until another is
 * installed. Replaced clients stay alive, so references from instance() remain valid.
 */
#include "platform/identity/google_sign_in.h"

#include <stdexcept>

#include "platform/instance_slot.h"

namespace selvane::platform::identity {

GoogleSignInClient& GoogleSignInClient::instance() {
  return instanceOrMake<GoogleSignInClient, UnavailableGoogleSignIn>();
}

void GoogleSignInClient::overrideInstance(std::unique_ptr<GoogleSignInClient> client) {
  replaceInstanceKeepingOld(std::move(client));
}

UnavailableGoogleSignIn::UnavailableGoogleSignIn(std::vector<std::string> scopes) : scopes_(std::move(scopes)) {}

// The error must not be turned into an empty account, since callers read that as a cancelled
// chooser.
async::Future<std::optional<GoogleAccount>> UnavailableGoogleSignIn::signIn() {
  return async::makeErrorFuture<std::optional<GoogleAccount>>(std::make_exception_ptr(std::runtime_error(
      "PlatformException(sign_in_failed, Google Sign-In is not available on this platform, null, null)")));
}

// Succeeds so that a general sign-out can include this step on any platform.
async::Future<void> UnavailableGoogleSignIn::signOut() { return async::makeReadyFuture(); }

}  // namespace selvane::platform::identity
