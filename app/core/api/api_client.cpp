/*
 * Keeps the app's long-lived backend client and the token sent with it, and builds a short-lived
 * client for each node call. The constructor starts from whatever configuration is there;
 * initialize() then picks the base URL, reads the stored token and swaps in a client that also
 * reacts to a 401. Ordinary requests get their credential from an interceptor as they go out,
 * while node calls resolve it themselves and add the API key. Setting a token or base URL changes
 * memory and the current client first, then storage.
 */
#include "app/core/api/api_client.h"

#include <QString>
#include <QUrl>

#include "app/core/api/bearer_token.h"
#include "app/core/config/app_config.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/format_exception.h"
#include "platform/identity/identity_service.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "platform/storage/secure_store.h"
#include "platform/storage/storage_notices.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/async/timer.h"

namespace selvane::app {

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
namespace js = platform::json;

// Guards text that is put into a URL path: "42" passes, while "", "-1" and "4/2" do not.
bool isAllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Header names and values for the debug log; credentials are masked.
std::string loggableHeaders(const http::HttpHeaders& headers) {
  std::string out;
  for (const auto& [name, value] : headers.entries()) {
    // Both credential headers are matched by header name, so a request logs as "Accept:
    // application/json, Authorization: ***".
    const bool secret = http::sameHeaderName(name, "Authorization") || http::sameHeaderName(name, "X-API-Token");
    out += (out.empty() ? "" : ", ") + name + ": " + (secret ? std::string("***") : value);
  }
  return out;
}

// Keeps query values out of the log: "/a/b?x=1" becomes "/a/b". Without a '?' find gives npos and
// the whole path stays.
std::string pathOnly(const std::string& path) { return path.substr(0, path.find('?')); }

async::Future<http::HttpRequest> logRequest(http::HttpRequest request) {
  platform::logLine("ApiClient → " + request.method + " " + pathOnly(request.path) + " {" +
                    loggableHeaders(request.headers) + "}");
  return async::makeReadyFuture(std::move(request));
}

void logAnswer(const http::HttpResponse& response, const std::string& path) {
  platform::logLine("ApiClient ← " + std::to_string(response.statusCode) + " " + pathOnly(path) + " {" +
                    loggableHeaders(response.headers) + "}");
}

// Shared by the constructor and initialize(), so both clients have the same time-outs and JSON
// headers; node calls set their own, shorter ones.
http::HttpClientOptions longLivedOptions(std::string baseUrl) {
  http::HttpClientOptions options;
  options.baseUrl = std::move(baseUrl);
  options.connectTimeout = 30s;
  options.receiveTimeout = 30s;
  options.headers = http::HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  return options;
}

// Strict mode makes Qt reject malformed text instead of repairing it. The scheme is not looked at
// here; the node calls check it themselves.
QUrl parseBaseUrl(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid()) throw FormatException("Invalid URI: " + url.errorString().toStdString());
  return url;
}

std::unique_ptr<ApiClient>& clientSlot() {
  static std::unique_ptr<ApiClient> client;
  return client;
}

// A replaced client stays alive: requests under way still run on it.
std::vector<std::unique_ptr<ApiClient>>& retiredClients() {
  static std::vector<std::unique_ptr<ApiClient>> clients;
  return clients;
}

}  // namespace

ApiClient& ApiClient::instance() {
  if (!clientSlot()) clientSlot().reset(new ApiClient());
  return *clientSlot();
}

void ApiClient::resetInstance() {
  // Leaves the slot empty, so the next instance() builds a fresh client object that needs its own
  // initialize(). The interceptors hold a raw pointer to the old object, which must therefore not
  // be destroyed.
  if (clientSlot()) retiredClients().push_back(std::move(clientSlot()));
}

ApiClient::ApiClient() {
  std::string base;
  try {
    base = AppConfig::apiBaseUrl();
  } catch (...) {
    // The configuration file is not loaded yet; initialize() sets the base URL.
  }
  client_ = http::HttpClient(longLivedOptions(std::move(base)));
  client_.addRequestInterceptor(logRequest);
  addAuthorization(client_);
}

