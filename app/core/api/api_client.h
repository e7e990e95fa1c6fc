#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http/http_client.h"
#include "toolkit/async/future.h"

namespace selvane::app {

// What the connection core tells the backend about the adaptive tunnel.
struct AdaptiveStatusReport {
  std::string nodeId;
  std::string deviceId;
  std::string activeProtocol;
  // The tunnel's latest transition record ({"time", "to", ...}), if any.
  std::optional<nlohmann::ordered_json> transition;
};

// The second REST client: it owns the backend token of an e-mail sign-in
// (kept in the secure store under "auth_token", never logged), serves plain
// GET and POST calls on a long-lived client, and fetches a node's connection
// material over HTTPS on a short-lived client of its own.
//
// Bearer token of every request: the identity service's ID token when a user
// is signed in there (waited for at most 6 s), else the stored backend token,
// else none; "Bearer " is never sent without a token.
class ApiClient {
 public:
  using Json = nlohmann::ordered_json;

  static constexpr const char* kBaseUrlPreference = "api_base_url";

  static ApiClient& instance();
  // Drops the instance, so the next instance() makes a fresh one (tests).
  static void resetInstance();

  // (Re)builds the long-lived client: base URL = the active one, else the
  // preference "api_base_url", else AppConfig::apiBaseUrl; the stored token.
  // Store failures reach the caller.
  async::Future<void> initialize();
  // Stores (or, with nothing or an empty text, forgets) the backend token and
  // the client's default "Authorization". Secure-store failures reach the caller.
  async::Future<void> setAuthToken(std::optional<std::string> token);
  // Switches the long-lived client to `url` and remembers it in the preferences.
  async::Future<void> setBaseUrl(std::string url);

  // One request on the long-lived client; every failure reaches the caller.
  // A 401 answer forgets the stored token first.
  async::Future<platform::http::HttpResponse> get(std::string path);
  async::Future<platform::http::HttpResponse> post(std::string path, Json data);

  // The node's connection material (the answer's "data" object), from
  // ".../connection" when a bearer token counts, ".../guest-connection"
  // otherwise. Fails with FormatException("Invalid node ID.") for an id that
  // is not all digits and with BadStateError("Node provisioning requires
  // HTTPS.") for a base URL that is not HTTPS.
  async::Future<Json> getNodeConnection(std::string nodeId);
  // Tells the backend which adaptive-tunnel transport is active. Sends nothing
  // without a token, without HTTPS or for a node id that is not all digits.
  async::Future<void> reportAdaptiveStatus(AdaptiveStatusReport report);

  const std::optional<std::string>& baseUrl() const { return baseUrl_; }
  const std::optional<std::string>& token() const { return token_; }
  // Whether initialize() has read the stored token (token() is the store's answer).
  bool tokenRead() const { return tokenRead_; }
  platform::http::HttpClient client() const { return client_; }

 private:
  ApiClient();
  // Forgets the stored token after a 401, when `carried` (the failed
  // request's Authorization value) is that token.
  async::Future<void> handleUnauthorized(std::optional<std::string> carried);
  void addAuthorization(platform::http::HttpClient& client);
  async::Future<std::optional<std::string>> resolveBearerToken();
  std::string nodeBaseUrl() const;

  platform::http::HttpClient client_;
  std::optional<std::string> baseUrl_;
  std::optional<std::string> token_;
  bool tokenRead_ = false;
};

}  // namespace selvane::app
