// The ads service on a scripted SDK and the virtual clock: settings and unit
// ids through their caches, the switches, the quiet time, the cool-down, the
// app-open frequency, one preload timer, and ads on screen that only their own
// dismissal ends.
#include <gtest/gtest.h>

#include "app/core/services/ad_mob_service.h"
#include "app/core/services/api_cache_service.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Puts the ads service on a fake SDK, two scripted replies and a virtual clock, so that timing
// rules can be tried to the millisecond. A test sets the replies, calls start(), moves the clock,
// asks for an ad and looks at what the SDK loaded or showed. Replies also pass through a cache, so
// a changed reply has no effect until the entry expires or is cleared. Small clock steps after a
// call let follow-up work such as disposal and reloading finish.
class AdMobServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Storage is pointed at this test's folder before the shared preferences are dropped, so
    // values from an earlier test do not carry over.
    platform::DataFolder::use(dir.path());
    platform::Preferences::resetInstance();
    AdMobService::Dependencies deps;
    deps.sdk = &sdk;
    deps.adSettings = [this] {
      ++settingsCalls;
      // With settings unset the request fails as if offline; that is the starting state of every
      // test here until it assigns a reply.
      if (!settings) return async::makeErrorFuture<Json>(std::make_exception_ptr(std::runtime_error("offline")));
      return async::makeReadyFuture(*settings);
    };
    deps.adIds = [this] {
      ++idCalls;
      if (!ids) return async::makeErrorFuture<AdMobConfig>(std::make_exception_ptr(std::runtime_error("offline")));
      return async::makeReadyFuture(*ids);
    };
    // The dependencies hold a pointer to sdk and lambdas over this fixture, so the service must
    // not outlive either.
    service = std::make_unique<AdMobService>(deps);
  }
  void TearDown() override {
    // The service goes first; the loop then gets up to a minute of virtual time to finish what it
    // left queued, while the members that work may use still exist.
    service.reset();
    loop.runUntilIdle(1min);
    platform::Preferences::resetInstance();
  }

  // Initialises and lets the background part finish.
  void start() {
    // The extra millisecond after this counts in the timing tests: when start() returns, 1 ms has
    // already passed since initialisation.
    loop.run(service->initialize());
    loop.advance(1ms);
  }
  // Settings with no quiet time and no cool-down, so one rule can be tried alone.
  static Json openSettings() {
    return Json{{"initial_delay_seconds", 0}, {"cooldown_seconds", 0}, {"app_open_ad_frequency_hours", 1}};
  }
  // Needed after changing settings in a test: within the cache's lifetime a refresh would go on
  // serving the old reply.
  void clearSettingsCache() { loop.run(ApiCacheService::instance().clearCache(AdMobService::kSettingsCacheKey)); }

  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  platform::FakeMobileAds sdk;
  std::optional<Json> settings;
  std::optional<AdMobConfig> ids;
  // Counts requests, failed ones included. A refresh that leaves it unchanged was answered without
  // asking for new settings.
  int settingsCalls = 0;
  int idCalls = 0;
  std::unique_ptr<AdMobService> service;
};

TEST_F(AdMobServiceTest, WithoutSettingsOrIdsEverythingIsOnWithTheSampleUnits) {
  start();
  EXPECT_EQ(service->settings(), AdMobService::Settings{});
  EXPECT_EQ(service->bannerAdUnitId(), AdMobService::kSampleBanner);
  EXPECT_EQ(service->appOpenAdUnitId(), AdMobService::kSampleAppOpen);
  // Comparing the whole list also proves that just one load was made.
  EXPECT_EQ(sdk.appOpenLoads, (std::vector<std::string>{AdMobService::kSampleAppOpen}));
  EXPECT_EQ(sdk.interstitialLoads, (std::vector<std::string>{AdMobService::kSampleInterstitial}));
  EXPECT_TRUE(service->isAppOpenAdLoaded());
  EXPECT_TRUE(service->isPreloading());
}

