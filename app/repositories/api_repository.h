#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/models/user_model.h"
#include "platform/http/http_client.h"
#include "toolkit/async/future.h"

namespace selvane::app {

// The backend token of an e-mail sign-in and its user.
struct NativeAuthResult {
  std::string token;
  UserModel user;
};

// The account operations of the backend: e-mail sign-in and sign-up, password
// reset, the sync of an identity user, account deletion. Every failure is an
// ApiException whose message is a fixed English sentence or the server's own
// message, so the account screens can show it unchanged.
class ApiRepository {
 public:
  using Json = nlohmann::ordered_json;

  // A client on AppConfig::apiBaseUrl as it is now; a later base-URL switch
  // does not reach an existing repository.
  ApiRepository();

  const std::string& baseUrl() const { return baseUrl_; }

  // Sets the default "Authorization" to "Bearer " + token.
  void setAuthToken(const std::string& token);
  // Removes the default "Authorization" (sign-out, deletion).
  void clearAuthToken();

  async::Future<NativeAuthResult> loginNative(std::string email, std::string password);
  async::Future<NativeAuthResult> registerNative(std::string email, std::string password, std::string name);
  // The confirmation text.
  async::Future<std::string> forgotPassword(std::string email);
  async::Future<Json> syncUser(UserModel user);
  // Deleting an account the backend no longer knows (404) counts as done.
  async::Future<void> deleteUser(std::string userId);

  platform::http::HttpClient client() const { return client_; }

 private:
  std::string baseUrl_;
  platform::http::HttpClient client_;
};

}  // namespace selvane::app
