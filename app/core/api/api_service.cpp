/*
 * Serves the app's backend calls for settings, push registration, connection logs, account
 * deletion and the server catalogue, all through one replaceable HTTP client. Construction gives a
 * plain client; initialize() swaps in the full one, whose interceptors add the bearer token and
 * repeat a 429 once, and ensureInitialized() triggers that swap lazily in the methods that call
 * it. Catalogue loading runs through makeRequestWithFallback() and loadList(), which turns failed
 * attempts into diagnostics that reach the caller when no list can be had. Public IP lookups use a
 * separate client. Failure handling differs by method: some throw, the logs swallow errors, and
 * account deletion answers with a JSON object.
 */
#include "app/core/api/api_service.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <cctype>

#include "app/core/api/api_exception.h"
#include "app/core/api/bearer_token.h"
#include "app/core/api/deleted_accounts.h"
#include "app/core/config/app_config.h"
#include "app/core/models/untrusted_text.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/time/date_time.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/core/text.h"

namespace selvane::app {

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
namespace js = platform::json;
using Json = ApiService::Json;

// Marks the one repeat of a 429 answer, so a second 429 is not repeated again.
constexpr const char* kRepeatOf429 = "repeatOf429";
constexpr int kDefaultRetryAfterSeconds = 2;
// Caps the wait a server can impose through Retry-After, since the caller's request stays pending
// for the whole delay.
constexpr int kMaxRetryAfterSeconds = 60;

// Whole seconds of a Retry-After value, held within 0 to 60; 2 when it is
// not a whole number.
int retryAfterSeconds(const std::optional<std::string>& header) {
  if (!header) return kDefaultRetryAfterSeconds;
  const std::string text = ascii::trim(*header);
  // The sign is kept apart so that a negative number means no wait, while a lone sign or other
  // text falls back to the default: "-5" gives 0, "+7" gives 7, "120" gives 60, and "-", "1.5" or
  // an HTTP date gives 2.
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t first = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (first >= text.size()) return kDefaultRetryAfterSeconds;
  long value = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9') return kDefaultRetryAfterSeconds;
    // Clamping at every digit keeps a very long number from overflowing: the largest intermediate
    // value is 1000000 * 10 + 9. The limit lies well above 60, so the final result is unaffected.
    value = std::min<long>(value * 10 + (c - '0'), 1000000);
  }
  // Tested after the digit loop, so "-abc" has already returned the default and does not count as
  // negative.
  if (negative) return 0;
  return static_cast<int>(std::min<long>(value, kMaxRetryAfterSeconds));
}

// Request interceptor that fills in the bearer token. A request that already carries
// "Authorization", as deleteAccount() may send, keeps its own value and skips the token lookup.
// Without a token authHeader() gives empty headers and the request goes out without one.
async::Future<http::HttpRequest> addAuthorization(http::HttpRequest request) {
  if (!request.headers.contains("Authorization")) request.headers.mergeFrom(co_await ApiService::authHeader());
  co_return request;
}

// Waits out a 429 answer once and repeats the request; any other failure, and
// a failed repeat, passes on unchanged.
async::Future<std::optional<http::HttpResponse>> repeatAfter429(http::HttpException error,
                                                                http::HttpRequest request, http::HttpClient client) {
  if (error.statusCode() != 429) co_return std::nullopt;
  // Catalogue requests carry this flag because loadList() already spaces and counts their
  // attempts. Repeating them here as well would add hidden requests that leave no diagnostic.
  auto flag = request.extra.find(ApiService::kServerListDiagnosticFlag);
  if (flag != request.extra.end() && flag->second == true) co_return std::nullopt;
  if (request.extra.contains(kRepeatOf429)) co_return std::nullopt;

  const int seconds = retryAfterSeconds(error.response()->headers.get("retry-after"));
  co_await async::delay(std::chrono::seconds(seconds));

  // The repeat is built field by field, so the only entry in its extra map is the repeat mark. A
  // request property that must survive the repeat has to be copied here too.
  http::HttpRequest repeat;
  repeat.method = request.method;
  repeat.path = request.path;
  repeat.body = request.body;
  repeat.query = request.query;
  repeat.headers = request.headers;
  repeat.keepJsonText = request.keepJsonText;
  // Set before sending, because the repeat goes through the same client and its second 429 would
  // otherwise start another wait.
  repeat.extra[kRepeatOf429] = true;
  std::optional<http::HttpResponse> answer;
  try {
    answer = co_await client.send(std::move(repeat));
  } catch (...) {
    platform::logWarn("Repeat after a 429 failed: " + describeException(std::current_exception()));
    answer.reset();
  }
  co_return answer;
}

