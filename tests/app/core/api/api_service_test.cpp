// The main REST client's operations against the devserver: bearer headers,
// bounded 429 repeats, fixed failure texts, public-IP fallback order.
#include <gtest/gtest.h>

#include "app/core/api/api_exception.h"
#include "app/core/api/api_service.h"
#include "app/core/api/ip_address_info.h"
#include "platform/json/json_read.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/support/log_capture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
using Json = nlohmann::ordered_json;

// Calls the ApiService singleton's operations against the devserver, which records requests and
// can be told to answer a path with a fault. A test typically prepares the identity user, the
// stored token or a fault, runs the loop until the call is answered, then compares the result or
// the recorded request. A fault with `times` is used up after that many requests, while one
// without it stays until clearFaults(), so tables that reuse a path clear the faults for each row.
// Waits are measured on the fixture's loop.
class ApiServiceTest : public testing::BackendFixture {
 protected:
  void SetUp() override {
    // The fixture's server and configuration come first, so that the service is initialized
    // against them.
    BackendFixture::SetUp();
    ApiService::instance().initialize();
  }
  ApiService& api() { return ApiService::instance(); }
};

TEST_F(ApiServiceTest, BearerComesFromTheIdentityTokenWithinSixSecondsElseTheStoredTokenElseNone) {
  // An empty `stored` means nothing is in the secure store, while "" means an empty token is
  // there. Both end without a header, but by different routes.
  struct Case {
    const char* name;
    bool identityUser;
    async::Duration tokenLatency;
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  // A token after 5 s is inside the six-second limit and is used; one after 7 s is outside it and
  // the stored token takes its place.
  const std::vector<Case> cases = {
      {"identity token in time", true, 5s, "stored-1", "Bearer idtoken-uid-1"},
      {"identity token late", true, 7s, "stored-1", "Bearer stored-1"},
      {"stored token only", false, 0s, "stored-1", "Bearer stored-1"},
      {"stored empty token", false, 0s, "", std::nullopt},
      {"neither", false, 0s, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The identity user and the stored token both survive from one row to the next, so each row
    // sets or removes them explicitly.
    if (c.identityUser) identity->signInAs({.uid = "uid-1"});
    else loop.run(identity->signOut());
    identity->setTokenLatency(c.tokenLatency);
    if (c.stored) secureStore->seed("auth_token", *c.stored);
    else loop.run(secureStore->remove("auth_token"));
    // Otherwise a row that sent nothing could pass on the request of the row before.
    server().clearRequests();
    loop.run(api().getNotificationSettings());
    EXPECT_EQ(headerOf(lastRequest("/api/v1/get-notification-settings"), "Authorization"), c.expected);
  }
}

TEST_F(ApiServiceTest, ARequestThatHasAnAuthorizationKeepsIt) {
  secureStore->seed("auth_token", "stored-1");
  auto client = api().client();
  // The header is given for this one request and wins over the stored token, which would have made
  // it "Bearer stored-1".
  loop.run(client.get("/api/v1/ping", {}, http::HttpHeaders{{"Authorization", "Bearer own"}}));
  EXPECT_EQ(headerOf(lastRequest("/api/v1/ping"), "Authorization"), "Bearer own");
}

TEST_F(ApiServiceTest, A429IsRepeatedOnceAfterItsClampedRetryAfter) {
  // `times` is how many requests in a row get the 429: with 1 the repeat succeeds, with 2 the
  // repeat fails as well and the error goes to the caller.
  struct Case {
    const char* retryAfter;
    int times;
    async::Duration wait;
    bool succeeds;
  };
  // "3" waits 3 s, a value that is not a number or is empty falls back to 2 s, "86400" is cut down
  // to 60 s, and "-4" is raised to 0 s.
  const std::vector<Case> cases = {
      {"3", 1, 3s, true}, {"soon", 1, 2s, true}, {"", 1, 2s, true},  {"86400", 1, 60s, true},
      {"-4", 1, 0s, true}, {"1", 2, 1s, false},  // a second 429 is not waited for again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    server().clearFaults();
    server().clearRequests();
    server().addFault({{"path", "/api/v1/get-ad-settings"}, {"retry_after", c.retryAfter}, {"times", c.times}});
    const auto started = loop.now();
    auto settings = api().getAdmobSettings();
    // This only waits for completion, so the failing row can be timed like the others and its
    // error taken out afterwards.
    loop.runUntil([&] { return settings.isCompleted(); });
    EXPECT_GE(loop.now() - started, c.wait);
    // The window is one second wide. For "soon" it runs from 2 s up to but not including 3 s, so a
    // wait of a neighbouring length would fail.
    EXPECT_LT(loop.now() - started, c.wait + 1s);
    // The first request and a single repeat, in the failing row too.
    EXPECT_EQ(requestCount("/api/v1/get-ad-settings"), 2);
    if (c.succeeds) {
      EXPECT_EQ(settings.get()["ads_enabled"], true);
      // The repeat carries the same headers as the first request.
      EXPECT_EQ(headerOf(lastRequest("/api/v1/get-ad-settings"), "X-API-Token"), testing::kApiToken);
    } else {
      EXPECT_EQ(failureOf<http::HttpException>(settings).statusCode(), 429);
    }
  }
}

TEST_F(ApiServiceTest, SettingsAndUpdateCallsGiveTheirObjectsOrTheirFixedTexts) {
  auto ads = loop.run(api().getAdIds());
  EXPECT_EQ(ads.bannerIos, "ca-app-pub-0000000000000000/1000000002");
  EXPECT_EQ(ads.appOpenIos, "ca-app-pub-0000000000000000/1000000008");
  EXPECT_EQ(loop.run(api().getNotificationSettings())["firebase_enabled"], false);
  auto update = loop.run(api().getUpdateInfo("3.0.0"));
  EXPECT_EQ(update["update_available"], true);
  EXPECT_EQ(lastRequest("/api/v1/app/update-info")["query"], "platform=ios&version=3.0.0");

  // `fault` leaves out the path, which is added from `path` below. `call` is a function so that
  // the request starts only after the fault is in place.
  struct Case {
    const char* path;
    Json fault;
    std::function<async::Future<Json>()> call;
    const char* message;
  };
  // getAdIds gives an AdMobConfig, so it is mapped to a Json to fit the type of `call`. The value
  // does not matter, since each row expects a failure.
  auto adIds = [&] { return api().getAdIds().then([](const AdMobConfig&) { return Json(); }); };
  // Two kinds of fault are used: a body of the wrong shape, and a status such as 202, 203 or 204.
  // The latter count as success for the HTTP client, so it is the service's own check that turns
  // them into a fixed text.
  const std::vector<Case> cases = {
      {"/api/v1/get-ad-ids", {{"body", "[]"}}, adIds, "Invalid response format"},
      {"/api/v1/get-ad-ids", {{"status", 202}}, adIds, "Failed to load ad IDs"},
      {"/api/v1/get-ad-settings", {{"body", "\"on\""}}, [&] { return api().getAdmobSettings(); },
       "Invalid admob settings response format"},
      {"/api/v1/get-ad-settings", {{"status", 203}}, [&] { return api().getAdmobSettings(); },
       "Failed to load admob settings"},
      {"/api/v1/get-notification-settings", {{"body", "1"}}, [&] { return api().getNotificationSettings(); },
       "Invalid notification settings response format"},
      {"/api/v1/get-notification-settings", {{"status", 204}, {"body", ""}},
       [&] { return api().getNotificationSettings(); }, "Failed to load notification settings"},
      {"/api/v1/app/update-info", {{"body", "[]"}}, [&] { return api().getUpdateInfo("1"); },
       "Failed to load update info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Several rows share a path, and a fault without `times` would still be answering for the next
    // one.
    server().clearFaults();
    Json fault = c.fault;
    fault["path"] = c.path;
    server().addFault(fault);
    EXPECT_EQ(failureOf<ApiException>(c.call()).what(), "Exception: " + std::string(c.message));
  }

  server().clearFaults();
  server().addFault({{"path", "/api/v1/app/update-info"}, {"times", 1}, {"body", R"({"data": null})"}});
  // A null `data` reads as no update information and gives an empty object, whereas a number in
  // its place, below, is a type error.
  EXPECT_EQ(loop.run(api().getUpdateInfo("1")), Json::object());
  server().addFault({{"path", "/api/v1/app/update-info"}, {"times", 1}, {"body", R"({"data": 5})"}});
  failureOf<platform::json::JsonTypeError>(api().getUpdateInfo("1"));
  // Statuses of 400 and above stay the client's failure.
  server().addFault({{"path", "/api/v1/get-ad-ids"}, {"times", 1}, {"status", 500}});
  // A 500 is raised by the HTTP client, so the caller sees an HttpException with its status and
  // not the fixed text.
  EXPECT_EQ(failureOf<http::HttpException>(api().getAdIds()).statusCode(), 500);
}

TEST_F(ApiServiceTest, ServerConfigReadsTextOrConfigAndRaisesTheBackendsError) {
  // The devserver answers even ids with text and odd ids with {"config": ...}.
  EXPECT_NE(loop.run(api().getServerConfig(2)).find("client"), std::string::npos);
  EXPECT_NE(loop.run(api().getServerConfig(1)).find("client"), std::string::npos);
  EXPECT_EQ(lastRequest("/api/v1/get")["query"], "id=1");

  server().addFault({{"path", "/api/v1/get"}, {"times", 1}, {"body", R"({"config": ""})"}});
  // An empty configuration is passed on as it is and not treated as an error.
  EXPECT_EQ(loop.run(api().getServerConfig(3)), "");
  server().addFault({{"path", "/api/v1/get"}, {"times", 1}, {"body", R"({"error": "node offline"})"}});
  // An `error` field turns a successful response into an exception that carries the backend's
  // text.
  EXPECT_STREQ(failureOf<ApiException>(api().getServerConfig(3)).what(), "Exception: Server config error: node offline");
  server().addFault({{"path", "/api/v1/get"}, {"times", 1}, {"status", 202}});
  // A success status other than 200 gives an empty text here, unlike the settings calls, which
  // throw.
  EXPECT_EQ(loop.run(api().getServerConfig(3)), "");
  EXPECT_EQ(failureOf<http::HttpException>(api().getServerConfig(99999)).statusCode(), 404);
}

TEST_F(ApiServiceTest, ConnectionLogsNeverFailAndReportTheAddressOrUnknown) {
  loop.run(api().logConnect("12", "device-1"));
  auto body = platform::json::decode(lastRequest("/api/v1/log-connect")["body"].get<std::string>());
  EXPECT_EQ(body["ip"], "127.0.0.1");
  // Sent as the text "false", not as a JSON boolean.
  EXPECT_EQ(body["is_auto"], "false");
  EXPECT_EQ(body["server_id"], "12");
  EXPECT_EQ(body["timestamp"].get<std::string>().rfind("2026-01-01T", 0), 0u);
  // The time goes out without the trailing Z that would mark it as UTC.
  EXPECT_FALSE(body["timestamp"].get<std::string>().ends_with("Z"));

  // The address lookup fails, yet the log entry is still sent, with "unknown" in place of the
  // address.
  server().addFault({{"path", "/api/v1/request-ip"}, {"status", 500}});
  loop.run(api().logConnect("12", "device-1"));
  body = platform::json::decode(lastRequest("/api/v1/log-connect")["body"].get<std::string>());
  EXPECT_EQ(body["ip"], "unknown");

  loop.run(api().logDisconnect("12", "device-1", 90999ms));
  body = platform::json::decode(lastRequest("/api/v1/log-disconnect")["body"].get<std::string>());
  // 90999 ms are cut to 90 whole seconds; rounding would give 91.
  EXPECT_EQ(body["duration_seconds"], 90);

  // The pattern covers the connect and the disconnect log alike, and the call below must still
  // complete without an error.
  server().addFault({{"path", "/api/v1/log-*"}, {"drop", true}});
  loop.run(api().logDisconnect("12", "device-1", 1s));  // swallowed
  loop.run(api().registerFcmToken("", "", std::nullopt));  // 422, logged only
}

TEST_F(ApiServiceTest, DeleteAccountAlwaysAnswersWithAnObject) {
  secureStore->seed("auth_token", "not-a-session");
  // Used up by a single request, so the second fault for the same path answers the next call.
  server().addFault({{"path", "/api/v1/user/account/*"}, {"times", 1}, {"status", 403},
                     {"body", R"({"success": false, "message": "Nope"})"}});
  // The backend's own message is kept and the HTTP status is added beside it.
  EXPECT_EQ(loop.run(api().deleteAccount("7")), (Json{{"success", false}, {"statusCode", 403}, {"message", "Nope"}}));
  EXPECT_EQ(headerOf(lastRequest("/api/v1/user/account/7"), "Authorization"), "Bearer not-a-session");
  server().addFault({{"path", "/api/v1/user/account/*"}, {"times", 1}, {"status", 403},
                     {"body", "forbidden"}, {"content_type", "text/plain"}});
  // The body is plain text with no message to read from it, so the fixed text is used.
  EXPECT_EQ(loop.run(api().deleteAccount("7"))["message"], "Failed to delete account");
  // The id is one path segment.
  loop.run(api().deleteAccount("a/../b"));
  // The recorded path still holds "a/../b". Had the dots been resolved as path segments, the
  // request would have gone to "/api/v1/user/account/b", another account.
  EXPECT_EQ(lastRequest("/api/v1/user/account/a/../b")["path"], "/api/v1/user/account/a/../b");
  EXPECT_EQ(requestCount("/api/v1/user/account/a/../b"), 1);

  // The stored token cannot be read, so the call fails before there is a response, and the answer
  // therefore has no statusCode.
  secureStore->failNext(platform::FakeSecureStore::Operation::read, "keyring locked");
  EXPECT_EQ(loop.run(api().deleteAccount("7")),
            (Json{{"success", false}, {"message", "Network error during account deletion"}}));
}

TEST_F(ApiServiceTest, PublicIpAsksTheThreeServicesInOrder) {
  auto first = loop.run(api().getPublicIp());
  EXPECT_EQ(first["isp"], "AS64500 Selvane Dev Network");
  // The answer keeps the field names of the service it came from: countryCode here, country_code
  // from the second service below. IpAddressInfo::fromJson reads either.
  EXPECT_EQ(first["countryCode"], "SG");
  EXPECT_EQ(IpAddressInfo::fromJson(first).ip, "127.0.0.1");
  // No API token and no bearer go to the outside services.
  secureStore->seed("auth_token", "stored-1");
  loop.run(api().getPublicIp());
  EXPECT_FALSE(headerOf(lastRequest("/ip/first/json"), "X-API-Token"));
  EXPECT_FALSE(headerOf(lastRequest("/ip/first/json"), "Authorization"));

  // The first stalls past its 5 s; the second answers with its connection's isp.
  server().addFault({{"path", "/ip/first/json"}, {"stall", true}});
  const auto started = loop.now();
  auto second = loop.run(api().getPublicIp());
  // The second service is asked only once the first has used up its 5 s, so the lookup takes at
  // least that long.
  EXPECT_GE(loop.now() - started, 5s);
  EXPECT_EQ(second["isp"], "Selvane Dev ISP");
  EXPECT_EQ(second["country_code"], "SG");
  // From here on the first fails at once: a stall would cost 5 s of real time
  // per lookup while its socket stays open.
  server().clearFaults();
  server().addFault({{"path", "/ip/first/json"}, {"status", 500}});

  // A successful status is not enough: without an address in `ip` the answer is passed over and
  // the third service is asked.
  server().addFault({{"path", "/ip/second/"}, {"status", 200}, {"body", R"({"ip": null})"}});
  EXPECT_EQ(loop.run(api().getPublicIp())["countryCode"], "SG");  // the third, unchanged
  // The `error` flag makes this answer unusable although it has an address. With all three
  // services ruled out, the lookup fails with its fixed text.
  server().addFault({{"path", "/ip/third/json/"}, {"body", R"({"ip": "1.2.3.4", "error": true})"}});
  EXPECT_STREQ(failureOf<ApiException>(api().getPublicIp()).what(), "Exception: Failed to get IP address");
}

TEST(IpAddressInfoTest, ReadsEachFieldFromItsAlternativesAndRefusesOtherTypes) {
  // Each value sits under its alternative name: `query` for the address, `country_name`,
  // `country_code`, and `as` for the provider.
  auto info = IpAddressInfo::fromJson(Json{{"query", "1.1.1.1"}, {"country_name", "X"}, {"country_code", "XX"},
                                           {"as", "AS1"}, {"timezone", "UTC"}});
  EXPECT_EQ(info.ip, "1.1.1.1");
  EXPECT_EQ(info.country, "X");
  EXPECT_EQ(info.countryCode, "XX");
  EXPECT_EQ(info.isp, "AS1");
  // A missing address becomes "Unknown" and not an error.
  EXPECT_EQ(IpAddressInfo::fromJson(Json::object()).ip, "Unknown");
  EXPECT_EQ(IpAddressInfo::fromJson(info.toJson()), info);
  // A value of the wrong type is refused, not converted to text.
  EXPECT_THROW(IpAddressInfo::fromJson(Json{{"ip", 5}}), platform::json::JsonTypeError);
  EXPECT_THROW(AdMobConfig::fromJson(Json{{"ibi", true}}), platform::json::JsonTypeError);
  // A null counts as absent and reads as an empty string, while the boolean above is refused.
  EXPECT_EQ(AdMobConfig::fromJson(Json{{"iii", nullptr}}).interstitialIos, "");
}

}  // namespace
}  // namespace selvane::app
