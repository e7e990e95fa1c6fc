// The drawer's native ad card: shown between the page rows and the divider
// only once an ad has loaded; no card and no gap when nothing fills (this
// desktop's ad network) or when ads are switched off; a tap hands the ad to
// the network; the shell disposes its ad when it goes.
#include <cstdlib>

#include "app/core/services/ad_mob_service.h"
#include "app/features/home/home_screen.h"
#include "platform/ads/mobile_ads.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"

namespace selvane::app {
namespace {

using testing::ShellTest;
using Json = nlohmann::ordered_json;

class DrawerAdTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
    auto sdk = std::make_unique<platform::FakeMobileAds>();
    fake = sdk.get();
    platform::MobileAds::overrideInstance(std::move(sdk));
    AdMobService::resetInstance();
  }
  void TearDown() override {
    ShellTest::TearDown();
    AdMobService::resetInstance();
    platform::MobileAds::overrideInstance(nullptr);
  }

  // The backend's ad settings switch every ad off.
  void switchAdsOff() {
    AdMobService::Dependencies deps;
    deps.adSettings = [] { return async::makeReadyFuture(Json{{"ads_enabled", false}}); };
    deps.adIds = [] { return async::makeReadyFuture(AdMobConfig{}); };
    deps.cached = [](std::string, std::chrono::milliseconds) {
      return async::makeReadyFuture(std::optional<Json>());
    };
    deps.cache = [](std::string, Json) { return async::makeReadyFuture(); };
    AdMobService::setInstance(std::make_unique<AdMobService>(deps));
    ui::Tester scratch;
    scratch.scheduler().run(AdMobService::instance().refreshAdSettings());
    ASSERT_FALSE(AdMobService::instance().settings().adsEnabled);
  }

  // The room between the drawer's last page row and its "Share App" row.
  double roomBelowPages() {
    tapButton("Menu");
    const auto settings = buttons("Settings");
    const auto share = buttons("Share App");
    EXPECT_FALSE(settings.empty());
    EXPECT_EQ(share.size(), 1u);
    if (settings.empty() || share.empty()) return -1;
    return share[0].rect.top() - settings.back().rect.bottom();
  }

  // The home page asks for no ad of its own: every native ad made is the drawer's.
  std::vector<state::Override> overrides() override {
    std::vector<state::Override> list = ShellTest::overrides();
    list.push_back(homeServicesProvider.overrideWithValue(HomeServices{}));
    return list;
  }

  std::vector<ui::SemanticsNode> adCards() { return buttons("Ad: Aurora Notes"); }

  platform::FakeMobileAds* fake = nullptr;
};

TEST_F(DrawerAdTest, ALoadedAdStandsBetweenThePagesAndTheDividerAndOpensOnATap) {
  fake->fillViews = false;
  startOn(kNarrowWindow, "/home");
  const double bare = roomBelowPages();
  EXPECT_TRUE(adCards().empty()) << "nothing filled: no card";
  ASSERT_EQ(fake->nativeViews.size(), 1u);
  EXPECT_TRUE(fake->nativeViews[0].expired()) << "a failed ad is disposed and dropped";

  fake->fillViews = true;
  startOn(kNarrowWindow, "/home");
  const double withAd = roomBelowPages();
  ASSERT_EQ(adCards().size(), 1u);
  EXPECT_DOUBLE_EQ(adCards()[0].rect.height(), 80);
  EXPECT_DOUBLE_EQ(withAd - bare, 80 + 16) << "the card and its margins, nothing more";
  EXPECT_FALSE(tester->findByText("Notes that follow you from phone to desktop.").empty());
  EXPECT_FALSE(tester->findByText("Install").empty());
  if (const char* dir = std::getenv("SELVANE_SCREENS_DIR")) tester->savePng(std::string(dir) + "/drawer_ad.png");
  tester->tap(adCards()[0].rect.center());
  tester->settle();
  EXPECT_EQ(fake->viewsOpened(), 1);
}

TEST_F(DrawerAdTest, AdsSwitchedOffAskForNoAdAndLeaveNoGap) {
  fake->fillViews = false;
  startOn(kNarrowWindow, "/home");
  const double bare = roomBelowPages();
  stop();  // one loop at a time

  switchAdsOff();
  fake->fillViews = true;
  fake->nativeViews.clear();
  startOn(kNarrowWindow, "/home");
  EXPECT_EQ(roomBelowPages(), bare);
  EXPECT_TRUE(adCards().empty());
  EXPECT_TRUE(fake->nativeViews.empty()) << "no native ad is even made";
}

TEST_F(DrawerAdTest, TheShellDisposesItsAdWhenItGoes) {
  startOn(kNarrowWindow, "/home");
  ASSERT_EQ(fake->nativeViews.size(), 1u);
  auto ad = fake->nativeViews[0].lock();
  ASSERT_TRUE(ad);
  EXPECT_FALSE(ad->isDisposed());
  // A second shell over the first asks for its own ad, once.
  navigator().pushNamed("/settings");
  tester->settle();
  EXPECT_EQ(fake->nativeViews.size(), 2u);
  navigator().clearAndPushNamed("/onboarding");
  tester->settle();
  EXPECT_TRUE(ad->isDisposed());
  EXPECT_FALSE(ad->nativeAssets()) << "a disposed ad shows nothing";
}

}  // namespace
}  // namespace selvane::app