// Options for the client that exists from construction until initialize() succeeds. They hold no
// API token header, and the constructor adds no interceptors to that client.
http::HttpClientOptions plainOptions() {
  http::HttpClientOptions options;
  try {
    options.baseUrl = AppConfig::apiBaseUrl();
  } catch (...) {
    // The configuration file is not loaded yet; initialize() will try again.
  }
  options.connectTimeout = 10s;
  options.receiveTimeout = 30s;
  options.redirects = http::RedirectMode::doNotFollow;
  options.maxRedirects = 0;
  options.acceptance = http::Acceptance::below400;
  options.headers = http::HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  return options;
}

std::string isoNow() { return platform::DateTime::now().toIso8601String(); }

// JSON objects are built outside the coroutines: GCC 12 rejects some braced
// initializer lists inside coroutine bodies ("array used as initializer").
Json deletionFailure(const std::string& message) { return Json{{"success", false}, {"message", message}}; }
Json deletionFailure(int status, const std::string& message) {
  return Json{{"success", false}, {"statusCode", status}, {"message", message}};
}
Json confirmation() { return Json{{"confirm", "YES"}}; }
Json fcmBody(const std::string& token, const std::string& deviceId, const std::optional<std::string>& userId) {
  Json body{{"token", token}, {"device_id", deviceId}, {"platform", "ios"}};
  // An absent or empty user id leaves the field out altogether, so the backend gets no blank id
  // for a device without a user.
  if (userId && !userId->empty()) body["user_id"] = *userId;
  return body;
}
Json connectLog(const std::string& serverId, const std::string& deviceId, const std::string& ip) {
  return Json{{"server_id", serverId}, {"device_id", deviceId}, {"ip", ip}, {"is_auto", "false"}, {"timestamp", isoNow()}};
}
// The duration is cut down to whole seconds, not rounded: 59999 ms is reported as 59.
Json disconnectLog(const std::string& serverId, const std::string& deviceId, std::chrono::milliseconds duration) {
  return Json{{"server_id", serverId},
              {"device_id", deviceId},
              {"duration_seconds", std::chrono::duration_cast<std::chrono::seconds>(duration).count()},
              {"timestamp", isoNow()}};
}

// Percent-encodes the text so that an id stays one path segment: "a/b" becomes "a%2Fb" and cannot
// add a level to the path.
std::string pathSegment(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// Holds the current service in a function-local static, created at first use, so that it does not
// depend on the initialisation order of other globals.
std::unique_ptr<ApiService>& slot() {
  static std::unique_ptr<ApiService> service;
  return service;
}

// A replaced service stays alive: operations under way still run on it.
std::vector<std::unique_ptr<ApiService>>& retired() {
  static std::vector<std::unique_ptr<ApiService>> services;
  return services;
}

}  // namespace

ApiService& ApiService::instance() {
  if (!slot()) slot().reset(new ApiService());
  return *slot();
}

// Moving the pointer out leaves the slot empty, so the next instance() builds a new service.
// References handed out earlier still point at the old one, which retired() now owns.
void ApiService::resetInstance() {
  if (slot()) retired().push_back(std::move(slot()));
}

ApiService::ApiService() : client_(plainOptions()) {}

