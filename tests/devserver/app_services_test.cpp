// The devserver's app-service answers: the inbox per user and its admin calls,
// the update-offer switch, and the replaceable ad and notification settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "devserver/app_services.h"

namespace selvane::devserver {
namespace {

// Builds a request without a socket. "/api/v1/app/update-info?platform=ios&version=1.0.0" gives
// the path "/api/v1/app/update-info" and the pairs platform=ios and version=1.0.0. Nothing is
// percent-decoded here, so "%2F" reaches the services as written.
Request request(std::string method, std::string target, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.target = target;
  const auto q = target.find('?');
  // Without a '?' q is npos, and substr then takes the whole target.
  r.path = target.substr(0, q);
  if (q != std::string::npos) {
    const std::string query = target.substr(q + 1);
    // A trailing '&' puts start at the end of the query, which stops the loop before it adds an
    // empty pair.
    for (std::size_t start = 0; start < query.size();) {
      const auto amp = query.find('&', start);
      const std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      const auto eq = pair.find('=');
      // A name without '=' is kept, with an empty value.
      r.query.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  r.body = std::move(body);
  return r;
}

Json call(AppServices& services, const std::string& method, const std::string& target, const std::string& body = "",
          int expected = 200) {
  Request r = request(method, target, body);
  // rfind with position 0 tests for a prefix. The cuts of 9 and 8 are the lengths of "/__admin/"
  // and "/api/v1/", since the services expect the rest of the path without them.
  std::optional<Response> answer = target.rfind("/__admin/", 0) == 0
                                       ? services.admin(r, r.path.substr(9))
                                       : services.api(r, r.path.substr(8));
  EXPECT_TRUE(answer.has_value()) << target;
  // ASSERT macros need a void function, so a missing answer is recorded as a failure and returned
  // as null. When there is an answer, its body must be JSON even for an error status, or parse
  // throws.
  if (!answer) return nullptr;
  EXPECT_EQ(answer->status, expected) << target << " " << answer->body;
  return Json::parse(answer->body);
}

std::vector<std::string> inboxIds(AppServices& services, const std::string& userPath) {
  std::vector<std::string> ids;
  const Json answer = call(services, "GET", "/api/v1/notifications/user/" + userPath);
  for (const auto& n : answer["data"]["notifications"]) {
    // An id may be a string or a number. dump() turns the number 1 into "1", so callers can
    // compare both kinds as text.
    ids.push_back(n["id"].is_string() ? n["id"].get<std::string>() : n["id"].dump());
  }
  return ids;
}

TEST(DevServerAppServicesTest, EachUserHasASeededInboxThatOnlyAdminCallsChange) {
  AppServices services("3.1.0");
  EXPECT_EQ(inboxIds(services, "u1"), (std::vector<std::string>{"1", "2"}));
  // The backend's interface reads the inbox; marks and deletions stay on the device.
  call(services, "POST", "/api/v1/notifications/user/u1/1/read", "", 404);
  call(services, "DELETE", "/api/v1/notifications/user/u1/2", "", 404);
  // This path is known for reading, so the wrong method gives 405; the two longer paths above are
  // not known at all and give 404.
  call(services, "DELETE", "/api/v1/notifications/user/u1", "", 405);
  EXPECT_EQ(inboxIds(services, "u1"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(call(services, "GET", "/api/v1/notifications/user/u1")["data"]["notifications"][0]["read_at"].is_null());
  // Tests empty one user's inbox, or put every inbox back to its seed.
  call(services, "DELETE", "/__admin/inbox?user_id=u1");
  // Emptying must last: a read afterwards may not seed the inbox again, and u2 must still have its
  // own entries.
  EXPECT_TRUE(inboxIds(services, "u1").empty());
  EXPECT_EQ(inboxIds(services, "u2"), (std::vector<std::string>{"1", "2"}));
  call(services, "DELETE", "/__admin/inbox");
  EXPECT_EQ(inboxIds(services, "u1"), (std::vector<std::string>{"1", "2"}));
}

TEST(DevServerAppServicesTest, ANewInboxIsDatedFromItsFirstUseNotAFixedDay) {
  AppServices services("3.1.0");
  // Taken before the request that creates the inbox, so the entries' ages are measured from just
  // before their seeding.
  const auto before = std::chrono::system_clock::now();
  const Json entries = call(services, "GET", "/api/v1/notifications/user/fresh")["data"]["notifications"];
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    std::tm utc{};
    ASSERT_EQ(std::sscanf(entry["sent_at"].get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d", &utc.tm_year, &utc.tm_mon,
                          &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec),
              6)
        << entry.dump();
    // tm counts years from 1900 and months from 0, so 2024 becomes 124 and March becomes 2.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const auto sent = std::chrono::system_clock::from_time_t(timegm(&utc));
    const auto age = std::chrono::duration_cast<std::chrono::minutes>(before - sent);
    EXPECT_GE(age.count(), 0) << entry.dump();
    EXPECT_LT(age.count(), 60) << entry.dump();
  }
}

TEST(DevServerAppServicesTest, AnEncodedSlashStaysInsideItsSegment) {
  AppServices services("3.1.0");
  call(services, "POST", "/__admin/inbox",
       Json{{"user_id", "a/b"}, {"notification", {{"id", "x/y"}, {"title", "t"}}}}.dump(), 201);
  // The path is split at slashes before it is decoded, so "a%2Fb" is one segment naming the user
  // a/b. The added notification comes ahead of the two seeded ones.
  EXPECT_EQ(inboxIds(services, "a%2Fb"), (std::vector<std::string>{"x/y", "1", "2"}));
  // Unencoded, the same id is another path.
  call(services, "GET", "/api/v1/notifications/user/a/b", "", 404);
}

TEST(DevServerAppServicesTest, TheUpdateOfferSwitch) {
  AppServices services("3.1.0");
  // Passed to api() directly, because call() would count the missing answer as a failure.
  Request r = request("GET", "/api/v1/app/update-info?platform=ios&version=1.0.0");
  EXPECT_FALSE(services.api(r, "app/update-info").has_value());  // "auto": the backend compares versions
  call(services, "POST", "/__admin/update-offer", R"({"mode": "forced", "download_url": "http://plain.test/x"})");
  // Version 9.0.0 is newer than the 3.1.0 given to the services, yet an update is offered: the
  // switch overrides any comparison.
  Json data = call(services, "GET", "/api/v1/app/update-info?platform=ios&version=9.0.0")["data"];
  EXPECT_EQ(data["update_available"], true);
  EXPECT_EQ(data["is_force_update"], true);
  EXPECT_EQ(data["download_url"], "http://plain.test/x");
  // A null download_url drops the address set before and brings back the default, which ends in
  // the version given to the constructor.
  call(services, "POST", "/__admin/update-offer", R"({"mode": "optional", "download_url": null})");
  data = call(services, "GET", "/api/v1/app/update-info?platform=ios&version=9.0.0")["data"];
  EXPECT_EQ(data["is_force_update"], false);
  EXPECT_EQ(data["download_url"], "https://downloads.selvane.test/app/3.1.0");
  call(services, "POST", "/__admin/update-offer", R"({"mode": "none"})");
  EXPECT_EQ(call(services, "GET", "/api/v1/app/update-info?version=1")["data"]["update_available"], false);
  // An unknown mode is refused.
  call(services, "POST", "/__admin/update-offer", R"({"mode": "sometimes"})", 400);
}

TEST(DevServerAppServicesTest, SettingsAreSeededReplaceableAndReset) {
  AppServices services("3.1.0");
  EXPECT_EQ(call(services, "GET", "/api/v1/get-ad-settings"), defaultAdSettings());
  // The settings come back as sent, with no check of types, so a test can feed the app a text
  // where a number belongs.
  call(services, "POST", "/__admin/ad-settings", R"({"ads_enabled": false, "cooldown_seconds": "soon"})");
  EXPECT_EQ(call(services, "GET", "/api/v1/get-ad-settings")["cooldown_seconds"], "soon");
  call(services, "DELETE", "/__admin/ad-settings");
  EXPECT_EQ(call(services, "GET", "/api/v1/get-ad-settings"), defaultAdSettings());
  EXPECT_EQ(call(services, "GET", "/api/v1/get-notification-settings")["firebase_enabled"], false);
  call(services, "POST", "/__admin/notification-settings", R"({"firebase_enabled": true})");
  EXPECT_EQ(call(services, "GET", "/api/v1/get-notification-settings")["firebase_enabled"], true);
}

}  // namespace
}  // namespace selvane::devserver
