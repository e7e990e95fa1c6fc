// The node provisioning client against the devserver over HTTPS.
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/format_exception.h"
#include "devserver/backend.h"
#include "platform/json/json_read.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/timer.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
using Json = nlohmann::ordered_json;

// Runs the ApiClient singleton against a local devserver and checks both ends of a call: what the
// caller receives and the request the server recorded. The client outlives a single test, so each
// test calls initialize() to take up the base URL and the stored token before it sends anything. A
// token comes from the secure store, setAuthToken or the signed-in identity and ends up in the
// Authorization header; a 401 removes the stored one unless it has been replaced since. Where
// input is refused, the tests also check that the server saw no request.
class ApiClientTest : public testing::BackendFixture {
 protected:
  ApiClient& client() { return ApiClient::instance(); }

  // A real session token of the seeded demo account.
  std::string demoToken() {
    http::HttpClientOptions options;
    options.baseUrl = server().httpsUrl();
    options.headers.set("X-API-Token", testing::kApiToken);
    // The login goes through a client of its own, so the ApiClient under test keeps its headers
    // and its token state. For the same reason the API token is set by hand above.
    http::HttpClient login(options);
    auto answer = loop.run(login.post(
        "/api/v1/auth/login", Json{{"email", devserver::Backend::kDemoEmail}, {"password", devserver::demoPassword()}}));
    return answer.body["data"]["token"].get<std::string>();
  }
};

TEST_F(ApiClientTest, GuestsAskTheGuestPathWithTheApiTokenAndNoBearer) {
  loop.run(client().initialize());
  auto data = loop.run(client().getNodeConnection("3"));
  EXPECT_TRUE(data.is_object());
  const auto request = lastRequest("/api/v1/servers/3/guest-connection");
  // The fields below can only be read from an object, so the test stops here if no such request
  // was recorded.
  ASSERT_TRUE(request.is_object());
  EXPECT_TRUE(request["secure"].get<bool>());
  EXPECT_EQ(headerOf(request, "X-API-Token"), testing::kApiToken);
  EXPECT_EQ(headerOf(request, "Accept"), "application/json");
  // headerOf distinguishes an absent header, an empty optional, from one sent with an empty value,
  // "". The second half of this test depends on that difference.
  EXPECT_FALSE(headerOf(request, "Authorization"));

  // Without a configured API token the header still goes, empty (and this
  // devserver, which wants one, refuses it).
  loadConfig(server().httpsUrl(), "");
  EXPECT_EQ(failureOf<http::HttpException>(client().getNodeConnection("3")).statusCode(), 401);
  EXPECT_EQ(headerOf(lastRequest("/api/v1/servers/3/guest-connection"), "X-API-Token"), "");
}

TEST_F(ApiClientTest, SignedInUsersAskTheConnectionPathWithTheirToken) {
  loop.run(client().initialize());
  const std::string token = demoToken();
  loop.run(client().setAuthToken(token));
  // setAuthToken writes to the secure store as well, which is where a later initialize() finds the
  // token.
  EXPECT_EQ(secureStore->contents().at("auth_token"), token);
  auto data = loop.run(client().getNodeConnection("4"));
  EXPECT_TRUE(data.is_object());
  EXPECT_EQ(headerOf(lastRequest("/api/v1/servers/4/connection"), "Authorization"), "Bearer " + token);

  // An identity user's token comes first; a late one leaves the stored token.
  identity->signInAs({.uid = "uid-late"});
  // Seven seconds is longer than the client waits for the identity token, so it falls back to the
  // stored one.
  identity->setTokenLatency(7s);
  loop.run(client().getNodeConnection("4"));
  EXPECT_EQ(headerOf(lastRequest("/api/v1/servers/4/connection"), "Authorization"), "Bearer " + token);
}

TEST_F(ApiClientTest, NodeIdsMustBeDigitsOnlyAndNothingIsAskedOtherwise) {
  loop.run(client().initialize());
  // "7 " and "7\n" would pass a check that trims or ignores a final line break, "٣" is a digit
  // outside 0 to 9, and "1/2" would add a segment to the request path.
  for (const char* id : {"", "12a", "-5", "7 ", "7\n", "٣", "1/2"}) {
    SCOPED_TRACE(id);
    EXPECT_STREQ(failureOf<FormatException>(client().getNodeConnection(id)).what(), "FormatException: Invalid node ID.");
  }
  // The id is checked before anything is sent, so even the requests for refused ids leave no
  // trace.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ApiClientTest, NodeOperationsRequireHttps) {
  // The plain HTTP address is configured before initialize(), which is what takes it up.
  loadConfig(server().httpUrl(), testing::kApiToken);
  loop.run(client().initialize());
  // A token is set so that its absence cannot be the reason why nothing is sent.
  loop.run(client().setAuthToken("some-token"));
  EXPECT_STREQ(failureOf<BadStateError>(client().getNodeConnection("3")).what(),
               "Bad state: Node provisioning requires HTTPS.");
  // Unlike the connection call above, which fails, the report completes quietly without sending.
  loop.run(client().reportAdaptiveStatus({"3", "device-1", "vless", std::nullopt}));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ApiClientTest, AdaptiveStatusGoesOnlyWithATokenAndCarriesItsTransitionOnlyWhenGiven) {
  loop.run(client().initialize());
  loop.run(client().reportAdaptiveStatus({"3", "device-1", "vless", std::nullopt}));  // no token: nothing
  EXPECT_TRUE(server().requests().empty());

  loop.run(client().setAuthToken(demoToken()));
  loop.run(client().reportAdaptiveStatus({"3", "device-1", "vless", std::nullopt}));
  auto body = platform::json::decode(lastRequest("/api/v1/servers/3/adaptive-status")["body"].get<std::string>());
  // The whole object is compared, so without a transition the key must be absent, not present as
  // null.
  EXPECT_EQ(body, (Json{{"device_id", "device-1"}, {"active_protocol", "vless"}}));
  loop.run(client().reportAdaptiveStatus({"3", "device-1", "hysteria2", Json{{"time", "t"}, {"to", "hysteria2"}}}));
  body = platform::json::decode(lastRequest("/api/v1/servers/3/adaptive-status")["body"].get<std::string>());
  EXPECT_EQ(body["transition"]["to"], "hysteria2");
  // A failed report reaches the caller.
  server().addFault({{"path", "/api/v1/servers/3/adaptive-status"}, {"status", 500}});
  failureOf<http::HttpException>(client().reportAdaptiveStatus({"3", "d", "vless", std::nullopt}));
}

