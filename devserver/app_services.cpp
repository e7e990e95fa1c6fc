/*
 * Answers the inbox, update offer, ad settings and notification settings endpoints from values
 * held in memory. api reads that state and admin changes it; both return nothing for a request
 * they do not own, so the caller can try its other routes. Inboxes come into being on first access
 * through inboxOf, whether by a read or by an admin call. Nothing is written to disk, so a new
 * object starts from the defaults.
 */
#include "devserver/app_services.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "devserver/json_response.h"

namespace selvane::devserver {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape without two hex digits is copied as it stands: "a%2Fb" becomes "a/b", while "%zz" and
// "100%" stay as they are. A "+" is not turned into a space.
std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The path's segments as sent, each decoded on its own, so an encoded "/"
// stays inside its segment.
std::vector<std::string> rawSegments(const Request& request) {
  // Starts from the target as sent, because a path decoded beforehand no longer shows whether a
  // slash was written as "%2F".
  std::string raw = request.target.substr(0, request.target.find('?'));
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The loop may run once more with start at the very end, after a trailing slash. That part is
  // empty and dropped like any other, so "/api//v1/" gives "api" and "v1".
  while (start <= raw.size()) {
    const std::size_t slash = raw.find('/', start);
    const std::string part = raw.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) segments.push_back(decoded(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// "2026-01-01T08:00:00.000Z" for a moment.
std::string isoUtc(std::chrono::system_clock::time_point at) {
  // Only whole seconds are kept; the ".000" is fixed text. The result is 24 characters, which fits
  // the buffer with its terminator.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// A user's first messages date from when the inbox is first asked for (the
// account's first sign-in here), not from a fixed day: a new account's
// welcome is minutes old.
std::vector<Json> seededInbox(const std::string& userId, std::chrono::system_clock::time_point now) {
  using std::chrono::minutes;
  // One unread and one read message, newest first. They differ in shape too: the first has
  // "message", the second "body" and a data object. The read time lies after the sent time, three
  // minutes ago against one.
  return {Json{{"id", 1},
               {"title", "Welcome to SELVANE VPN"},
               {"message", "Your account is ready."},
               {"type", "general"},
               {"read_at", nullptr},
               {"sent_at", isoUtc(now - minutes(2))}},
          Json{{"id", 2},
               {"title", "New nodes"},
               {"body", "Nodes in every region are online."},
               {"type", "general"},
               {"read_at", isoUtc(now - minutes(1))},
               {"sent_at", isoUtc(now - minutes(3))},
               {"data", Json{{"user", userId}}}}};
}

}  // namespace

Json defaultAdSettings() {
  return Json{{"ads_enabled", true},
              {"banner_ads_enabled", true},
              {"interstitial_ads_enabled", true},
              {"native_ads_enabled", true},
              {"app_open_ads_enabled", true},
              {"app_open_ad_frequency_hours", 1},
              {"interstitial_ad_frequency_minutes", 5},
              {"initial_delay_seconds", 300},
              {"cooldown_seconds", 180},
              {"interstitial_trigger_count", 3}};
}

Json defaultNotificationSettings() { return Json{{"notifications_enabled", true}, {"firebase_enabled", false}}; }

AppServices::AppServices(std::string latestVersion)
    : adSettings_(defaultAdSettings()), notificationSettings_(defaultNotificationSettings()) {
  offer_.latestVersion = std::move(latestVersion);
}

// The seed's times count from the first call for a user; later calls return the same entries. The
// reference points into the map, so it survives other users being added but not inboxes_ being
// cleared.
std::vector<Json>& AppServices::inboxOf(const std::string& userId) {
  auto it = inboxes_.find(userId);
  if (it == inboxes_.end()) it = inboxes_.emplace(userId, seededInbox(userId, std::chrono::system_clock::now())).first;
  return it->second;
}

Response AppServices::inbox(const Request& request, const std::vector<std::string>& segments) {
  // segments: api v1 notifications user {userId}. The inbox is read only: the
  // app keeps marks and deletions on the device.
  const std::string& userId = segments[4];
  if (userId.empty()) return messageResponse(404, "Not found");
  if (request.method != "GET") return messageResponse(405, "Method not allowed");
  return jsonResponse(200, Json{{"success", true}, {"data", Json{{"notifications", inboxOf(userId)}}}});
}

std::optional<Response> AppServices::api(const Request& request, const std::string& path) {
  const std::string& method = request.method;
  if (path.rfind("notifications/user/", 0) == 0) {
    const auto segments = rawSegments(request);
    // The count is taken on the undecoded path: a user id with an encoded slash is still one
    // segment, while "notifications/user/a/b" makes six and is not found.
    if (segments.size() != 5) return messageResponse(404, "Not found");
    return inbox(request, segments);
  }
  if (method == "GET" && path == "get-ad-settings") return jsonResponse(200, adSettings_);
  if (method == "GET" && path == "get-notification-settings") return jsonResponse(200, notificationSettings_);
  if (method == "GET" && path == "app/update-info") {
    if (offer_.mode == "auto") return std::nullopt;  // the backend's own version comparison
    // The version the client sent plays no part here: "optional" sets the first flag, "forced"
    // sets both and "none" neither.
    const bool available = offer_.mode == "optional" || offer_.mode == "forced";
    const bool forced = offer_.mode == "forced";
    return jsonResponse(
        200, Json{{"success", true},
                  {"data", Json{{"update_available", available},
                                {"latest_version", offer_.latestVersion},
                                {"download_url", offer_.downloadUrl.value_or("https://downloads.selvane.test/app/" +
                                                                             offer_.latestVersion)},
                                {"is_force_update", forced},
                                {"platform", request.queryValue("platform").value_or("")}}}});
  }
  return std::nullopt;
}

// A POST body is parsed before the path is looked at, so bad JSON gives 400 even for a path not
// owned here. For other methods body stays null.
std::optional<Response> AppServices::admin(const Request& request, const std::string& path) {
  Json body;
  if (request.method == "POST") {
    // Checked on the raw text, so a body that nests too deep never becomes a Json value.
    if (nestsTooDeep(request.body)) {
      return jsonResponse(400, Json{{"message", "The body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"}});
    }
    try {
      body = Json::parse(request.body);
    } catch (const std::exception& e) {
      return jsonResponse(400, Json{{"message", e.what()}});
    }
  }
  if (path == "update-offer") {
    if (request.method == "DELETE") {
      // The version survives the reset, even one set by an earlier POST; only the mode and the
      // link go back.
      offer_ = UpdateOffer{"auto", offer_.latestVersion, std::nullopt};
      return jsonResponse(200, Json{{"ok", true}});
    }
    if (request.method != "POST" || !body.is_object())
      return jsonResponse(400, Json{{"message", "an object is required"}});
    // A missing mode keeps the present one. The check comes before the first assignment, so a
    // refused mode changes nothing.
    const std::string mode = body.value("mode", offer_.mode);
    if (mode != "auto" && mode != "none" && mode != "optional" && mode != "forced") {
      return jsonResponse(400, Json{{"message", "mode is auto, none, optional or forced"}});
    }
    offer_.mode = mode;
    if (body.contains("latest_version") && body["latest_version"].is_string()) {
      offer_.latestVersion = body["latest_version"].get<std::string>();
    }
    // Null or another non-string value clears the link and brings back the default one; a missing
    // member leaves it alone. For latest_version a non-string is ignored instead.
    if (body.contains("download_url")) {
      offer_.downloadUrl = body["download_url"].is_string()
                               ? std::optional<std::string>(body["download_url"].get<std::string>())
                               : std::nullopt;
    }
    return jsonResponse(200, Json{{"ok", true}});
  }
  if (path == "ad-settings" || path == "notification-settings") {
    Json& target = path == "ad-settings" ? adSettings_ : notificationSettings_;
    if (request.method == "DELETE") {
      target = path == "ad-settings" ? defaultAdSettings() : defaultNotificationSettings();
      return jsonResponse(200, Json{{"ok", true}});
    }
    if (request.method != "POST") return jsonResponse(405, Json{{"message", "Method not allowed"}});
    target = body;  // any JSON, so tests can send malformed settings
    return jsonResponse(200, Json{{"ok", true}});
  }
  if (path == "inbox") {
    if (request.method == "DELETE") {
      // One user's inbox emptied, or every inbox back to its seed.
      if (auto user = request.queryValue("user_id")) {
        // Going through inboxOf matters for a user not seen before: the inbox is created and then
        // emptied, so the next read finds it empty and not seeded.
        inboxOf(*user).clear();
      } else {
        // With the entries gone, the next access seeds each inbox again with fresh times.
        inboxes_.clear();
      }
      return jsonResponse(200, Json{{"ok", true}});
    }
    if (request.method != "POST" || !body.is_object() || !body.contains("user_id") || !body["user_id"].is_string() ||
        !body.contains("notification") || !body["notification"].is_object()) {
      return jsonResponse(400, Json{{"message", "user_id and notification are required"}});
    }
    Json entry = body["notification"];
    // An id in the notification is kept. The numbers given out here start at 100, clear of the
    // seeds' 1 and 2, and go on counting after a DELETE.
    if (!entry.contains("id")) entry["id"] = nextId_++;
    auto& entries = inboxOf(body["user_id"].get<std::string>());
    // New entries go to the front. For a user not seen before, inboxOf has just added the two
    // seeds, so the inbox then holds three.
    entries.insert(entries.begin(), entry);
    return jsonResponse(201, Json{{"id", entry["id"]}});
  }
  return std::nullopt;
}

}  // namespace selvane::devserver
