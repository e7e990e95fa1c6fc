// Choosing the API base URL by probing the pool, and the response cache.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "app/core/services/api_cache_service.h"
#include "app/core/services/api_domain_service.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/support/log_capture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Checks how one base URL is chosen from a pool of three, using two local dev servers and closed
// ports, and where the result lands: the domain service, AppConfig, the secure store and the API
// clients. A test fills the pool first, then runs restoreLastDomain() or probeAndSelect() on the
// fixture's loop, with server faults deciding who wins. The second server lives for the whole
// suite, so its state is cleared before each test. The later suites check which URLs AppConfig
// accepts and how long a cached response in Preferences stays readable.
class ApiDomainServiceTest : public testing::BackendFixture {
 protected:
  // Hides the static function of the same name in the base fixture, so the base set-up has to be
  // called by hand here.
  static void SetUpTestSuite() {
    BackendFixture::SetUpTestSuite();
    devserver::testing::DevServerOptions options;
    options.apiToken = testing::kApiToken;
    second_ = new devserver::testing::DevServerProcess(options);
  }
  // Undoes the set-up in reverse order. The pointer is nulled so that a repeated run of the suite
  // does not start with a dangling one.
  static void TearDownTestSuite() {
    delete second_;
    second_ = nullptr;
    BackendFixture::TearDownTestSuite();
  }
  void SetUp() override {
    BackendFixture::SetUp();
    second_->clearFaults();
    second_->clearRequests();
  }

  // Pool: primary (this fixture's devserver), backup 1 (the second devserver), backup 2.
  void pool(const std::string& primary, const std::string& backup1, const std::string& backup2) {
    // Works on a copy of the current settings, so only the two backups change; loadConfig() then
    // supplies the primary and the token.
    auto settings = AppConfig::settings();
    settings.backupApiBaseUrl1 = backup1;
    settings.backupApiBaseUrl2 = backup2;
    AppConfig::overrideSettings(settings);
    loadConfig(primary, testing::kApiToken);
  }
  // Yields a URL whose connection is refused: listening on port 0 lets the system pick a free
  // port, and closing the socket leaves nobody behind it. The port must be read before close(),
  // because a QTcpServer that is not listening reports 0.
  static std::string refusedUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return "https://127.0.0.1:" + std::to_string(port);
  }
  ApiDomainService& domains() { return ApiDomainService::instance(); }

  static inline devserver::testing::DevServerProcess* second_ = nullptr;
};

TEST_F(ApiDomainServiceTest, TheFastestAnsweringCandidateIsAppliedPersistedAndSwitchedTo) {
  // The primary comes first in the pool but answers 400 ms late, so a choice by list order instead
  // of speed would fail this test.
  server().addFault({{"path", "/api/v1/ping"}, {"delay_ms", 400}});
  const std::string fast = second_->httpsUrl();
  pool(server().httpsUrl(), fast, refusedUrl());
  ApiService::instance().initialize();
  loop.run(ApiClient::instance().initialize());

  loop.run(domains().probeAndSelect());
  EXPECT_EQ(domains().activeDomain(), fast);
  EXPECT_EQ(AppConfig::activeBaseUrl(), fast);
  EXPECT_EQ(secureStore->contents().at(ApiDomainService::kActiveDomainKey), fast);
  EXPECT_EQ(ApiClient::instance().baseUrl(), fast);
  EXPECT_EQ(ApiService::instance().client().baseUrl(), fast);
  // The probe carried the token and asked the probe path.
  Json probe;
  // Keeps the last recorded request. If none arrived, probe stays null and the checks below fail
  // instead of crashing, since operator[] turns a null value into an object.
  for (const auto& r : second_->requests()) probe = r;
  EXPECT_EQ(probe["path"], "/api/v1/ping");
  EXPECT_EQ(headerOf(probe, "X-API-Token"), testing::kApiToken);
  EXPECT_EQ(headerOf(probe, "Accept"), "application/json");
  EXPECT_FALSE(domains().isProbing());
}

