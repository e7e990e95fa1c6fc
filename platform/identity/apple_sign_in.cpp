#include "platform/identity/apple_sign_in.h"

#include <vector>

namespace selvane::platform::identity {

AppleAuthorizationException::AppleAuthorizationException(Code code, std::string message)
    : std::runtime_error("SignInWithAppleAuthorizationError: " + message), code_(code), message_(std::move(message)) {}

namespace {
std::unique_ptr<AppleSignIn>& slot() {
  static std::unique_ptr<AppleSignIn> signIn;
  return signIn;
}
std::vector<std::unique_ptr<AppleSignIn>>& retired() {
  static std::vector<std::unique_ptr<AppleSignIn>> all;
  return all;
}
}  // namespace

AppleSignIn& AppleSignIn::instance() {
  if (!slot()) slot() = std::make_unique<UnavailableAppleSignIn>();
  return *slot();
}

void AppleSignIn::overrideInstance(std::unique_ptr<AppleSignIn> signIn) {
  if (slot()) retired().push_back(std::move(slot()));
  slot() = std::move(signIn);
}

async::Future<AppleIdCredential> UnavailableAppleSignIn::getAppleIdCredential() {
  return async::makeErrorFuture<AppleIdCredential>(std::make_exception_ptr(
      std::runtime_error("SignInWithAppleNotSupportedException: Sign in with Apple is not available on this platform")));
}

}  // namespace selvane::platform::identity