// Builds the full client and swaps it in. A standard exception, such as one from an unloaded
// configuration, is logged and not passed on, and the service remains uninitialised, so the next
// ensureInitialized() tries again.
void ApiService::initialize() {
  try {
    http::HttpClientOptions options;
    options.baseUrl = AppConfig::apiBaseUrl();
    options.connectTimeout = 10s;
    options.receiveTimeout = 30s;
    options.sendTimeout = 10s;
    // This client brings the server catalogue, the one large answer.
    options.maxBodyBytes = http::kCatalogueMaxBodyBytes;
    options.redirects = http::RedirectMode::doNotFollow;
    options.maxRedirects = 0;
    // Redirects are not followed and statuses below 400 count as accepted, so a 302 arrives as an
    // ordinary response. That is why the methods compare the status with 200 themselves.
    options.acceptance = http::Acceptance::below400;
    options.headers = http::HttpHeaders{{"Content-Type", "application/json"},
                                        {"Accept", "application/json"},
                                        {"X-API-Token", AppConfig::apiKey()},
                                        {"User-Agent", "SelvaneVPN/3.0.0"},
                                        {"X-App-Version", "3.0.0"},
                                        {"Connection", "keep-alive"}};
    http::HttpClient client(std::move(options));
    client.addRequestInterceptor(addAuthorization);
    client.addErrorInterceptor(repeatAfter429);
    // Assigned only once the new client is complete with its interceptors. If an earlier step
    // throws, the previous client stays in use.
    client_ = std::move(client);
    initialized_ = true;
  } catch (const std::exception& e) {
    initialized_ = false;
    platform::logWarn(std::string("ApiService initialisation failed: ") + e.what());
  }
}

// Costs nothing after a success. After a failure the calling method still goes ahead with whatever
// client_ holds.
void ApiService::ensureInitialized() {
  if (!initialized_) initialize();
}

// Gives the header for the current token, or empty headers when there is none, so that "Bearer "
// is not sent without a value.
async::Future<http::HttpHeaders> ApiService::authHeader() {
  auto token = co_await bearerToken();
  if (!token) co_return http::HttpHeaders{};
  co_return http::HttpHeaders{{"Authorization", "Bearer " + *token}};
}

// ---- settings and information ---------------------------------------------------

async::Future<AdMobConfig> ApiService::getAdIds() {
  // The local copy lives in the coroutine, so this request stays on the client it started with
  // even if initialize() replaces client_ during the wait. The other methods copy it for the same
  // reason.
  auto client = client_;
  auto response = co_await client.get("/api/v1/get-ad-ids");
  if (response.statusCode != 200) throw ApiException("Failed to load ad IDs");
  if (!response.body.is_object()) throw ApiException("Invalid response format");
  co_return AdMobConfig::fromJson(response.body);
}

async::Future<Json> ApiService::getAdmobSettings() {
  ensureInitialized();
  auto client = client_;
  auto response = co_await client.get("/api/v1/get-ad-settings");
  if (response.statusCode != 200) throw ApiException("Failed to load admob settings");
  if (!response.body.is_object()) throw ApiException("Invalid admob settings response format");
  co_return response.body;
}

async::Future<Json> ApiService::getNotificationSettings() {
  ensureInitialized();
  auto client = client_;
  auto response = co_await client.get("/api/v1/get-notification-settings");
  if (response.statusCode != 200) throw ApiException("Failed to load notification settings");
  if (!response.body.is_object()) throw ApiException("Invalid notification settings response format");
  co_return response.body;
}

async::Future<Json> ApiService::getUpdateInfo(std::string version) {
  auto client = client_;
  std::vector<std::pair<std::string, std::string>> query;
  query.emplace_back("platform", "ios");
  query.emplace_back("version", version);
  auto response = co_await client.get("/api/v1/app/update-info", std::move(query));
  if (response.statusCode != 200 || !response.body.is_object()) throw ApiException("Failed to load update info");
  // When the answer yields no "data" object the caller gets an empty object, so a missing update
  // record reads as no information and not as a failure.
  co_return js::strictObject(response.body, "data").value_or(Json::object());
}

// Best effort: standard exceptions are logged and the caller's future still completes.
async::Future<void> ApiService::registerFcmToken(std::string token, std::string deviceId,
                                                 std::optional<std::string> userId) {
  try {
    Json body = fcmBody(token, deviceId, userId);
    // The token is fetched here because this method does not call ensureInitialized() and may run
    // on the plain client, which has no interceptor to add it.
    auto headers = co_await authHeader();
    auto client = client_;
    co_await client.post("/api/v1/register-fcm", body, headers);
  } catch (const std::exception& e) {
    platform::logWarn(std::string("FCM token registration failed: ") + e.what());
  }
}