TEST_F(ApiDomainServiceTest, WhenNothingAnswersTheRestoredUrlStaysAndNothingIsWritten) {
  // This URL is in none of the three pool slots, so seeing it as active shows that it came from
  // the store.
  secureStore->seed(ApiDomainService::kActiveDomainKey, "https://127.0.0.1:1");
  pool(refusedUrl(), refusedUrl(), refusedUrl());
  loop.run(domains().restoreLastDomain());
  EXPECT_EQ(AppConfig::activeBaseUrl(), "https://127.0.0.1:1");
  // Drops the calls made by the restore, so the empty list at the end speaks for the probing pass
  // alone.
  secureStore->clearCalls();
  selvane::testing::LogCapture logs;
  loop.run(domains().probeAndSelect());
  EXPECT_TRUE(logs.contains("⚠️ All API domains unreachable, keeping https://127.0.0.1:1")) << logs.text();
  EXPECT_EQ(AppConfig::activeBaseUrl(), "https://127.0.0.1:1");
  EXPECT_TRUE(secureStore->calls().empty());
}

TEST_F(ApiDomainServiceTest, ARefusedRestoredUrlIsRecordedAndProbedButNeverUsed) {
  // AppConfig refuses the ftp scheme, which makes the two disagree after the restore: the domain
  // service holds the URL while AppConfig has no active one.
  secureStore->seed(ApiDomainService::kActiveDomainKey, "ftp://127.0.0.1:21");
  pool(server().httpsUrl(), server().httpsUrl(), server().httpsUrl());
  loop.run(domains().restoreLastDomain());
  EXPECT_EQ(domains().activeDomain(), "ftp://127.0.0.1:21");
  EXPECT_FALSE(AppConfig::activeBaseUrl());
  loop.run(domains().probeAndSelect());
  EXPECT_EQ(domains().activeDomain(), server().httpsUrl());
  EXPECT_EQ(secureStore->contents().at(ApiDomainService::kActiveDomainKey), server().httpsUrl());

  // A refused URL that answers fastest is recorded but neither persisted nor handed on.
  loop.run(ApiClient::instance().initialize());
  // The new instance has forgotten the earlier winner, but the store and the client still hold it;
  // the last two checks rely on that.
  ApiDomainService::resetInstance();
  pool("http://0.0.0.0:" + std::to_string(server().httpPort()), refusedUrl(), refusedUrl());
  server().clearRequests();
  loop.run(domains().probeAndSelect());
  EXPECT_EQ(domains().activeDomain(), "http://0.0.0.0:" + std::to_string(server().httpPort()));
  // The token is left out when the probed URL is refused; the https probe in the first test did
  // carry it.
  EXPECT_FALSE(headerOf(lastRequest("/api/v1/ping"), "X-API-Token"));
  EXPECT_EQ(secureStore->contents().at(ApiDomainService::kActiveDomainKey), server().httpsUrl());
  EXPECT_EQ(ApiClient::instance().baseUrl(), server().httpsUrl());
}