TEST_F(AdMobServiceTest, IdsComeFromTheReplyAndAnEmptyOneOrABadCacheGivesSamples) {
  AdMobConfig config;
  config.bannerIos = "";
  config.interstitialIos = "unit/interstitial";
  config.nativeIos = "unit/native";
  config.appOpenIos = "unit/app-open";
  ids = config;
  start();
  EXPECT_EQ(service->bannerAdUnitId(), AdMobService::kSampleBanner);
  EXPECT_EQ(service->interstitialAdUnitId(), "unit/interstitial");
  EXPECT_EQ(sdk.appOpenLoads.back(), "unit/app-open");

  // The number 7 where a text belongs spoils the whole cached entry: its valid native id is not
  // used either. The reply still offers unit ids, yet samples come back, so a bad entry does not
  // lead to the reply's ids being used.
  loop.run(ApiCacheService::instance().cacheResponse(AdMobService::kIdsCacheKey,
                                                     Json{{"banner_ios", 7}, {"native_ios", "unit/native"}}));
  loop.run(service->initialize());
  loop.advance(1ms);
  EXPECT_EQ(service->nativeAdUnitId(), AdMobService::kSampleNative);
  EXPECT_EQ(service->interstitialAdUnitId(), AdMobService::kSampleInterstitial);
}

TEST_F(AdMobServiceTest, AWrongTypeStopsTheReadingWhereItStands) {
  // Values are applied in order until the text "2" is met. The three switches before it stay off,
  // while the frequency and everything after it keep their defaults: 300 and 180 seconds, not 10
  // and 20.
  settings = Json{{"ads_enabled", true},
                  {"banner_ads_enabled", false},
                  {"interstitial_ads_enabled", false},
                  {"native_ads_enabled", false},
                  {"app_open_ads_enabled", true},
                  {"app_open_ad_frequency_hours", "2"},
                  {"initial_delay_seconds", 10},
                  {"cooldown_seconds", 20}};
  start();
  const auto& s = service->settings();
  EXPECT_FALSE(s.bannerAdsEnabled);
  EXPECT_FALSE(s.interstitialAdsEnabled);
  EXPECT_FALSE(s.nativeAdsEnabled);
  EXPECT_EQ(s.appOpenAdFrequencyHours, 1);
  EXPECT_EQ(s.initialDelaySeconds, 300);
  EXPECT_EQ(s.cooldownSeconds, 180);
  EXPECT_EQ(service->createBannerAd({}, {}), nullptr);
  EXPECT_EQ(service->createNativeAd({}, {}), nullptr);
}

TEST_F(AdMobServiceTest, AdsSwitchedOffDisposeTheKeptAdsAndStopEveryShow) {
  start();
  // One app-open ad and one interstitial have been preloaded, so the disposal loop below has
  // something to check.
  ASSERT_EQ(sdk.ads.size(), 2u);
  settings = Json{{"ads_enabled", false}};
  clearSettingsCache();
  loop.run(service->refreshAdSettings());
  for (const auto& ad : sdk.ads) EXPECT_TRUE(ad->isDisposed());
  EXPECT_FALSE(service->isAppOpenAdLoaded());
  EXPECT_EQ(service->createBannerAd({}, {}), nullptr);
  // An hour is well past the default quiet time of 300 s and cool-down of 180 s, so only the
  // switch can be holding the ads back.
  loop.advance(1h);
  service->showAppOpenAd();
  service->showConnectionInterstitialAd();
  EXPECT_TRUE(sdk.shown().empty());
}

TEST_F(AdMobServiceTest, TheQuietTimeAfterInitialisationHoldsForWholeSeconds) {
  start();  // initialised 1 ms ago
  // 1 ms from start() plus 299 s and 998 ms makes 299.999 s, which counts as 299 whole seconds and
  // is too early. The next millisecond reaches 300.
  loop.advance(299s);
  loop.advance(998ms);
  service->showAppOpenAd();
  EXPECT_TRUE(sdk.shown().empty());
  loop.advance(1ms);
  service->showAppOpenAd();
  EXPECT_EQ(sdk.shown().size(), 1u);
  EXPECT_TRUE(service->isShowingAppOpenAd());
}

TEST_F(AdMobServiceTest, TheAppOpenFrequencyCountsWholeHours) {
  settings = openSettings();
  start();
  service->showAppOpenAd();
  ASSERT_EQ(sdk.shown().size(), 1u);
  sdk.shown()[0]->dismiss();
  loop.advance(1ms);
  EXPECT_TRUE(service->isAppOpenAdLoaded());  // a new one loaded after the dismissal
  // With the 1 ms above this makes 59 min 59 s since the ad was shown, which is zero whole hours
  // against a frequency of one. One more second completes the hour.
  loop.advance(59min + 59s - 1ms);
  service->showAppOpenAd();
  EXPECT_EQ(sdk.shown().size(), 1u);
  loop.advance(1s);
  service->showAppOpenAd();
  EXPECT_EQ(sdk.shown().size(), 2u);
}