// Returns the node's configuration text, or an empty string when the answer holds none. HTTP
// failures and an "error" reported in the body reach the caller as exceptions; other failures
// while sending are logged and give an empty string.
async::Future<std::string> ApiService::getServerConfig(std::int64_t serverId) {
  ensureInitialized();
  auto client = client_;
  std::optional<http::HttpResponse> response;
  try {
    response = co_await client.get("/api/v1/get?id=" + std::to_string(serverId));
  } catch (const http::HttpException&) {
    throw;
  } catch (...) {
    platform::logWarn("Node configuration not fetched: " + describeException(std::current_exception()));
    co_return std::string();
  }
  if (response->statusCode != 200) co_return std::string();
  const Json& body = response->body;
  // The configuration may come as a bare JSON string or under "config" in an object. "config" is
  // looked at first, so an object holding both "config" and "error" does not throw.
  if (body.is_string()) co_return body.get<std::string>();
  if (body.is_object()) {
    if (body.contains("config")) {
      const Json& config = body["config"];
      co_return config.is_string() ? config.get<std::string>() : std::string();
    }
    if (body.contains("error")) throw ApiException("Server config error: " + js::textForm(body["error"]));
  }
  co_return std::string();
}

// ---- connection logs --------------------------------------------------------------

async::Future<void> ApiService::logConnect(std::string serverId, std::string deviceId) {
  try {
    ensureInitialized();
    auto client = client_;
    std::string ip = "unknown";
    // The address lookup has its own try block, so its failure costs only the address and the log
    // entry is still sent.
    try {
      auto answer = co_await client.get("/api/v1/request-ip");
      if (answer.body.is_object()) {
        const Json* value = js::member(answer.body, "value");
        if (!value) {
          // Three outcomes stay distinct: no "value" gives an empty address, a text value is used
          // as it is, and a value of another type leaves "unknown".
          ip = "";
        } else if (value->is_string()) {
          ip = value->get<std::string>();
        }
      }
    } catch (...) {
      platform::logWarn("Address for the connection log not fetched: " + describeException(std::current_exception()));
      ip = "unknown";
    }
    Json body = connectLog(serverId, deviceId, ip);
    co_await client.post("/api/v1/log-connect", body);
  } catch (...) {
    // A connection log is best effort.
  }
}

async::Future<void> ApiService::logDisconnect(std::string serverId, std::string deviceId,
                                              std::chrono::milliseconds duration) {
  try {
    ensureInitialized();
    auto client = client_;
    Json body = disconnectLog(serverId, deviceId, duration);
    co_await client.post("/api/v1/log-disconnect", body);
  } catch (...) {
    // A connection log is best effort.
  }
}

// ---- account ---------------------------------------------------------------------------

async::Future<Json> ApiService::deleteAccount(std::string userId) {
  std::optional<http::HttpException> httpFailure;
  try {
    ensureInitialized();
    auto client = client_;
    http::HttpHeaders headers;
    // Set explicitly so that addAuthorization() keeps this token and does not look one up again. A
    // lookup that throws ends in the catch below, before the deletion request is sent.
    if (auto token = co_await bearerToken(/*storeFailuresFail=*/true)) headers.set("Authorization", "Bearer " + *token);
    auto response = co_await client.del("/api/v1/user/account/" + pathSegment(userId), confirmation(), headers);
    // Only a 200 with an object body counts as deleted and is noted as such. A 204 or a redirect
    // reaches the failure below and leaves the account unnoted.
    if (response.statusCode == 200 && response.body.is_object()) {
      noteAccountDeleted(userId);
      Json body = response.body;
      if (auto m = body.find("message"); m != body.end() && m->is_string()) {
        *m = cleanUntrustedText(m->get<std::string>(), true);
      }
      co_return body;
    }
    co_return deletionFailure("Failed to delete account");
  } catch (const http::HttpException& e) {
    // Without a response the server gave no answer, so there is neither a status nor a message to
    // pass on.
    if (!e.response()) co_return deletionFailure("Network error during account deletion");
    httpFailure = e;
  } catch (...) {
    co_return deletionFailure("Network error during account deletion");
  }
  const auto& response = *httpFailure->response();
  std::string message = "Failed to delete account";
  // The server's message may be any JSON type, so it is turned into text first and then cleaned,
  // like the success message above.
  if (const Json* m = js::member(response.body, "message")) message = cleanUntrustedText(js::textForm(*m), true);
  co_return deletionFailure(response.statusCode, message);
}

