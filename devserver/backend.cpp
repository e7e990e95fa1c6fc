#include "devserver/backend.h"

#include <cstdio>
#include <regex>

namespace selvane::devserver {
namespace {

constexpr std::string_view kApi = "/api/v1/";
constexpr std::size_t kRequestLogSize = 500;

Response json(int status, const Json& body) { return Response{status, "application/json", {}, body.dump()}; }
Response text(int status, std::string body, std::string type = "text/plain; charset=utf-8") {
  return Response{status, std::move(type), {}, std::move(body)};
}
Response message(int status, const std::string& text, bool success = false) {
  return json(status, Json{{"success", success}, {"message", text}});
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<Json> jsonBody(const Request& request) {
  if (request.body.empty()) return std::nullopt;
  try {
    return Json::parse(request.body);
  } catch (const Json::parse_error&) {
    return std::nullopt;
  }
}

std::string memberText(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
  return object[key].get<std::string>();
}

bool plausibleEmail(const std::string& email) {
  static const std::regex kPattern(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return email.size() <= 254 && std::regex_match(email, kPattern);
}

std::optional<int> nodeId(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(text);
}

std::string bearer(const Request& request) {
  auto header = request.header("Authorization");
  if (!header || !startsWith(*header, "Bearer ")) return "";
  return header->substr(7);
}

// Splits "1.2.10" into numbers for comparison.
std::vector<int> versionParts(const std::string& v) {
  std::vector<int> parts;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = i;
    while (j < v.size() && std::isdigit(static_cast<unsigned char>(v[j]))) ++j;
    parts.push_back(j > i ? std::stoi(v.substr(i, std::min<std::size_t>(j - i, 6))) : 0);
    i = v.find('.', j);
    if (i == std::string::npos) break;
    ++i;
  }
  return parts;
}

bool olderThan(const std::string& a, const std::string& b) { return versionParts(a) < versionParts(b); }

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
  if (!accounts_.findByEmail(kDemoEmail)) accounts_.createUser(kDemoEmail, demoPassword(), "Demo User");
  appServices_.setUpdateOffer({options_.updateOffer, options_.latestVersion, std::nullopt});
}

void Backend::record(const Request& request) {
  if (startsWith(request.path, "/__admin/")) return;
  Json entry{{"method", request.method},
             {"path", request.path},
             {"query", request.rawQuery},
             {"headers", headerList(request.headers)},
             {"body", request.body},
             {"secure", request.secure}};
  requests_.push_back(std::move(entry));
  while (requests_.size() > kRequestLogSize) requests_.pop_front();
}

std::optional<Disposition> Backend::early(const Request& request) {
  if (auto fault = faults_.takeEarly(request)) {
    record(request);
    return FaultSwitches::apply(*fault, [] { return Response{}; });
  }
  return std::nullopt;
}

Disposition Backend::handle(const Request& request) {
  record(request);
  Disposition d;
  if (auto fault = faults_.take(request)) {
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
  if (startsWith(path, "/__admin/")) return admin(request, path.substr(9));
  if (startsWith(path, "/__test/")) return test(request, path.substr(8));

  // The three public-IP lookup services, each in its own answer shape.
  if (request.method == "GET" && path == "/ip/first/json") {
    return json(200, Json{{"ip", request.remoteAddress},
                          {"city", "Singapore"},
                          {"region", "Singapore"},
                          {"country", "SG"},
                          {"org", "AS64500 Selvane Dev Network"},
                          {"timezone", "Asia/Singapore"}});
  }
  if (request.method == "GET" && path == "/ip/second/") {
    return json(200, Json{{"ip", request.remoteAddress},
                          {"country_name", "Singapore"},
                          {"country_code", "SG"},
                          {"city", "Singapore"},
                          {"connection", Json{{"isp", "Selvane Dev ISP"}, {"org", "Selvane Dev Org"}}},
                          {"timezone", Json{{"id", "Asia/Singapore"}}}});
  }
  if (request.method == "GET" && path == "/ip/third/json/") {
    return json(200, Json{{"ip", request.remoteAddress},
                          {"country", "Singapore"},
                          {"countryCode", "SG"},
                          {"city", "Singapore"},
                          {"isp", "Selvane Dev ISP"},
                          {"timezone", "Asia/Singapore"}});
  }
  return message(404, "Not found");
}

Response Backend::api(const Request& request, const std::string& path) {
  const std::string& method = request.method;
  if (path == "ping") return json(200, Json{{"ok", true}});

  if (!options_.apiToken.empty() && request.header("X-API-Token").value_or("") != options_.apiToken) {
    return message(401, "Invalid API token");
  }
  // The inbox, update offer, ad and notification settings (seeded, switchable).
  if (auto answer = appServices_.api(request, path)) return *answer;

  // ---- catalogue ----
  if (method == "GET" && path == "servers/protocols") return json(200, catalogue_.protocolRows());
  if (method == "GET" && path == "list") return json(200, catalogue_.legacyRows());

  if (method == "GET" && path == "get") {
    auto id = nodeId(request.queryValue("id").value_or(""));
    const Node* node = id ? catalogue_.find(*id) : nullptr;
    if (!node) return message(404, "Server not found");
    auto config = catalogue_.configText(*node, options_.caPem);
    if (!config) return json(200, Json{{"error", "No configuration for protocol " + node->protocolType}});
    // Half of the answers come as plain text, half wrapped in an object.
    if (node->id % 2 == 0 || node->protocolType == "wireguard") return text(200, *config);
    return json(200, Json{{"config", *config}});
  }

  static const std::regex kNodePath(R"(^servers/([^/]+)/(connection|guest-connection|adaptive-status)$)");
  std::smatch m;
  if (std::regex_match(path, m, kNodePath)) {
    auto id = nodeId(m[1].str());
    const Node* node = id ? catalogue_.find(*id) : nullptr;
    const std::string action = m[2].str();
    std::optional<AccountStore::User> user;
    if (action != "guest-connection") {
      user = accounts_.userForBearer(bearer(request));
      if (!user) return message(401, "Unauthenticated.");
    }
    if (!node) return message(404, "Server not found");
    if (action == "adaptive-status") {
      if (method != "POST") return message(405, "Method not allowed");
      auto body = jsonBody(request);
      if (!body || !body->is_object() || memberText(*body, "device_id").empty() ||
          memberText(*body, "active_protocol").empty()) {
        return message(422, "device_id and active_protocol are required");
      }
      return json(200, Json{{"success", true}});
    }
    if (method != "GET") return message(405, "Method not allowed");
    return json(200, Json{{"success", true}, {"data", catalogue_.connectionMaterial(*node, user ? user->id : "")}});
  }

  // ---- logs ----
  if (method == "GET" && path == "request-ip") return json(200, Json{{"value", request.remoteAddress}});
  if (method == "POST" && (path == "log-connect" || path == "log-disconnect")) {
    auto body = jsonBody(request);
    if (!body || !body->is_object()) return message(422, "A JSON object is required");
    return json(200, Json{{"success", true}});
  }

  // ---- app settings ----
  if (method == "GET" && path == "get-ad-ids") {
    return json(200, Json{{"abi", "ca-app-pub-0000000000000000/1000000001"},
                          {"ibi", "ca-app-pub-0000000000000000/1000000002"},
                          {"aii", "ca-app-pub-0000000000000000/1000000003"},
                          {"iii", "ca-app-pub-0000000000000000/1000000004"},
                          {"ani", "ca-app-pub-0000000000000000/1000000005"},
                          {"ini", "ca-app-pub-0000000000000000/1000000006"},
                          {"aai", "ca-app-pub-0000000000000000/1000000007"},
                          {"iai", "ca-app-pub-0000000000000000/1000000008"}});
  }
  if (method == "GET" && path == "get-ad-settings") {
    return json(200, Json{{"ads_enabled", true},
                          {"banner_ads_enabled", true},
                          {"interstitial_ads_enabled", true},
                          {"native_ads_enabled", true},
                          {"app_open_ads_enabled", true},
                          {"app_open_ad_frequency_hours", 1},
                          {"interstitial_ad_frequency_minutes", 5},
                          {"initial_delay_seconds", 300},
                          {"cooldown_seconds", 180},
                          {"interstitial_trigger_count", 3}});
  }
  if (method == "GET" && path == "get-notification-settings") {
    return json(200, Json{{"notifications_enabled", true}, {"firebase_enabled", false}});
  }
  if (method == "GET" && path == "app/update-info") {
    const std::string version = request.queryValue("version").value_or("");
    const bool available = !version.empty() && olderThan(version, options_.latestVersion);
    return json(200, Json{{"success", true},
                          {"data", Json{{"update_available", available},
                                        {"latest_version", options_.latestVersion},
                                        {"download_url", "https://downloads.selvane.test/app/" + options_.latestVersion},
                                        {"is_force_update", false},
                                        {"platform", request.queryValue("platform").value_or("")}}}});
  }
  if (method == "POST" && path == "register-fcm") {
    auto body = jsonBody(request);
    if (!body || memberText(*body, "token").empty() || memberText(*body, "device_id").empty()) {
      return message(422, "token and device_id are required");
    }
    accounts_.registerPushToken(memberText(*body, "token"), memberText(*body, "device_id"),
                                memberText(*body, "user_id"));
    return json(200, Json{{"success", true}});
  }

  // ---- accounts ----
  if (method == "POST" && path == "auth/register") {
    auto body = jsonBody(request).value_or(Json::object());
    const std::string name = memberText(body, "name");
    const std::string email = memberText(body, "email");
    const std::string password = memberText(body, "password");
    Json errors = Json::object();
    if (name.empty()) errors["name"] = Json::array({"The name field is required."});
    if (!plausibleEmail(email)) errors["email"] = Json::array({"The email must be a valid email address."});
    if (password.size() < 8) errors["password"] = Json::array({"The password must be at least 8 characters."});
    if (errors.empty() && accounts_.findByEmail(email)) {
      errors["email"] = Json::array({"The email has already been taken."});
    }
    if (!errors.empty()) {
      return json(422, Json{{"success", false}, {"message", "The given data was invalid."}, {"errors", errors}});
    }
    auto user = accounts_.createUser(email, password, name);
    return json(201, Json{{"success", true},
                          {"message", "Account created"},
                          {"data", Json{{"token", accounts_.issueToken(user.id)}, {"user", user.toJson()}}}});
  }
  if (method == "POST" && path == "auth/login") {
    auto body = jsonBody(request).value_or(Json::object());
    auto user = accounts_.checkPassword(memberText(body, "email"), memberText(body, "password"));
    if (!user) return message(401, "Invalid email or password.");
    return json(200, Json{{"success", true},
                          {"data", Json{{"token", accounts_.issueToken(user->id)}, {"user", user->toJson()}}}});
  }
  if (method == "POST" && path == "auth/password-reset") {
    auto body = jsonBody(request).value_or(Json::object());
    const std::string email = memberText(body, "email");
    if (!plausibleEmail(email)) return message(422, "The email must be a valid email address.");
    // The same answer whether or not the account exists.
    if (accounts_.findByEmail(email)) accounts_.recordPasswordReset(email);
    return message(200, "If an account with this email exists, a password reset link has been sent.", true);
  }
  if (method == "POST" && path == "auth/sync") {
    auto body = jsonBody(request);
    if (!body || !body->is_object()) return message(422, "A user record is required");
    try {
      auto user = accounts_.syncIdentityUser(*body);
      return json(200, Json{{"success", true}, {"message", "User synced"}, {"data", Json{{"user", user.toJson()}}}});
    } catch (const std::invalid_argument& e) {
      return message(422, e.what());
    }
  }
  if (method == "DELETE" && startsWith(path, "user/account/")) {
    const std::string id = path.substr(13);
    // The caller of a repeated deletion still proves who it was; its account
    // is then simply not found.
    const std::string token = bearer(request);
    std::optional<std::string> callerId;
    if (auto caller = accounts_.userForBearer(token)) {
      callerId = caller->id;
    } else {
      callerId = accounts_.deletedAccountForBearer(token);
    }
    if (!callerId) return message(401, "Unauthenticated.");
    auto body = jsonBody(request).value_or(Json::object());
    if (memberText(body, "confirm") != "YES") return message(422, "Deletion must be confirmed with \"YES\".");
    if (!accounts_.findById(id)) return message(404, "User not found");
    if (*callerId != id) return message(403, "You may only delete your own account.");
    accounts_.deleteUser(id);
    return message(200, "Account deleted", true);
  }

  static const std::regex kInbox(R"(^notifications/user/(.+)$)");
  if (method == "GET" && std::regex_match(path, m, kInbox)) {
    const std::string userId = m[1].str();
    Json items = Json::array();
    items.push_back(Json{{"id", 1},
                         {"title", "Welcome to SELVANE VPN"},
                         {"message", "Your account is ready."},
                         {"type", "general"},
                         {"read_at", nullptr},
                         {"sent_at", "2026-01-01T08:00:00.000Z"}});
    items.push_back(Json{{"id", 2},
                         {"title", "New nodes"},
                         {"body", "Nodes in every region are online."},
                         {"type", "general"},
                         {"read_at", "2026-01-02T09:00:00.000Z"},
                         {"sent_at", "2026-01-02T08:00:00.000Z"},
                         {"data", Json{{"user", userId}}}});
    return json(200, Json{{"success", true}, {"data", Json{{"notifications", items}}}});
  }

  return message(404, "Not found");
}

Response Backend::admin(const Request& request, const std::string& path) {
  if (auto answer = appServices_.admin(request, path)) return *answer;
  if (path == "health") return json(200, Json{{"ok", true}, {"nodes", catalogue_.nodes().size()}});
  if (path == "faults") {
    if (request.method == "GET") return json(200, faults_.list());
    if (request.method == "DELETE") {
      faults_.clear();
      return json(200, Json{{"ok", true}});
    }
    if (request.method == "POST") {
      try {
        auto body = Json::parse(request.body);
        Json ids = Json::array();
        if (body.is_array()) {
          for (const auto& f : body) ids.push_back(faults_.add(Fault::fromJson(f)));
        } else {
          ids.push_back(faults_.add(Fault::fromJson(body)));
        }
        return json(201, Json{{"ids", ids}});
      } catch (const std::exception& e) {
        return json(400, Json{{"message", e.what()}});
      }
    }
  }
  if (path == "requests") {
    if (request.method == "DELETE") {
      requests_.clear();
      return json(200, Json{{"ok", true}});
    }
    Json list = Json::array();
    for (const auto& r : requests_) list.push_back(r);
    return json(200, list);
  }
  return message(404, "Not found");
}

Response Backend::test(const Request& request, const std::string& path) {
  if (path == "echo") {
    return json(200, Json{{"method", request.method},
                          {"path", request.path},
                          {"query", request.rawQuery},
                          {"headers", headerList(request.headers)},
                          {"body", request.body}});
  }
  if (path == "redirect") {
    const int status = std::stoi(request.queryValue("status").value_or("302"));
    Response r = json(status, Json{{"redirect", true}});
    r.headers.emplace_back("Location", request.queryValue("to").value_or("/__test/echo"));
    return r;
  }
  if (path == "body") {
    // An answer with the given content type and text, for decoding tests.
    return Response{std::stoi(request.queryValue("status").value_or("200")),
                    request.queryValue("type").value_or("application/json"), {}, request.queryValue("text").value_or("")};
  }
  if (startsWith(path, "status/")) {
    const int status = std::stoi(path.substr(7));
    if (status < 100 || status > 599) return message(400, "status out of range");
    return json(status, Json{{"status", status}, {"message", "Status " + std::to_string(status)}});
  }
  return message(404, "Not found");
}

}  // namespace selvane::devserver