TEST_F(AdMobServiceTest, AConnectionInterstitialStartsTheCoolDownButIgnoresIt) {
  settings = Json{{"initial_delay_seconds", 0}, {"cooldown_seconds", 180}};
  start();
  // Raises the counter first, so that the zero below shows a reset and not just the initial value.
  service->incrementActionCounter();
  service->showConnectionInterstitialAd();
  EXPECT_EQ(service->actionCounter(), 0);
  ASSERT_EQ(sdk.shown().size(), 1u);
  // At 179 s the app-open ad is still held back by the interstitial's cool-down; at 180 s it may
  // show.
  loop.advance(179s);
  service->showAppOpenAd();
  EXPECT_EQ(sdk.shown().size(), 1u);
  loop.advance(1s);
  service->showAppOpenAd();
  ASSERT_EQ(sdk.shown().size(), 2u);
  // Right after an app-open ad, an interstitial still shows (once one is loaded).
  sdk.shown()[0]->dismiss();
  // Lets a replacement interstitial load. Only 1 ms has passed since the app-open ad, far less
  // than 180 s, yet the interstitial shows.
  loop.advance(1ms);
  service->showConnectionInterstitialAd();
  EXPECT_EQ(sdk.shown().size(), 3u);
}

TEST_F(AdMobServiceTest, NoInterstitialLoadedStartsALoadInstead) {
  sdk.fillInterstitial = false;
  start();
  // Taken after start(), which has already tried a load, so that only the load caused by the show
  // request is counted.
  const auto loads = sdk.interstitialLoads.size();
  service->showConnectionInterstitialAd();
  EXPECT_EQ(sdk.interstitialLoads.size(), loads + 1);
  EXPECT_TRUE(sdk.shown().empty());
}

TEST_F(AdMobServiceTest, AnAdOnScreenOutlivesARefreshAndEndsWithItsOwnDismissal) {
  settings = openSettings();
  start();
  service->showAppOpenAd();
  auto onScreen = sdk.shown().at(0);
  settings = Json{{"ads_enabled", false}};
  clearSettingsCache();
  loop.run(service->refreshAdSettings());
  // The refresh switches ads off and disposes ads that are merely kept, but the one being shown is
  // left alone until it is dismissed.
  EXPECT_FALSE(onScreen->isDisposed());
  EXPECT_TRUE(service->isShowingAppOpenAd());
  onScreen->dismiss();
  loop.advance(1ms);
  EXPECT_TRUE(onScreen->isDisposed());
  EXPECT_FALSE(service->isShowingAppOpenAd());
}

TEST_F(AdMobServiceTest, AnAdThatFailsToShowIsDisposedAndReplaced) {
  settings = openSettings();
  start();
  service->showConnectionInterstitialAd();
  auto ad = sdk.shown().at(0);
  // Counted before the failure is reported, so the difference of one is the replacement's load.
  const auto loads = sdk.interstitialLoads.size();
  ad->failToShow("no window");
  loop.advance(1ms);
  EXPECT_TRUE(ad->isDisposed());
  EXPECT_EQ(sdk.interstitialLoads.size(), loads + 1);
  EXPECT_TRUE(service->isInterstitialAdLoaded());
}

TEST_F(AdMobServiceTest, TheSettingsCacheServesUpTo900Seconds) {
  settings = Json{{"cooldown_seconds", 60}};
  start();
  EXPECT_EQ(settingsCalls, 1);
  settings = Json{{"cooldown_seconds", 90}};
  // Both subtracted milliseconds matter: start() used one, so the entry is 899.999 s old here and
  // is still served. A second later, at 900.999 s, the new value 90 is fetched.
  loop.advance(900s - 1ms - 1ms);
  loop.run(service->refreshAdSettings());
  EXPECT_EQ(settingsCalls, 1);
  EXPECT_EQ(service->settings().cooldownSeconds, 60);
  loop.advance(1s);
  loop.run(service->refreshAdSettings());
  EXPECT_EQ(settingsCalls, 2);
  EXPECT_EQ(service->settings().cooldownSeconds, 90);
}

TEST_F(AdMobServiceTest, ResumesInARowLeaveOnePreloadTimer) {
  // With no ad ever delivered, the preload timer still has an interstitial to ask for when it
  // fires.
  sdk.fillInterstitial = false;
  start();
  for (int i = 0; i < 3; ++i) {
    loop.run(service->refreshAdSettings());
    loop.advance(1ms);
  }
  const auto before = sdk.interstitialLoads.size();
  // If each refresh had left its own timer running, these 30 s would bring several loads instead
  // of one.
  loop.advance(30s);
  EXPECT_EQ(sdk.interstitialLoads.size(), before + 1);
}

}  // namespace
}  // namespace selvane::app