TEST_F(ApiClientTest, A401ForgetsTheStoredTokenAndNoBearerIsEverEmpty) {
  // The store is filled before initialize(), which reads the token from it.
  secureStore->seed("auth_token", "expired-session");
  loop.run(client().initialize());
  EXPECT_EQ(client().token(), "expired-session");
  selvane::testing::LogCapture logs;
  auto failure = failureOf<http::HttpException>(client().get("/api/v1/servers/3/connection"));
  EXPECT_EQ(failure.statusCode(), 401);
  EXPECT_FALSE(client().token());
  EXPECT_FALSE(secureStore->contents().contains("auth_token"));
  // The header kept in the underlying client has to go too, or the next request would still carry
  // the expired token.
  EXPECT_FALSE(client().client().headers().contains("Authorization"));
  EXPECT_FALSE(logs.contains("expired-session"));
  // The request headers are logged, with the bearer value masked.
  EXPECT_TRUE(logs.contains("Authorization: ***"));

  // A stored empty token is none; a late identity token gives no "Bearer " alone.
  secureStore->seed("auth_token", "");
  loop.run(client().initialize());
  EXPECT_FALSE(client().token());
  identity->signInAs({.uid = "uid-late"});
  identity->setTokenLatency(7s);
  loop.run(client().get("/api/v1/ping"));
  EXPECT_FALSE(headerOf(lastRequest("/api/v1/ping"), "Authorization"));
}

TEST_F(ApiClientTest, AStale401AfterANewSignInLeavesTheNewTokenInPlace) {
  secureStore->seed("auth_token", "expired-session");
  loop.run(client().initialize());
  // The answer is held back for 1500 ms and the new token is set at about 500 ms, so the 401 for
  // the old token arrives roughly a second after the new sign-in.
  server().addFault({{"path", "/api/v1/servers/3/connection"}, {"delay_ms", 1500}});
  auto stale = client().get("/api/v1/servers/3/connection");
  loop.run(async::delay(500ms));  // the request has gone out with the old token
  loop.run(client().setAuthToken(std::string("fresh-session")));
  EXPECT_EQ(failureOf<http::HttpException>(stale).statusCode(), 401);
  // A 401 only speaks for the token its request carried. Clearing whatever is current would sign
  // out a user who has just signed in.
  EXPECT_EQ(client().token(), "fresh-session");
  EXPECT_EQ(secureStore->contents().at("auth_token"), "fresh-session");
  EXPECT_EQ(client().client().headers().get("Authorization"), "Bearer fresh-session");
}

TEST_F(ApiClientTest, InitializeTakesTheActiveUrlElseTheStoredOneElseThePrimary) {
  loop.run(client().initialize());
  EXPECT_EQ(client().baseUrl(), server().httpsUrl());
  // setBaseUrl also stores the address as a preference, and the next initialize() prefers it to
  // the primary one.
  loop.run(client().setBaseUrl("https://stored.example.test"));
  EXPECT_EQ(platform::Preferences::instance().getString(ApiClient::kBaseUrlPreference), "https://stored.example.test");
  loop.run(client().initialize());
  EXPECT_EQ(client().baseUrl(), "https://stored.example.test");
  // The active address outranks the stored one, and its trailing slash is removed before use.
  AppConfig::setActiveBaseUrl(server().httpsUrl() + "/");
  loop.run(client().initialize());
  EXPECT_EQ(client().baseUrl(), server().httpsUrl());
}

// A stored URL meets the acceptance rule of probed ones: a refused one is
// neither used nor stored.
TEST_F(ApiClientTest, AStoredBaseUrlThatIsRefusedIsNotUsedNorPersisted) {
  loop.run(client().initialize());
  // Plain HTTP to another host, a scheme other than HTTP, and an address with no scheme at all.
  for (const char* refused : {"http://stored.example.test", "ftp://stored.example.test", "stored.example.test"}) {
    SCOPED_TRACE(refused);
    // Written straight into the preferences, past the check in setBaseUrl, so that initialize()
    // meets a refused value in storage.
    loop.run(platform::Preferences::instance().setString(ApiClient::kBaseUrlPreference, refused));
    loop.run(client().initialize());
    EXPECT_EQ(client().baseUrl(), server().httpsUrl());
    // Removed first, so that a value found at the end could only have been stored by setBaseUrl.
    loop.run(platform::Preferences::instance().remove(ApiClient::kBaseUrlPreference));
    loop.run(client().setBaseUrl(refused));
    EXPECT_EQ(client().baseUrl(), server().httpsUrl());
    EXPECT_FALSE(platform::Preferences::instance().getString(ApiClient::kBaseUrlPreference).has_value());
  }
}

}  // namespace
}  // namespace selvane::app
