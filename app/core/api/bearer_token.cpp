#include "app/core/api/bearer_token.h"

#include "platform/identity/identity_service.h"
#include "platform/storage/secure_store.h"
#include "toolkit/async/timer.h"

namespace selvane::app {

async::Future<std::optional<std::string>> identityIdToken(async::Duration limit) {
  auto& identity = platform::identity::IdentityService::instance();
  if (!identity.currentUser()) co_return std::nullopt;
  std::optional<std::string> token;
  try {
    token = co_await async::timeout(identity.getIdToken(), limit, "ID token");
  } catch (...) {
    // The stored token stands in; a request without one is told so by the server.
    token.reset();
  }
  co_return token;
}

async::Future<std::optional<std::string>> storedAuthToken() {
  co_return co_await platform::SecureStore::instance().read(kAuthTokenKey);
}

async::Future<std::optional<std::string>> bearerToken(bool storeFailuresFail) {
  std::optional<std::string> token = co_await identityIdToken();
  if (!token || token->empty()) {
    if (storeFailuresFail) {
      token = co_await storedAuthToken();
    } else {
      try {
        token = co_await storedAuthToken();
      } catch (...) {
        // No token: the request goes without one and the server says why.
        token.reset();
      }
    }
  }
  if (token && token->empty()) token.reset();
  co_return token;
}

}  // namespace selvane::app