async::Future<void> ApiClient::initialize() {
  std::string base;
  // The order of preference is the URL active in this session, then the stored one, then the
  // configuration's. Unlike in the constructor, a throw from the last is not caught and fails the
  // returned future.
  if (AppConfig::activeBaseUrl()) {
    base = *AppConfig::activeBaseUrl();
  } else if (auto stored = platform::Preferences::instance().getString(kBaseUrlPreference);
             stored && AppConfig::isAcceptableApiUrl(*stored)) {
    // The stored URL meets the same rule as a probed one; a refused one is not used.
    base = *stored;
  } else {
    base = AppConfig::apiBaseUrl();
  }
  baseUrl_ = base;
  auto stored = co_await platform::SecureStore::instance().read(kAuthTokenKey);
  // An empty stored value counts as no token, so a bare "Bearer " is never built from it.
  token_ = (stored && !stored->empty()) ? stored : std::nullopt;
  tokenRead_ = true;

  // The new client is fully set up before it replaces client_ at the end; requests started
  // meanwhile use the earlier one.
  auto options = longLivedOptions(base);
  if (token_) options.headers.set("Authorization", "Bearer " + *token_);
  http::HttpClient client(std::move(options));
  client.addRequestInterceptor(logRequest);
  addAuthorization(client);
  client.addErrorInterceptor(
      [this](http::HttpException error, http::HttpRequest request, http::HttpClient) -> async::Future<std::optional<http::HttpResponse>> {
        // The inner lambda captures nothing and takes its values as parameters because a coroutine
        // frame copies parameters, whereas captures live in the lambda object and may be gone when
        // it resumes. A failure without a status code becomes 0 and leaves the token alone.
        return [](ApiClient* self, int status,
                  std::optional<std::string> carried) -> async::Future<std::optional<http::HttpResponse>> {
          if (status == 401) {
            async::Future<void> forgetting = self->handleUnauthorized(std::move(carried));
            // A storage failure is only logged here, so it does not take the place of the
            // request's own error.
            if (auto forgot = co_await async::settled(forgetting); !forgot) {
              platform::logWarn("Could not forget the backend token: " + describeException(forgot.error));
            }
          }
          co_return std::nullopt;
        }(this, error.statusCode().value_or(0), request.headers.get("Authorization"));
      });
  client_ = std::move(client);
}

// Every request carries the identity's ID token when there is one, else the
// stored backend token; when the ID token cannot be read, the stored token.
void ApiClient::addAuthorization(http::HttpClient& client) {
  // Runs for each request, so a token changed after the client was built is picked up. The ID
  // token overrides an Authorization header already set from the stored token.
  client.addRequestInterceptor([this](http::HttpRequest request) -> async::Future<http::HttpRequest> {
    return [](ApiClient* self, http::HttpRequest request) -> async::Future<http::HttpRequest> {
      async::Future<std::optional<std::string>> reading = identityIdToken();
      auto idToken = co_await async::settled(reading);
      if (idToken && *idToken && !(*idToken)->empty()) {
        request.headers.set("Authorization", "Bearer " + **idToken);
      } else if (self->token_) {
        request.headers.set("Authorization", "Bearer " + *self->token_);
      }
      co_return request;
    }(this, std::move(request));
  });
}

async::Future<void> ApiClient::handleUnauthorized(std::optional<std::string> carried) {
  // A request that went out with another token (one replaced by a newer
  // sign-in since, or the identity's own) says nothing about the stored one.
  if (!token_ || carried != "Bearer " + *token_) co_return;
  // Cleared before the wait on storage, so a second 401 arriving meanwhile finds no token and
  // returns at once.
  token_.reset();
  client_.removeHeader("Authorization");
  co_await platform::SecureStore::instance().remove(kAuthTokenKey);
}

async::Future<void> ApiClient::setAuthToken(std::optional<std::string> token) {
  // Empty text means signing out, the same as passing no token.
  if (token && token->empty()) token.reset();
  token_ = token;
  if (!token) {
    client_.removeHeader("Authorization");
    co_await platform::SecureStore::instance().remove(kAuthTokenKey);
  } else {
    // Memory and client change before the write, so if storing fails the future fails but the
    // token stays in use for this session.
    client_.setHeader("Authorization", "Bearer " + *token);
    auto& store = platform::SecureStore::instance();
    co_await store.write(kAuthTokenKey, *token);
    // The person should know that the sign-in ends with this session.
    if (!store.keepsAcrossRestarts()) platform::StorageNotices::secretNotKept();
  }
}

async::Future<void> ApiClient::setBaseUrl(std::string url) {
  // A refusal completes normally, leaving the earlier URL in memory and in storage; the caller
  // sees no error.
  if (!AppConfig::isAcceptableApiUrl(url)) {
    platform::logWarn("Refused an API base URL that is not https: (or http: to this machine)");
    co_return;
  }
  baseUrl_ = url;
  client_.setBaseUrl(url);
  co_await platform::Preferences::instance().setString(kBaseUrlPreference, url);
}

