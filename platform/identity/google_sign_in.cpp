#include "platform/identity/google_sign_in.h"

#include <stdexcept>

namespace selvane::platform::identity {

namespace {
std::unique_ptr<GoogleSignInClient>& slot() {
  static std::unique_ptr<GoogleSignInClient> client;
  return client;
}
std::vector<std::unique_ptr<GoogleSignInClient>>& retired() {
  static std::vector<std::unique_ptr<GoogleSignInClient>> clients;
  return clients;
}
}  // namespace

GoogleSignInClient& GoogleSignInClient::instance() {
  if (!slot()) slot() = std::make_unique<UnavailableGoogleSignIn>();
  return *slot();
}

void GoogleSignInClient::overrideInstance(std::unique_ptr<GoogleSignInClient> client) {
  if (slot()) retired().push_back(std::move(slot()));
  slot() = std::move(client);
}

UnavailableGoogleSignIn::UnavailableGoogleSignIn(std::vector<std::string> scopes) : scopes_(std::move(scopes)) {}

async::Future<std::optional<GoogleAccount>> UnavailableGoogleSignIn::signIn() {
  return async::makeErrorFuture<std::optional<GoogleAccount>>(std::make_exception_ptr(std::runtime_error(
      "PlatformException(sign_in_failed, Google Sign-In is not available on this platform, null, null)")));
}

async::Future<void> UnavailableGoogleSignIn::signOut() { return async::makeReadyFuture(); }

}  // namespace selvane::platform::identity