// ---- public IP ---------------------------------------------------------------------------

async::Future<Json> ApiService::getPublicIp() {
  // A client of its own: the lookup services get neither the API token nor a bearer.
  http::HttpClient client;
  const auto& services = AppConfig::settings().publicIpServices;
  // Paths pair with the configured services by position, and so does the handling of the answers
  // below. Reordering the services in the configuration means reordering both.
  static constexpr std::array<const char*, 3> kPaths = {"/json", "/", "/json/"};
  std::optional<Json> result;
  for (std::size_t i = 0; i < services.size() && !result; ++i) {
    try {
      // The limit applies to one service at a time, so three silent services take about 15 seconds
      // before the lookup fails.
      auto response = co_await async::timeout(client.get(services[i] + kPaths[i]), 5s, "public IP lookup");
      Json data = response.body;
      // An answer without an "ip" is treated like a failed lookup, and the loop moves on to the
      // next service.
      if (response.statusCode != 200 || !data.is_object() || !js::member(data, "ip")) continue;
      if (i == 0) {
        const Json* org = js::member(data, "org");
        const Json* isp = js::member(data, "isp");
        // Answers are brought to common keys, "isp" and "countryCode", with null for what is
        // absent. For this service "org" wins over "isp"; for the next one the nested "isp" wins
        // over "org".
        data["isp"] = org ? *org : isp ? *isp : Json(nullptr);
        data["countryCode"] = data.contains("country") ? data["country"] : Json(nullptr);
      } else if (i == 1) {
        if (data.contains("connection") && data["connection"].is_object()) {
          const Json connection = data["connection"];
          const Json* isp = js::member(connection, "isp");
          data["isp"] = isp ? *isp : connection.contains("org") ? connection["org"] : Json(nullptr);
        }
      } else if (js::member(data, "error")) {
        continue;
      }
      result = std::move(data);
    } catch (...) {
      // On to the next service.
    }
  }
  // Reached on success and failure alike, because the loop swallows its exceptions.
  client.close(true);
  if (!result) throw ApiException("Failed to get IP address");
  co_return *result;
}

// ---- catalogue ----------------------------------------------------------------------------

// serverRows and readServers: catalogue_reader.cpp.

async::Future<http::HttpResponse> ApiService::makeRequestWithFallback(std::string path) {
  ensureInitialized();
  auto client = client_;
  http::HttpRequest request;
  request.method = "GET";
  request.path = std::move(path);
  request.extra[kServerListDiagnosticFlag] = true;
  // The catalogue's text is read without a tree (readServerListText).
  request.keepJsonText = true;
  auto sent = co_await client.send(std::move(request));
  // An answer other than 200 fails with the body decoded, as the evidence reads it.
  auto response = sent.statusCode == 200 ? std::move(sent) : http::decodeKeptJson(std::move(sent));
  if (response.statusCode != 200) {
    const int status = response.statusCode;
    throw http::HttpException(http::HttpErrorKind::badResponse, "Request failed with status " + std::to_string(status),
                              std::nullopt, std::move(response));
  }
  co_return response;
}

namespace {

std::int64_t millisSince(async::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::now() - start).count();
}

