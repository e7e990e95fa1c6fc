#include "platform/identity/apple_sign_in.h"

#include <vector>

#include "platform/instance_slot.h"

namespace selvane::platform::identity {

// The base class is initialised first, so message is read for the text before it is moved into
// message_.
AppleAuthorizationException::AppleAuthorizationException(Code code, std::string message)
    : std::runtime_error("SignInWithAppleAuthorizationError: " + message), code_(code), message_(std::move(message)) {}

AppleSignIn& AppleSignIn::instance() {
  return instanceOrMake<AppleSignIn, UnavailableAppleSignIn>();
}

void AppleSignIn::overrideInstance(std::unique_ptr<AppleSignIn> signIn) {
  replaceInstanceKeepingOld(std::move(signIn));
}

// The failure arrives through the future, not as a throw, and a handler for
// AppleAuthorizationException alone will not catch it.
async::Future<AppleIdCredential> UnavailableAppleSignIn::getAppleIdCredential() {
  return async::makeErrorFuture<AppleIdCredential>(std::make_exception_ptr(
      std::runtime_error("SignInWithAppleNotSupportedException: Sign in with Apple is not available on this platform")));
}

}  // namespace selvane::platform::identity
