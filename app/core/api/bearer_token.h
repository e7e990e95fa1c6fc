#pragma once

#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::app {

// How long a REST call waits for the identity service's ID token.
inline constexpr async::Duration kIdTokenWait = std::chrono::seconds(6);

// The secure-store key of the backend token of an e-mail sign-in.
inline constexpr const char* kAuthTokenKey = "auth_token";

// The ID token of the user signed in at the identity service, waited for at
// most `limit`; nothing without a user, on a failure or after the time-out.
async::Future<std::optional<std::string>> identityIdToken(async::Duration limit = kIdTokenWait);

// The stored backend token; fails as the secure store does.
async::Future<std::optional<std::string>> storedAuthToken();

// The bearer token for a backend call: the identity service's ID token, else
// the stored backend token (a failing read counts as none unless
// `storeFailuresFail`); nothing when neither gives a non-empty text.
async::Future<std::optional<std::string>> bearerToken(bool storeFailuresFail = false);

}  // namespace selvane::app
