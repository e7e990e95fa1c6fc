// The main shell: moving between its three pages by tabs, rail, shortcuts
// and drawer rows, keeping the page across a layout switch, the back rule
// with its exit hint, and the review prompt's once-per-process rule.
#include "app/shared/components/main_shell.h"

#include <Qt>

#include "app/shared/providers/theme_provider.h"
#include "platform/storage/preferences.h"
#include "platform/storage/storage_notices.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/snack_bar.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using testing::ShellTest;

class MainShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
  }
  // Exactly one of the three page entries (tabs or rail) is highlighted.
  void expectHighlighted(const std::string& label) {
    for (const char* page : {"Home", "Nodes", "Settings"}) {
      EXPECT_EQ(selected(page), label == page) << page;
    }
    EXPECT_EQ(pageInView(), label);
  }
  void openDrawer() { tapButton("Menu"); }
};

TEST_F(MainShellTest, TabsMovePagesAndHighlightTheirTab) {
  startOn(kNarrowWindow, "/home");
  expectHighlighted("Home");
  for (const char* page : {"Settings", "Nodes", "Home", "Settings"}) {
    tapButton(page);
    expectHighlighted(page);
  }
}

TEST_F(MainShellTest, RailAndShortcutsMovePagesOnTheDesktop) {
  startOn(kDesktop, "/home");
  expectHighlighted("Home");
  tapButton("Nodes");
  expectHighlighted("Nodes");
  const struct {
    int key;
    const char* page;
  } keys[] = {{Qt::Key_3, "Settings"}, {Qt::Key_1, "Home"}, {Qt::Key_K, "Nodes"}, {Qt::Key_2, "Nodes"},
              {Qt::Key_3, "Settings"}};
  for (const auto& k : keys) {
    tester->pressKey(k.key, Qt::ControlModifier);
    tester->settle();
    expectHighlighted(k.page);
  }
}

TEST_F(MainShellTest, DrawerRowsMovePagesAndMarkTheCurrentOne) {
  startOn(kNarrowWindow, "/settings");
  expectHighlighted("Settings");
  openDrawer();
  // The drawer's rows: the language row, then the three pages.
  EXPECT_TRUE(buttons("Settings").back().data.selected.value_or(false));
  EXPECT_FALSE(buttons("Home").back().data.selected.value_or(false));
  ASSERT_TRUE(drawerOpen());
  tapButton("Nodes", buttons("Nodes").size() - 1);
  EXPECT_FALSE(drawerOpen());
  expectHighlighted("Nodes");
  // Tapping the current page's row closes the drawer and stays.
  openDrawer();
  tapButton("Nodes", buttons("Nodes").size() - 1);
  expectHighlighted("Nodes");
  EXPECT_FALSE(drawerOpen());
}

TEST_F(MainShellTest, KeepsThePageAcrossAResizeThatSwitchesLayouts) {
  startOn(kNarrowWindow, "/servers");
  tapButton("Settings");
  expectHighlighted("Settings");
  resize(kDesktop);
  EXPECT_FALSE(tester->findByText("Ctrl+K · Select Node").empty()) << "the desktop title bar";
  expectHighlighted("Settings");
  tester->pressKey(Qt::Key_K, Qt::ControlModifier);
  tester->settle();
  resize(kNarrowWindow);
  EXPECT_TRUE(tester->findByText("Ctrl+K · Select Node").empty());
  expectHighlighted("Nodes");
}

// System mode on a light desktop: the toggle offers the dark mode, and one
// tap turns the whole app dark (and is stored).
TEST_F(MainShellTest, TheThemeToggleSwitchesTheRunningAppAndIsStored) {
  startOn(kNarrowWindow, "/home");
  auto tapNow = [this](const std::string& label) {
    auto found = buttons(label);
    ASSERT_FALSE(found.empty()) << label;
    tester->tap(found[0].rect.center());
    tester->pump(std::chrono::seconds(1));
  };
  tapNow("Switch to Dark Mode");
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::dark);
  EXPECT_FALSE(buttons("Switch to Light Mode").empty());
  EXPECT_EQ(platform::Preferences::instance().getInt("theme_mode").value_or(-1), 2);
  tapNow("Switch to Light Mode");
  EXPECT_EQ(container->read(themeModeProvider), ui::ThemeMode::light);
  EXPECT_FALSE(buttons("Switch to Dark Mode").empty());
}

TEST_F(MainShellTest, InitialIndexIsHeldInThePageRange) {
  for (const auto& [index, page] : std::vector<std::pair<int, const char*>>{{7, "Settings"}, {-1, "Home"}, {1, "Nodes"}}) {
    startOn(kNarrowWindow, "/home");
    navigator().push(ui::pageRoute([index = index](ui::BuildContext&) { return ui::make<MainShell>(index); }));
    tester->settle();
    EXPECT_EQ(pageInView(), page) << index;
  }
}