TEST_F(ApiDomainServiceTest, ProbeOutcomesByStatus) {
  struct Case {
    Json fault;
    bool counts;
  };
  // An empty 204 and a redirect count as an answer, while 304, 404 and 500 do not: being reachable
  // is not enough to win.
  const std::vector<Case> cases = {
      {{{"status", 204}, {"body", ""}}, true},
      {{{"status", 302}, {"location", "/api/v1/get-notification-settings"}, {"times", 1}}, true},
      {{{"status", 304}, {"body", ""}}, false},
      {{{"status", 404}}, false},
      {{{"status", 500}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    server().clearFaults();
    secureStore->clearCalls();
    // Both singletons outlive a row. Without the resets, the domain chosen in the 204 row would
    // still be set in the 304 row, which expects none. pool() has to follow, as it fills the
    // configuration again.
    ApiDomainService::resetInstance();
    AppConfig::resetForTesting();
    pool(server().httpsUrl(), server().httpsUrl(), server().httpsUrl());
    Json fault = c.fault;
    fault["path"] = "/api/v1/ping";
    server().addFault(fault);
    loop.run(domains().probeAndSelect());
    EXPECT_EQ(domains().activeDomain().has_value(), c.counts);
  }
}

TEST_F(ApiDomainServiceTest, AWinnerThatIsAlreadyActiveOnlyWritesTheStoreAndASecondPassReturnsAtOnce) {
  pool(server().httpsUrl(), server().httpsUrl(), server().httpsUrl());
  AppConfig::setActiveBaseUrl(server().httpsUrl());
  // The delay keeps the first pass in flight while the second one is requested.
  server().addFault({{"path", "/api/v1/ping"}, {"delay_ms", 200}});
  auto first = domains().probeAndSelect();
  // This call finds a pass under way and completes without waiting for it, which is why
  // isProbing() is still true afterwards. The first future must be run to its end before the store
  // is checked.
  auto second = domains().probeAndSelect();
  EXPECT_TRUE(loop.runUntil([&] { return second.isCompleted(); }, 1ms));
  EXPECT_TRUE(domains().isProbing());
  loop.run(first);
  EXPECT_EQ(secureStore->contents().at(ApiDomainService::kActiveDomainKey), server().httpsUrl());
  EXPECT_FALSE(ApiClient::instance().baseUrl());  // not switched
  EXPECT_FALSE(platform::Preferences::instance().containsKey(ApiClient::kBaseUrlPreference));
}

TEST_F(ApiDomainServiceTest, ARestoreFailureIsOnlyLogged) {
  // The injected text has to turn up in the warning, while the restore itself completes normally
  // for its caller.
  secureStore->failNext(platform::FakeSecureStore::Operation::read, "keyring locked");
  selvane::testing::LogCapture logs;
  loop.run(domains().restoreLastDomain());
  EXPECT_TRUE(logs.contains("⚠️ Failed to restore API domain: keyring locked")) << logs.text();
  EXPECT_FALSE(domains().activeDomain());
}

TEST(AppConfigTest, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> stored;
  };
  // Surrounding white space and one trailing slash are removed, so "//" at the end becomes "/".
  // The host is compared as a whole: 127.0.0.1.example.test starts like a loopback address but is
  // refused over http.
  const std::vector<Case> cases = {
      {"  https://api.example.test/ \n", "https://api.example.test"},
      {"https://api.example.test//", "https://api.example.test/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://example.test", std::nullopt},
      {"http://127.0.0.1.example.test", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"api.example.test", std::nullopt},
      {"https://", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A refused URL leaves the previous one active, so without this reset the nullopt rows would
    // see the value of an earlier row.
    AppConfig::resetForTesting();
    AppConfig::setActiveBaseUrl(c.url);
    EXPECT_EQ(AppConfig::activeBaseUrl(), c.stored);
  }
  // A refused URL leaves the active one as it was.
  AppConfig::setActiveBaseUrl("https://kept.example.test");
  AppConfig::setActiveBaseUrl("http://example.test");
  EXPECT_EQ(AppConfig::activeBaseUrl(), "https://kept.example.test");
  AppConfig::resetForTesting();
}

class ApiCacheServiceTest : public testing::BackendFixture {};

TEST_F(ApiCacheServiceTest, AnEntryIsValidUpToItsMaximumAgeAndRemovedAfter) {
  auto& cache = ApiCacheService::instance();
  loop.run(cache.cacheResponse("admob_ad_ids", Json{{"ibi", "x"}}));
  auto& preferences = platform::Preferences::instance();
  EXPECT_EQ(preferences.getString("api_cache_admob_ad_ids"), R"({"ibi":"x"})");
  // 600000 ms is exactly the 600 s limit, and an age equal to the limit is still valid. One
  // millisecond more makes the entry too old, and the read that notices this also removes both the
  // value and its timestamp.
  loop.advance(600000ms);
  EXPECT_EQ(loop.run(cache.getCachedResponse("admob_ad_ids", 600s)), (Json{{"ibi", "x"}}));
  loop.advance(1ms);
  EXPECT_FALSE(loop.run(cache.getCachedResponse("admob_ad_ids", 600s)));
  EXPECT_FALSE(preferences.containsKey("api_cache_admob_ad_ids"));
  EXPECT_FALSE(preferences.containsKey("api_cache_admob_ad_ids_timestamp"));

  // Unreadable entries read as nothing.
  loop.run(preferences.setString("api_cache_k", "[1]"));
  // The timestamp is current, so "[1]" is turned down for not being an object and not for its age.
  loop.run(preferences.setInt("api_cache_k_timestamp", platform::DateTime::now().millisecondsSinceEpoch()));
  EXPECT_FALSE(loop.run(cache.getCachedResponse("k", 1s)));
  loop.run(preferences.setString("api_cache_k", "{not json"));
  EXPECT_FALSE(loop.run(cache.getCachedResponse("k", 1s)));
  // Puts text where a number is expected; the read must give nothing instead of throwing.
  loop.run(preferences.setString("api_cache_k_timestamp", "yesterday"));
  EXPECT_FALSE(loop.run(cache.getCachedResponse("k", 1s)));
  loop.run(cache.clearCache("k"));
  EXPECT_FALSE(preferences.containsKey("api_cache_k"));
}

}  // namespace
}  // namespace selvane::app