async::Future<http::HttpResponse> ApiClient::get(std::string path) {
  // The coroutine works on its own copy, since initialize() may assign client_ while this request
  // is waiting.
  auto client = client_;
  auto response = co_await client.get(path);
  logAnswer(response, path);
  co_return response;
}

async::Future<http::HttpResponse> ApiClient::post(std::string path, Json data) {
  auto client = client_;
  auto response = co_await client.post(path, std::move(data));
  logAnswer(response, path);
  co_return response;
}

// ---- node operations --------------------------------------------------------------

async::Future<std::optional<std::string>> ApiClient::resolveBearerToken() {
  std::optional<std::string> token = token_;
  // The ID token wins over the stored one. The read is not wrapped in settled() as in the
  // interceptor, so its failure reaches the caller instead of falling back.
  if (auto idToken = co_await identityIdToken(); idToken && !idToken->empty()) token = idToken;
  if (token && token->empty()) token.reset();
  co_return token;
}

// Until initialize() or setBaseUrl() has set a URL, the configuration's is used, and its failure
// to read one passes through.
std::string ApiClient::nodeBaseUrl() const { return baseUrl_ ? *baseUrl_ : AppConfig::apiBaseUrl(); }

async::Future<ApiClient::Json> ApiClient::getNodeConnection(std::string nodeId) {
  if (!isAllDigits(nodeId)) throw FormatException("Invalid node ID.");
  const auto token = co_await resolveBearerToken();
  const QUrl base = parseBaseUrl(nodeBaseUrl());
  // Stricter than setBaseUrl(), which also takes http: to this machine. Checked before the client
  // exists, so no credential is sent over plain HTTP.
  if (base.scheme().toLower() != "https") throw BadStateError("Node provisioning requires HTTPS.");

  http::HttpClientOptions options;
  options.baseUrl = base.toString().toStdString();
  options.connectTimeout = 10s;
  options.receiveTimeout = 15s;
  // Redirects are not followed, so the token and API key go only to the base URL's host.
  options.redirects = http::RedirectMode::doNotFollow;
  options.headers.set("Accept", "application/json");
  if (token) options.headers.set("Authorization", "Bearer " + *token);
  options.headers.set("X-API-Token", AppConfig::apiKey());
  http::HttpClient client(std::move(options));

  // Holds the error so that close() runs on success and failure alike; a body without a "data"
  // object takes the same path as a failed request.
  std::exception_ptr failure;
  Json data;
  try {
    // For node "42" the path ends in "42/connection" with a token and "42/guest-connection"
    // without one.
    auto response =
        co_await client.get("/api/v1/servers/" + nodeId + "/" + (token ? "connection" : "guest-connection"));
    data = js::requireObject(js::expectObject(response.body), "data");
  } catch (...) {
    failure = std::current_exception();
  }
  client.close(true);
  if (failure) std::rethrow_exception(failure);
  co_return data;
}

async::Future<void> ApiClient::reportAdaptiveStatus(AdaptiveStatusReport report) {
  const auto token = co_await resolveBearerToken();
  // Where getNodeConnection() throws or goes on as a guest, a report is quietly dropped: no token,
  // no HTTPS or a malformed node id each end it without an error.
  if (!token) co_return;
  const QUrl base = parseBaseUrl(nodeBaseUrl());
  if (base.scheme().toLower() != "https") co_return;
  if (!isAllDigits(report.nodeId)) co_return;

  http::HttpClientOptions options;
  options.baseUrl = base.toString().toStdString();
  options.connectTimeout = 5s;
  options.receiveTimeout = 5s;
  options.redirects = http::RedirectMode::doNotFollow;
  options.headers = http::HttpHeaders{{"Accept", "application/json"},
                                      {"Authorization", "Bearer " + *token},
                                      {"X-API-Token", AppConfig::apiKey()}};
  http::HttpClient client(std::move(options));
  Json body{{"device_id", report.deviceId}, {"active_protocol", report.activeProtocol}};
  // The key is left out altogether when there is no transition, rather than sent as null.
  if (report.transition) body["transition"] = *report.transition;

  std::exception_ptr failure;
  try {
    // The answer's body is ignored; only a failure matters, and it is rethrown after the client is
    // closed.
    co_await client.post("/api/v1/servers/" + report.nodeId + "/adaptive-status", body);
  } catch (...) {
    failure = std::current_exception();
  }
  client.close(true);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace selvane::app