// Decides by searching the error's description, so it depends on the wording of those texts. A
// changed message makes the legacy list stop retrying without any other sign.
bool isConnectionLevel(std::exception_ptr error) {
  const std::string text = describeException(error);
  for (const char* phrase : {"Connection reset by peer", "SocketException", "Connection refused", "HandshakeException"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

namespace {

// The rules of one server list: its path, its reader, and whether any failed
// attempt is repeated or only a connection-level one.
struct ListRules {
  const char* path;
  bool withProtocols;
  bool retryAnyFailure;
};

// An empty servers means every attempt made has failed, and diagnostics then holds one entry for
// each. After a late success the earlier entries are still there, but the callers do not read
// them.
struct ListAttempts {
  std::optional<ServerList> servers;  // shared: the attempts are handed on by copy
  std::vector<ServerLoadDiagnostic> diagnostics;
};

using ListRequest = std::function<async::Future<http::HttpResponse>(std::string path)>;

// Up to three attempts, 2 and then 4 seconds apart; each failed attempt
// leaves its diagnostic.
async::Future<ListAttempts> loadList(ListRequest request, ListRules rules) {
  ListAttempts out;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto started = async::now();
    std::string stage = "request";
    std::optional<http::HttpResponse> response;
    std::exception_ptr failure;
    try {
      response = co_await request(rules.path);
      if (response->jsonText) {
        std::optional<std::vector<VpnServer>> servers;
        try {
          servers = readServerListText(*response->jsonText, rules.withProtocols);
        } catch (...) {
          // Read again below from the decoded answer, which fails the same way
          // and gives the failure's evidence (the body's type) as before.
        }
        if (servers) {
          // An empty but readable list is still a success: it ends the attempts and is not
          // retried.
          out.servers = ServerList(std::move(*servers));
          co_return out;
        }
        http::HttpResponse kept = std::move(*response);
        response.reset();
        response = http::decodeKeptJson(std::move(kept));
      }
      stage = "parse";
      out.servers = ServerList(ApiService::readServers(response->body, rules.withProtocols));
      co_return out;
    } catch (...) {
      // The exception is kept and handled after the block, because C++ does not allow co_await
      // inside a catch handler and the retry has to wait.
      failure = std::current_exception();
    }
    out.diagnostics.push_back(
        ServerLoadDiagnostic::capture(failure, attempt, millisSince(started), rules.path, response, stage));
    platform::logWarn(std::string("Server list ") + rules.path + ", attempt " + std::to_string(attempt) + ": " +
                      out.diagnostics.back().code + " (" + describeException(failure) + ")");
    // The protocol list retries after any failure, the legacy list only after a connection-level
    // one, so an unreadable legacy answer ends after one attempt. Leaving before the delay also
    // avoids a pointless wait after the third attempt.
    if (attempt >= 3 || (!rules.retryAnyFailure && !isConnectionLevel(failure))) break;
    co_await async::delay(std::chrono::seconds(attempt * 2));
  }
  co_return out;
}

}  // namespace

// Tries the list with protocols first and the legacy list only when that gave nothing. In the
// worst case this makes six requests with 2 + 4 + 2 + 4 = 12 seconds of waiting, and the exception
// then carries six diagnostics, protocol attempts first.
async::Future<ServerList> ApiService::getServersWithProtocols() {
  // The lambda holds a bare this, so the service must outlive the load; after a resetInstance() it
  // does, because retired() keeps it.
  ListRequest request = [this](std::string path) { return makeRequestWithFallback(std::move(path)); };
  // Made before the wait: GCC 12 mishandles temporaries of a coroutine call inside co_await.
  const ListRules rules{kProtocolsPath, /*withProtocols=*/true, /*retryAnyFailure=*/true};
  async::Future<ListAttempts> loading = loadList(request, rules);
  ListAttempts current = co_await loading;
  if (current.servers) co_return std::move(*current.servers);
  std::vector<ServerLoadDiagnostic> diagnostics = std::move(current.diagnostics);

  async::Future<std::vector<VpnServer>> legacyList = getServers();
  // settled() hands the failure over as a value, so it can be rethrown below and its diagnostics
  // joined to those of the first list. If the legacy list succeeds, the first list's diagnostics
  // are dropped.
  auto legacy = co_await async::settled(legacyList);
  if (legacy) co_return ServerList(legacy.take());
  try {
    std::rethrow_exception(legacy.error);
  } catch (const ServerListLoadException& e) {
    for (const auto& d : e.diagnostics()) diagnostics.push_back(d);
  }
  throw ServerListLoadException(std::move(diagnostics), ServerListLoadException::configurationText());
}

// Loads the legacy list alone and returns its plain records. When it fails, the exception holds
// only this list's diagnostics, which getServersWithProtocols() appends to its own.
async::Future<std::vector<VpnServer>> ApiService::getServers() {
  ListRequest request = [this](std::string path) { return makeRequestWithFallback(std::move(path)); };
  const ListRules rules{kLegacyListPath, /*withProtocols=*/false, /*retryAnyFailure=*/false};
  async::Future<ListAttempts> loading = loadList(request, rules);
  ListAttempts legacy = co_await loading;
  if (legacy.servers) co_return legacy.servers->records();
  throw ServerListLoadException(std::move(legacy.diagnostics), ServerListLoadException::configurationText());
}

}  // namespace selvane::app
