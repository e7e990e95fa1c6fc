// The splash and onboarding: where the splash leads, the onboarding pages
// and buttons, and that a broken preferences store never traps the user.
#include <filesystem>

#include "app/core/localization/app_localizations.h"
#include "app/features/onboarding/onboarding_screen.h"
#include "app/shared/components/main_shell.h"
#include "app/shared/components/splash_screen.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using testing::ShellTest;

class SplashOnboardingTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
  }
  bool showing(const char* type) { return !tester->findByType(type).empty(); }
  // The one route left on the stack is `type` (nothing to go back to).
  void expectOnly(const char* type) {
    EXPECT_EQ(navigator().routes().size(), 1u);
    EXPECT_TRUE(showing(type)) << type;
  }
};

TEST_F(SplashOnboardingTest, TheFirstLaunchGoesFromTheSplashToOnboardingAfterOneAndAHalfSeconds) {
  start(kNarrowWindow);
  EXPECT_TRUE(showing("SplashScreen"));
  EXPECT_FALSE(tester->findByText("SELVANE VPN").empty());
  EXPECT_FALSE(tester->findByText("Initializing secure connection...").empty());
  tester->pump(1400ms);
  EXPECT_TRUE(showing("SplashScreen"));
  EXPECT_FALSE(showing("OnboardingScreen"));
  tester->pump(200ms);
  tester->settle();
  expectOnly("OnboardingScreen");
}

TEST_F(SplashOnboardingTest, AfterOnboardingTheSplashLeadsToTheShellsHomePage) {
  storeBool(kOnboardingDoneKey, true);
  start(kNarrowWindow);
  tester->pump(1600ms);
  tester->settle();
  expectOnly("MainShell");
  EXPECT_EQ(pageInView(), "Home");
}

TEST_F(SplashOnboardingTest, NextWalksThePagesAndGetStartedFinishes) {
  startOn(kNarrowWindow, "/onboarding");
  EXPECT_FALSE(tester->findByText("Next").empty());
  tapText("Next");
  tapText("Next");
  EXPECT_TRUE(tester->findByText("Next").empty());
  EXPECT_FALSE(tester->findByText("Get Started").empty());
  // Swiping back turns the button into "Next" again.
  tester->drag({400, 400}, {500, 0});
  tester->settle();
  EXPECT_FALSE(tester->findByText("Next").empty());
  tapText("Next");
  tapText("Get Started");
  expectOnly("MainShell");
  EXPECT_TRUE(platform::Preferences::instance().getBool(kOnboardingDoneKey).value_or(false));
}

TEST_F(SplashOnboardingTest, OnAWideWindowThePageKeepsAPhonesMeasureCentred) {
  startOn(kDesktop, "/onboarding");
  const QRectF next = tester->rectOf(tester->one(tester->findBySemanticsLabel("Next")));
  EXPECT_LE(next.width(), 480.5);
  EXPECT_NEAR(next.center().x(), kDesktop.width() / 2, 1);
  const QRectF title = tester->rectOf(tester->one(tester->findByText("Secure Your\nOnline Activity")));
  EXPECT_LE(title.width(), 560);
  EXPECT_NEAR(title.center().x(), kDesktop.width() / 2, 2);
  // On a phone the button spans the page less its margins, as before.
  startOn(kPhone, "/onboarding");
  EXPECT_NEAR(tester->rectOf(tester->one(tester->findBySemanticsLabel("Next"))).width(), kPhone.width() - 48, 1);
}

TEST_F(SplashOnboardingTest, SkipStoresTheFlagAndOpensTheShellAtOnce) {
  startOn(kNarrowWindow, "/onboarding");
  tapText("Skip");
  expectOnly("MainShell");
  EXPECT_TRUE(platform::Preferences::instance().getBool(kOnboardingDoneKey).value_or(false));
}

// A store that cannot be read or written: the splash still moves on (to the
// onboarding), and finishing the onboarding still opens the shell.
TEST_F(SplashOnboardingTest, ABrokenPreferencesStoreNeverTrapsTheUser) {
  platform::Preferences::resetInstance();
  std::filesystem::remove(dir / "preferences.json");
  std::filesystem::create_directories(dir / "preferences.json" / "not-a-file");
  start(kNarrowWindow);
  tester->pump(1600ms);
  tester->settle();
  expectOnly("OnboardingScreen");
  // Without a store the language stays the first one, Chinese.
  tapText(AppLocalizations(Locale("zh", "CN")).onboardingSkip());
  expectOnly("MainShell");
  EXPECT_TRUE(log.contains("Could not store the onboarding flag")) << log.text();
}

TEST_F(SplashOnboardingTest, ASplashReachedAgainRunsTheDecisionAgain) {
  storeBool(kOnboardingDoneKey, true);
  startOn(kNarrowWindow, "/home");
  navigator().clearAndPushNamed("/splash");
  tester->pump(1600ms);
  tester->settle();
  expectOnly("MainShell");
}

}  // namespace
}  // namespace selvane::app