// Back on another page goes home; on the home page the first press shows the
// hint and a second within two seconds (inclusive) leaves the app.
TEST_F(MainShellTest, BackGoesHomeThenAsksForASecondPressBeforeLeaving) {
  startOn(kNarrowWindow, "/settings");
  ui::handleBackKey(tester->root());
  tester->settle();
  expectHighlighted("Home");
  EXPECT_TRUE(tester->findByText("Press back again to move to background").empty());

  const struct {
    std::chrono::milliseconds apart;
    int leaves;
  } cases[] = {{1500ms, 1}, {2500ms, 0}, {2000ms, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apart.count());
    tester->pump(3s);
    tester->settle();
    leftApp = 0;
    ui::handleBackKey(tester->root());
    tester->pump(100ms);
    EXPECT_FALSE(tester->findByText("Press back again to move to background").empty());
    tester->pump(c.apart - 100ms);
    ui::handleBackKey(tester->root());
    tester->settle();
    EXPECT_EQ(leftApp, c.leaves);
  }
}

// Settings that cannot be written (here: the preferences file's place taken by
// a folder, as a full or read-only disk would refuse it) are said once, over
// whatever page is shown; so is a sign-in that cannot be kept.
TEST_F(MainShellTest, SettingsThatCannotBeSavedAndASignInThatCannotBeKeptAreSaidOnce) {
  startOn(kNarrowWindow, "/settings");
  tester->settle();
  const std::string notSaved =
      "Settings cannot be saved on this device (the disk may be full or read-only). Changes last until the app closes.";
  EXPECT_TRUE(tester->findByText(notSaved).empty());

  auto& preferences = platform::Preferences::instance();
  std::filesystem::remove(preferences.file());
  std::filesystem::create_directory(preferences.file());
  for (int i = 0; i < 3; ++i) async::unawaited(preferences.setInt("app_launch_count", 40 + i), "a refused write");
  tester->pump(100ms);
  EXPECT_EQ(tester->findByText(notSaved).size(), 1u);
  tester->pump(7s);
  tester->settle();
  async::unawaited(preferences.setInt("app_launch_count", 50), "a refused write");
  tester->pump(100ms);
  EXPECT_TRUE(tester->findByText(notSaved).empty()) << "once per run of the app";

  platform::StorageNotices::secretNotKept();
  tester->pump(100ms);
  EXPECT_EQ(tester->findByText("No keyring is available: your sign-in will not be kept after the app closes.").size(), 1u);
  std::filesystem::remove(preferences.file());
}

TEST_F(MainShellTest, BackInAShellOpenedOverAnotherRouteReturnsToIt) {
  startOn(kNarrowWindow, "/home");
  navigator().pushNamed("/servers");
  tester->settle();
  tapButton("Settings", 0);
  ASSERT_EQ(navigator().routes().size(), 2u);
  ui::handleBackKey(tester->root());
  tester->settle();
  EXPECT_EQ(navigator().routes().size(), 1u);
  EXPECT_EQ(leftApp, 0);
  expectHighlighted("Home");
}

TEST_F(MainShellTest, TheReviewPromptComesOncePerProcessWhicheverShellAsks) {
  startOn(kNarrowWindow, "/home");
  openDrawer();
  tapButton("Rate App");
  ASSERT_FALSE(tester->findByText("Rate SelvaneVPN").empty()) << "this desktop has no store: the own dialog";
  tapText("Maybe Later");
  EXPECT_TRUE(tester->findByText("Rate SelvaneVPN").empty());

  // A second shell (opened over the first) asks again: nothing.
  navigator().pushNamed("/settings");
  tester->settle();
  openDrawer();
  tapButton("Rate App");
  EXPECT_TRUE(tester->findByText("Rate SelvaneVPN").empty());
  EXPECT_FALSE(drawerOpen()) << "Rate App still closes the drawer";
}

TEST_F(MainShellTest, TheFirstShellStartCountsTheLaunchAndPromptsNothing) {
  startOn(kNarrowWindow, "/home");
  tester->pump(10s);
  auto& prefs = platform::Preferences::instance();
  EXPECT_GE(prefs.getInt(ReviewPrompt::kLaunchCountKey).value_or(0), 1);
  EXPECT_TRUE(prefs.getInt(ReviewPrompt::kFirstLaunchKey).has_value());
  EXPECT_TRUE(tester->findByText("Rate SelvaneVPN").empty());
}

TEST_F(MainShellTest, ThePromptComesFiveSecondsInAfterFiveStartsAndThreeDays) {
  {
    ui::Tester scratch;
    auto& prefs = platform::Preferences::instance();
    scratch.scheduler().run(prefs.setInt(ReviewPrompt::kLaunchCountKey, 5));
    const auto fourDaysAgo = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 (async::VirtualScheduler::kDefaultStart - std::chrono::hours(96)).time_since_epoch())
                                 .count();
    scratch.scheduler().run(prefs.setInt(ReviewPrompt::kFirstLaunchKey, fourDaysAgo));
  }
  startOn(kNarrowWindow, "/home");
  tester->pump(4s);
  EXPECT_TRUE(tester->findByText("Rate SelvaneVPN").empty());
  tester->pump(2s);
  tester->settle();
  EXPECT_FALSE(tester->findByText("Rate SelvaneVPN").empty());
  EXPECT_TRUE(ReviewPrompt::hasRequested());
}

}  // namespace
}  // namespace selvane::app
