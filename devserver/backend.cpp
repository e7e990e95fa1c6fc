/*
 * Turns an HTTP request into an answer: early can settle it with a fault alone, while handle logs
 * it, applies a matching fault if there is one and otherwise calls route. route splits by prefix
 * into API, admin and test calls, then tries the web pages and IP lookups, and ends in 404. The
 * API draws on the node catalogue, the account store and the app services. The admin calls manage
 * the faults and the request log and pass other paths to the app services. The log is bounded in
 * entries and in body bytes, and redacts secret headers and JSON members unless the options turn
 * that off.
 */
#include "devserver/backend.h"

#include <cctype>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "devserver/json_response.h"
#include "devserver/web_pages.h"

namespace selvane::devserver {
namespace {

constexpr std::string_view kApi = "/api/v1/";
constexpr std::size_t kRequestLogSize = 500;
// The request log keeps bodies cut to this size, and at most this many bytes
// of them in all (the oldest entries go first).
constexpr std::size_t kLoggedBodyBytes = 64 * 1024;
constexpr std::size_t kRequestLogBytes = 8 * 1024 * 1024;
Response text(int status, std::string body, std::string type = "text/plain; charset=utf-8") {
  return Response{status, std::move(type), {}, std::move(body)};
}

// A string shorter than the prefix simply compares unequal, since substr stops at the end.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The body as JSON; nothing for an empty body or one that is not JSON within
// the limits (too deep, a number out of range).
std::optional<Json> jsonBody(const Request& request) {
  if (request.body.empty() || nestsTooDeep(request.body)) return std::nullopt;
  try {
    // The exception type covers syntax errors as well as a number such as 1e999, which is valid
    // JSON but does not fit a double.
    return Json::parse(request.body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Length and digits are checked first, so stoi cannot throw. "99" and "600" fail the range, "0200"
// fails the length.
std::optional<int> statusIn(const std::string& text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int status = std::stoi(text);
  if (status < 100 || status > 599) return std::nullopt;
  return status;
}

// Header values and body members that carry secrets, kept out of the log.
bool isSecretHeader(const std::string& name) {
  // Header names are case-insensitive in HTTP, so they are compared in lower case. The cast to
  // unsigned char is needed because tolower is undefined for negative values.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "authorization" || lower == "x-api-token" || lower == "cookie" || lower == "proxy-authorization";
}

// The first three words match anywhere in the name, so "password_confirmation" and "accessToken"
// are caught; "private_key" and "uuid" must be the whole name.
bool isSecretKey(const std::string& key) {
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("password") != std::string::npos || lower.find("token") != std::string::npos ||
         lower.find("secret") != std::string::npos || lower == "private_key" || lower == "uuid";
}

// A secret member is replaced whole, whatever its type, so an object under "tokens" goes with
// everything in it. Null is kept, which shows that no value was sent. The recursion is bounded
// because jsonBody refuses bodies that nest too deep.
void redactMembers(Json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (isSecretKey(key) && !member.is_null()) {
        member = "[redacted]";
      } else {
        redactMembers(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) redactMembers(item);
  }
}

// The body as the log keeps it: secrets of a JSON body redacted, cut short.
std::string loggedBody(const Request& request, bool redact) {
  // With redaction off, a body of up to 64 KiB is logged byte for byte.
  if (!redact && request.body.size() <= kLoggedBodyBytes) return request.body;
  // A big body is not read through for the log (that would hold every other
  // client); its size is what the log keeps.
  if (request.body.size() > kLoggedBodyBytes) return "[a body of " + std::to_string(request.body.size()) + " bytes]";
  // Redacting works on the parsed value, so the log shows the JSON written anew, without its
  // original spacing.
  if (auto body = jsonBody(request)) {
    if (redact) redactMembers(*body);
    std::string text = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    // The length is checked again because "[redacted]" can be longer than the value it replaces.
    if (text.size() > kLoggedBodyBytes) text = text.substr(0, kLoggedBodyBytes) + "…";
    return text;
  }
  if (request.body.size() > kLoggedBodyBytes) return request.body.substr(0, kLoggedBodyBytes) + "…";
  return request.body;
}

// Paths of the API and the methods they take, for 405 answers: an exact
// path, or a prefix followed by an id.
struct Route {
  std::string_view path;
  // False means something must follow the prefix: "user/account/7" matches, "user/account/" alone
  // does not.
  bool exact;
  std::string_view method;
};
// This table routes nothing; it is read only after api has found no handler. A new endpoint needs
// a line here to answer 405 instead of 404 to a wrong method. The "servers/{id}/..." paths are
// left out because their handler checks methods itself.
constexpr Route kRoutes[] = {
    {"ping", true, "GET"},
    {"servers/protocols", true, "GET"},
    {"list", true, "GET"},
    {"get", true, "GET"},
    {"request-ip", true, "GET"},
    {"log-connect", true, "POST"},
    {"log-disconnect", true, "POST"},
    {"get-ad-ids", true, "GET"},
    {"get-ad-settings", true, "GET"},
    {"get-notification-settings", true, "GET"},
    {"app/update-info", true, "GET"},
    {"register-fcm", true, "POST"},
    {"auth/register", true, "POST"},
    {"auth/login", true, "POST"},
    {"auth/password-reset", true, "POST"},
    {"auth/sync", true, "POST"},
    {"user/account/", false, "DELETE"},
    {"notifications/user/", false, "GET"},
};

// The methods a known path takes; empty when the path is not known.
std::string allowedMethods(const std::string& path) {
  std::string allowed;
  for (const auto& route : kRoutes) {
    const bool matches =
        route.exact ? path == route.path : path.size() > route.path.size() && startsWith(path, route.path);
    // A path listed more than once gets its methods joined, as in "GET, POST".
    if (matches) allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
  }
  return allowed;
}

// "servers/{id}/{action}" without a pattern: a long path costs one pass.
std::optional<std::pair<std::string, std::string>> nodePath(const std::string& path) {
  constexpr std::string_view kPrefix = "servers/";
  if (!startsWith(path, kPrefix)) return std::nullopt;
  // The first slash after the prefix ends the id, and the rest must be exactly one of the actions,
  // so "servers/5/connection/x" does not match. The id is only cut out here; nodeId checks it
  // later.
  const auto slash = path.find('/', kPrefix.size());
  if (slash == std::string::npos || slash == kPrefix.size()) return std::nullopt;
  const std::string action = path.substr(slash + 1);
  if (action != "connection" && action != "guest-connection" && action != "adaptive-status") return std::nullopt;
  return std::make_pair(path.substr(kPrefix.size(), slash - kPrefix.size()), action);
}

// Missing, not a string and empty all give "", so callers need a single empty() check, even when
// the body is not an object.
std::string memberText(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
  return object[key].get<std::string>();
}

bool plausibleEmail(const std::string& email) {
  static const std::regex kPattern(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return email.size() <= 254 && std::regex_match(email, kPattern);
}

// Nine digits at most, so the largest value, 999999999, fits an int and stoi cannot overflow.
std::optional<int> nodeId(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(text);
}

// A missing header and another scheme both give "", which the account store treats as no user.
std::string bearer(const Request& request) {
  auto header = request.header("Authorization");
  if (!header || !startsWith(*header, "Bearer ")) return "";
  return header->substr(7);
}

// Splits "1.2.10" into numbers for comparison.
std::vector<int> versionParts(const std::string& v) {
  // Text after a part's digits is skipped up to the next dot, and a part that does not start with
  // a digit counts as 0: "3.1b.2" gives 3, 1, 2 and "x.4" gives 0, 4.
  std::vector<int> parts;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = i;
    while (j < v.size() && std::isdigit(static_cast<unsigned char>(v[j]))) ++j;
    // Six digits at most are read, which keeps stoi from overflowing.
    parts.push_back(j > i ? std::stoi(v.substr(i, std::min<std::size_t>(j - i, 6))) : 0);
    i = v.find('.', j);
    if (i == std::string::npos) break;
    ++i;
  }
  return parts;
}

// The parts compare as numbers from left to right, so 1.9 is older than 1.10, which a text
// comparison would turn round.
bool olderThan(const std::string& a, const std::string& b) { return versionParts(a) < versionParts(b); }

// A list of pairs instead of an object, so repeated headers and their order survive.
Json headerList(const std::vector<std::pair<std::string, std::string>>& headers) {
  Json list = Json::array();
  for (const auto& [n, v] : headers) list.push_back(Json::array({n, v}));
  return list;
}

}  // namespace

std::string demoPassword() { return "demo-password-1"; }

Backend::Backend(BackendOptions options)
    : options_(std::move(options)),
      catalogue_(Catalogue::generate(options_.nodeCount, options_.seed)),
      accounts_(options_.database, options_.hashIterations),
      appServices_(options_.latestVersion) {
  // A database file kept from an earlier run already has this user, and creating it again would
  // throw "taken".
  if (!accounts_.findByEmail(kDemoEmail)) accounts_.createUser(kDemoEmail, demoPassword(), "Demo User");
  appServices_.setUpdateOffer({options_.updateOffer, options_.latestVersion, std::nullopt});
}

void Backend::record(const Request& request) {
  // Admin calls stay out of the log, so reading it does not add to it.
  if (startsWith(request.path, "/__admin/")) return;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers) {
    // Only the value is replaced; the name stays, so the log still shows that the header was sent.
    headers.emplace_back(name, isSecretHeader(name) && !options_.logSecrets ? "[redacted]" : value);
  }
  std::string body = loggedBody(request, !options_.logSecrets);
  // Counted before the body is moved into the entry. The total covers bodies only, not headers,
  // paths or queries.
  requestBytes_ += body.size();
  Json entry{{"method", request.method},
             {"path", request.path.size() > 2048 ? request.path.substr(0, 2048) + "…" : request.path},
             {"query", request.rawQuery.size() > 2048 ? request.rawQuery.substr(0, 2048) + "…" : request.rawQuery},
             {"headers", headerList(headers)},
             {"body", std::move(body)},
             {"secure", request.secure}};
  requests_.push_back(std::move(entry));
  // Drops the oldest entries until both limits hold, though the byte limit always leaves the
  // newest one. The size of each dropped body must come off the total, or the loop would go on
  // until one entry is left.
  while (requests_.size() > kRequestLogSize || (requestBytes_ > kRequestLogBytes && requests_.size() > 1)) {
    requestBytes_ -= requests_.front()["body"].get_ref<const std::string&>().size();
    requests_.pop_front();
  }
}

std::optional<Disposition> Backend::early(const Request& request) {
  // A request is logged here only when a fault takes it; otherwise that is left to handle, which
  // would make a second entry of it.
  if (auto fault = faults_.takeEarly(request)) {
    record(request);
    return FaultSwitches::apply(*fault, [] { return Response{}; });
  }
  return std::nullopt;
}

Disposition Backend::handle(const Request& request) {
  // Logged before routing, so the entry is there whatever the fault or the route does.
  record(request);
  Disposition d;
  if (auto fault = faults_.take(request)) {
    // The route is passed as a callback and not called first, so the fault code decides about
    // running it and its side effects, such as creating an account.
    d = FaultSwitches::apply(*fault, [&] { return route(request); });
  } else {
    d.response = route(request);
  }
  if (options_.verbose) {
    std::fprintf(stderr, "%s %s -> %d\n", request.method.c_str(), request.path.c_str(), d.response.status);
  }
  return d;
}

Response Backend::route(const Request& request) {
  const std::string& path = request.path;
  if (startsWith(path, kApi)) return api(request, path.substr(kApi.size()));
  // The numbers 9 and 8 are the lengths of the two prefixes, so the handlers see "faults" or
  // "echo". These prefixes are tested before the web pages and take precedence over them.
  if (startsWith(path, "/__admin/")) return admin(request, path.substr(9));
  if (startsWith(path, "/__test/")) return test(request, path.substr(8));
  if (auto page = webPage(request)) return *page;

  // The three public-IP lookup services, each in its own answer shape.
  if (request.method == "GET" && path == "/ip/first/json") {
    // Only the address comes from the request; the place and the network are fixed.
    return jsonResponse(200, Json{{"ip", request.remoteAddress},
                                  {"city", "Singapore"},
                                  {"region", "Singapore"},
                                  {"country", "SG"},
                                  {"org", "AS64500 Selvane Dev Network"},
                                  {"timezone", "Asia/Singapore"}});
  }
  // Here the country comes as a name and a code, and the network and time zone are nested; the
  // first service puts the bare code under "country".
  if (request.method == "GET" && path == "/ip/second/") {
    return jsonResponse(200, Json{{"ip", request.remoteAddress},
                                  {"country_name", "Singapore"},
                                  {"country_code", "SG"},
                                  {"city", "Singapore"},
                                  {"connection", Json{{"isp", "Selvane Dev ISP"}, {"org", "Selvane Dev Org"}}},
                                  {"timezone", Json{{"id", "Asia/Singapore"}}}});
  }
  if (request.method == "GET" && path == "/ip/third/json/") {
    return jsonResponse(200, Json{{"ip", request.remoteAddress},
                                  {"country", "Singapore"},
                                  {"countryCode", "SG"},
                                  {"city", "Singapore"},
                                  {"isp", "Selvane Dev ISP"},
                                  {"timezone", "Asia/Singapore"}});
  }
  return messageResponse(404, "Not found");
}

// The order of the checks is part of the behaviour: ping answers without a token, then come the
// token, the body's syntax and the single endpoints, and last the choice between 405 and 404.
Response Backend::api(const Request& request, const std::string& path) {
  const std::string& method = request.method;
  if (path == "ping") return jsonResponse(200, Json{{"ok", true}});

  // An empty token in the options turns the check off.
  if (!options_.apiToken.empty() && request.header("X-API-Token").value_or("") != options_.apiToken) {
    return messageResponse(401, "Invalid API token");
  }
  // A body that is not JSON within the limits (too deep, a number out of
  // range) is the client's fault, whatever the path.
  if (!request.body.empty() && request.body.find_first_not_of(" \t\r\n") != std::string::npos &&
      !jsonBody(request)) {
    // A body of blanks only does not end here; it passes as if there were none, and the handlers
    // that need one refuse it themselves.
    return messageResponse(422, "The body is not valid JSON");
  }

  // ---- catalogue ----
  if (method == "GET" && path == "servers/protocols") return jsonResponse(200, catalogue_.protocolRows());
  if (method == "GET" && path == "list") return jsonResponse(200, catalogue_.legacyRows());

  if (method == "GET" && path == "get") {
    // A missing or malformed id leaves the node null, so it gets the same 404 as an unknown one.
    auto id = nodeId(request.queryValue("id").value_or(""));
    const Node* node = id ? catalogue_.find(*id) : nullptr;
    if (!node) return messageResponse(404, "Server not found");
    auto config = catalogue_.configText(*node, options_.caPem, options_.tunnelEndpoint);
    // The status is 200 here too, so a client finds this failure only by looking for the "error"
    // member.
    if (!config) return jsonResponse(200, Json{{"error", "No configuration for protocol " + node->protocolType}});
    // Half of the answers come as plain text, half wrapped in an object.
    if (node->id % 2 == 0 || node->protocolType == "wireguard") return text(200, *config);
    // Left for odd ids of other protocols: node 7 comes wrapped unless it is a WireGuard node,
    // node 8 comes as plain text.
    return jsonResponse(200, Json{{"config", *config}});
  }

  if (const auto nodeAction = nodePath(path)) {
    auto id = nodeId(nodeAction->first);
    const Node* node = id ? catalogue_.find(*id) : nullptr;
    const std::string action = nodeAction->second;
    std::optional<AccountStore::User> user;
    // Signing in is checked before the node is, so a caller without a valid token gets 401 for
    // known and unknown nodes alike. A guest connection skips this, leaves user empty and passes
    // an empty user id on below.
    if (action != "guest-connection") {
      user = accounts_.userForBearer(bearer(request));
      if (!user) return messageResponse(401, "Unauthenticated.");
    }
    if (!node) return messageResponse(404, "Server not found");
    // The report is checked and acknowledged, but only the request log keeps it.
    if (action == "adaptive-status") {
      if (method != "POST") return messageResponse(405, "Method not allowed");
      auto body = jsonBody(request);
      if (!body || !body->is_object() || memberText(*body, "device_id").empty() ||
          memberText(*body, "active_protocol").empty()) {
        return messageResponse(422, "device_id and active_protocol are required");
      }
      return jsonResponse(200, Json{{"success", true}});
    }
    if (method != "GET") return messageResponse(405, "Method not allowed");
    return jsonResponse(200,
                        Json{{"success", true}, {"data", catalogue_.connectionMaterial(*node, user ? user->id : "")}});
  }

  // ---- logs ----
  if (method == "GET" && path == "request-ip") return jsonResponse(200, Json{{"value", request.remoteAddress}});
  // The contents are not looked at beyond being an object, and only the request log keeps them.
  if (method == "POST" && (path == "log-connect" || path == "log-disconnect")) {
    auto body = jsonBody(request);
    if (!body || !body->is_object()) return messageResponse(422, "A JSON object is required");
    return jsonResponse(200, Json{{"success", true}});
  }

  // ---- app settings ----
  // The inbox, update offer, ad and notification settings (seeded, switchable).
  if (auto answer = appServices_.api(request, path)) return *answer;
  if (method == "GET" && path == "get-ad-ids") {
    return jsonResponse(200, Json{{"abi", "ca-app-pub-0000000000000000/1000000001"},
                                  {"ibi", "ca-app-pub-0000000000000000/1000000002"},
                                  {"aii", "ca-app-pub-0000000000000000/1000000003"},
                                  {"iii", "ca-app-pub-0000000000000000/1000000004"},
                                  {"ani", "ca-app-pub-0000000000000000/1000000005"},
                                  {"ini", "ca-app-pub-0000000000000000/1000000006"},
                                  {"aai", "ca-app-pub-0000000000000000/1000000007"},
                                  {"iai", "ca-app-pub-0000000000000000/1000000008"}});
  }
  // Reached only while the update offer is in "auto" mode, since the app services answer in the
  // other modes. Without a version there is no update; 3.0.9 against a latest version of 3.1.0
  // gives one.
  if (method == "GET" && path == "app/update-info") {
    const std::string version = request.queryValue("version").value_or("");
    const bool available = !version.empty() && olderThan(version, options_.latestVersion);
    return jsonResponse(
        200, Json{{"success", true},
                  {"data", Json{{"update_available", available},
                                {"latest_version", options_.latestVersion},
                                {"download_url", "https://downloads.selvane.test/app/" + options_.latestVersion},
                                {"is_force_update", false},
                                {"platform", request.queryValue("platform").value_or("")}}}});
  }
  if (method == "POST" && path == "register-fcm") {
    auto body = jsonBody(request);
    // user_id is not required: without it the token is registered with no user attached. A body
    // that is not an object fails here too, as memberText gives "" for it.
    if (!body || memberText(*body, "token").empty() || memberText(*body, "device_id").empty()) {
      return messageResponse(422, "token and device_id are required");
    }
    accounts_.registerPushToken(memberText(*body, "token"), memberText(*body, "device_id"),
                                memberText(*body, "user_id"));
    return jsonResponse(200, Json{{"success", true}});
  }

  // ---- accounts ----
  if (method == "POST" && path == "auth/register") {
    // A missing body becomes an empty object, so the client is told about each field.
    auto body = jsonBody(request).value_or(Json::object());
    const std::string name = memberText(body, "name");
    const std::string email = memberText(body, "email");
    const std::string password = memberText(body, "password");
    // Errors are collected by field, each with a list of messages, so one answer can name several.
    Json errors = Json::object();
    if (name.empty()) errors["name"] = Json::array({"The name field is required."});
    if (!plausibleEmail(email)) errors["email"] = Json::array({"The email must be a valid email address."});
    if (password.size() < 8) errors["password"] = Json::array({"The password must be at least 8 characters."});
    // The lookup runs only when the fields are otherwise in order. It turns a duplicate into a
    // field error before createUser would throw.
    if (errors.empty() && accounts_.findByEmail(email)) {
      errors["email"] = Json::array({"The email has already been taken."});
    }
    if (!errors.empty()) {
      return jsonResponse(422,
                          Json{{"success", false}, {"message", "The given data was invalid."}, {"errors", errors}});
    }
    auto user = accounts_.createUser(email, password, name);
    // Registering also signs the user in: the token belongs to a session opened here.
    return jsonResponse(201, Json{{"success", true},
                                  {"message", "Account created"},
                                  {"data", Json{{"token", accounts_.issueToken(user.id)}, {"user", user.toJson()}}}});
  }
  if (method == "POST" && path == "auth/login") {
    auto body = jsonBody(request).value_or(Json::object());
    // Missing members arrive as empty strings and end in the same 401 as a wrong password.
    auto user = accounts_.checkPassword(memberText(body, "email"), memberText(body, "password"));
    if (!user) return messageResponse(401, "Invalid email or password.");
    return jsonResponse(200, Json{{"success", true},
                                  {"data", Json{{"token", accounts_.issueToken(user->id)}, {"user", user->toJson()}}}});
  }
  if (method == "POST" && path == "auth/password-reset") {
    auto body = jsonBody(request).value_or(Json::object());
    const std::string email = memberText(body, "email");
    if (!plausibleEmail(email)) return messageResponse(422, "The email must be a valid email address.");
    // The same answer whether or not the account exists.
    if (accounts_.findByEmail(email)) accounts_.recordPasswordReset(email);
    return messageResponse(200, "If an account with this email exists, a password reset link has been sent.", true);
  }
  if (method == "POST" && path == "auth/sync") {
    auto body = jsonBody(request);
    if (!body || !body->is_object()) return messageResponse(422, "A user record is required");
    try {
      auto user = accounts_.syncIdentityUser(*body);
      return jsonResponse(200,
                          Json{{"success", true}, {"message", "User synced"}, {"data", Json{{"user", user.toJson()}}}});
    } catch (const std::invalid_argument& e) {
      return messageResponse(422, e.what());
    }
  }
  if (method == "DELETE" && startsWith(path, "user/account/")) {
    // 13 is the length of "user/account/"; the rest is the id, in the form the app was given it.
    const std::string id = path.substr(13);
    // The caller of a repeated deletion still proves who it was; its account
    // is then simply not found.
    const std::string token = bearer(request);
    std::optional<std::string> callerId;
    // The live account is asked for first, because a user synced again after a deletion is also
    // still among the deleted ones.
    if (auto caller = accounts_.userForBearer(token)) {
      callerId = caller->id;
    } else {
      callerId = accounts_.deletedAccountForBearer(token);
    }
    if (!callerId) return messageResponse(401, "Unauthenticated.");
    auto body = jsonBody(request).value_or(Json::object());
    // The word must match exactly; "yes" is refused.
    if (memberText(body, "confirm") != "YES") return messageResponse(422, "Deletion must be confirmed with \"YES\".");
    // A repeated deletion stops here, after passing the identity check with the remembered id. An
    // unknown id gives 404 even when it is not the caller's, so 403 is kept for accounts that
    // exist.
    if (!accounts_.findById(id)) return messageResponse(404, "User not found");
    if (*callerId != id) return messageResponse(403, "You may only delete your own account.");
    accounts_.deleteUser(id);
    return messageResponse(200, "Account deleted", true);
  }

  // A known path asked with another method.
  if (const std::string allowed = allowedMethods(path); !allowed.empty()) {
    // No handler took the request, so a listed path means a wrong method: GET on "auth/login" gets
    // 405 with "Allow: POST", the header HTTP requires with that status.
    Response r = messageResponse(405, "Method not allowed");
    r.headers.emplace_back("Allow", allowed);
    return r;
  }
  return messageResponse(404, "Not found");
}

Response Backend::admin(const Request& request, const std::string& path) {
  // The admin calls change faults and show recent requests: with a token set
  // they need it as much as the API does.
  if (!options_.apiToken.empty() && request.header("X-API-Token").value_or("") != options_.apiToken) {
    return messageResponse(401, "Invalid API token");
  }
  // The admin paths are not in kRoutes, so each names its methods itself.
  auto wrongMethod = [](const char* allowed) {
    Response r = messageResponse(405, "Method not allowed");
    r.headers.emplace_back("Allow", allowed);
    return r;
  };
  if (path == "health") return jsonResponse(200, Json{{"ok", true}, {"nodes", catalogue_.nodes().size()}});
  if (path == "faults") {
    if (request.method == "GET") return jsonResponse(200, faults_.list());
    if (request.method == "DELETE") {
      faults_.clear();
      return jsonResponse(200, Json{{"ok", true}});
    }
    if (request.method == "POST") {
      try {
        // Thrown inside the try, so it ends in the same 400 as a syntax error or a fault that
        // fromJson rejects.
        if (nestsTooDeep(request.body)) throw std::invalid_argument("the fault nests too deep");
        auto body = Json::parse(request.body);
        Json ids = Json::array();
        // Takes one fault or an array of them; the ids come back as a list either way, in the
        // order the faults were given.
        if (body.is_array()) {
          for (const auto& f : body) ids.push_back(faults_.add(Fault::fromJson(f)));
        } else {
          ids.push_back(faults_.add(Fault::fromJson(body)));
        }
        return jsonResponse(201, Json{{"ids", ids}});
      } catch (const std::exception& e) {
        return jsonResponse(400, Json{{"message", e.what()}});
      }
    }
    return wrongMethod("GET, POST, DELETE");
  }
  if (path == "requests") {
    if (request.method == "DELETE") {
      requests_.clear();
      // The byte total must be reset with the entries, or record would count bodies that are gone
      // and drop new entries too early.
      requestBytes_ = 0;
      return jsonResponse(200, Json{{"ok", true}});
    }
    if (request.method != "GET") return wrongMethod("GET, DELETE");
    Json list = Json::array();
    // Oldest first, in the order the requests were logged.
    for (const auto& r : requests_) list.push_back(r);
    return jsonResponse(200, list);
  }
  // Paths not matched above may belong to the app services, such as "inbox" or "update-offer".
  if (auto answer = appServices_.admin(request, path)) return *answer;
  return messageResponse(404, "Not found");
}

Response Backend::test(const Request& request, const std::string& path) {
  if (path == "echo") {
    return jsonResponse(200, Json{{"method", request.method},
                                  {"path", request.path},
                                  {"query", request.rawQuery},
                                  {"headers", headerList(request.headers)},
                                  {"body", request.body}});
  }
  // Values that become header fields never carry a line break: one would
  // let the query add headers of its own.
  if (path == "redirect") {
    // The default goes through the same check as a given value. Any status from 100 to 599 is
    // accepted, so Location can also be sent with one that is not a redirect.
    const auto status = statusIn(request.queryValue("status").value_or("302"));
    const std::string to = request.queryValue("to").value_or("/__test/echo");
    if (!status) return messageResponse(400, "status out of range");
    if (hasLineBreak(to)) return messageResponse(400, "the target may not contain a line break");
    Response r = jsonResponse(*status, Json{{"redirect", true}});
    r.headers.emplace_back("Location", to);
    return r;
  }
  if (path == "body") {
    // An answer with the given content type and text, for decoding tests.
    const auto status = statusIn(request.queryValue("status").value_or("200"));
    const std::string type = request.queryValue("type").value_or("application/json");
    if (!status) return messageResponse(400, "status out of range");
    if (hasLineBreak(type)) return messageResponse(400, "the type may not contain a line break");
    // The text may hold line breaks, unlike the type, because it goes into the body and not into a
    // header.
    return Response{*status, type, {}, request.queryValue("text").value_or("")};
  }
  if (startsWith(path, "status/")) {
    // 7 is the length of "status/": "status/503" answers with 503, while "status/" and
    // "status/abc" give 400.
    const auto parsed = statusIn(path.substr(7));
    if (!parsed) return messageResponse(400, "status out of range");
    const int status = *parsed;
    return jsonResponse(status, Json{{"status", status}, {"message", "Status " + std::to_string(status)}});
  }
  return messageResponse(404, "Not found");
}

}  // namespace selvane::devserver
