// The main shell: moving between its three pages by tabs, rail, shortcuts
// and drawer rows, keeping the page across a layout switch, the back rule
// with its exit hint, and the review prompt's once-per-process rule.
#include "app/shared/components/main_shell.h"

#include <Qt>

#include "app/shared/providers/theme_provider.h"
#include "platform/desktop/desktop_services.h"
#include "tests/app/core/providers/fixed_latencies.h"
#include "platform/storage/preferences.h"
#include "platform/storage/storage_notices.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/snack_bar.h"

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

TEST_F(MainShellTest, AWheelOverAPageNeverMovesThePagesSideways) {
  startOn(kDesktop, "/settings");
  const QPointF over(kDesktop.width() * 0.6, kDesktop.height() * 0.5);
  for (const char* page : {"Settings", "Nodes", "Home"}) {
    SCOPED_TRACE(page);
    const int key = std::string(page) == "Settings" ? Qt::Key_3 : std::string(page) == "Nodes" ? Qt::Key_2 : Qt::Key_1;
    tester->pressKey(key, Qt::ControlModifier);
    tester->settle();
    const ui::SemanticsNode first = tester->root().semantics();
    ASSERT_NE(first.findByLabel(pageInView()), nullptr);
    const QRectF before = first.findByLabel(pageInView())->rect;
    // Up at the top of the page, down, and up again: the page's own content
    // may scroll, the page view stays where it is.
    for (QPointF notch : {QPointF(0, 120), QPointF(0, 120), QPointF(0, -120), QPointF(0, 120), QPointF(0, 120)}) {
      tester->wheel(over, notch);
      tester->settle();
    }
    expectHighlighted(page);
    const ui::SemanticsNode after = tester->root().semantics();
    const ui::SemanticsNode* header = after.findByLabel(pageInView());
    ASSERT_NE(header, nullptr);
    EXPECT_DOUBLE_EQ(header->rect.left(), before.left());
  }
}

TEST_F(MainShellTest, TabShowsTheFocusAndSpaceOrEnterPressesTheFocusedControl) {
  startOn(kDesktop, "/home");
  ui::FocusManager& focus = tester->root().focusManager();
  auto focusOn = [&](const std::string& label) {
    for (int i = 0; i < 60; ++i) {
      if (focus.primaryFocus() && focus.primaryFocus()->debugLabel == label) return true;
      tester->pressKey(Qt::Key_Tab);
      tester->settle();
    }
    return false;
  };
  const ui::SemanticsNode tree = tester->root().semantics();
  const ui::SemanticsNode* menu = tree.findByLabel("Menu");
  ASSERT_NE(menu, nullptr);
  const QRect area = menu->rect.toAlignedRect();
  const QImage plain = tester->render().copy(area);
  ASSERT_TRUE(focusOn("Menu"));
  // The ring: the control looks different while it holds the focus.
  EXPECT_NE(tester->render().copy(area), plain);
  EXPECT_TRUE(tester->pressKey(Qt::Key_Space));
  tester->settle();
  EXPECT_TRUE(drawerOpen());
  navigator().pop();
  tester->settle();

  // Enter presses too: the rail's Settings entry.
  ASSERT_TRUE(focusOn("Settings"));
  EXPECT_TRUE(tester->pressKey(Qt::Key_Return));
  tester->settle();
  expectHighlighted("Settings");
}

TEST_F(MainShellTest, EscapeOnTheDesktopGoesBackHomeAndThenLeavesTheWindowAlone) {
  startOn(kDesktop, "/home");
  tester->pressKey(Qt::Key_3, Qt::ControlModifier);
  tester->settle();
  expectHighlighted("Settings");
  tester->pressKey(Qt::Key_Escape);
  tester->settle();
  expectHighlighted("Home");
  tester->pressKey(Qt::Key_2, Qt::ControlModifier);
  tester->settle();
  tester->pressKey(Qt::Key_Escape);
  tester->settle();
  expectHighlighted("Home");
  tester->pressKey(Qt::Key_Escape);
  tester->settle();
  expectHighlighted("Home");
  EXPECT_EQ(leftApp, 0);
}

// The phone frame with a catalogue, so the home page shows its control panel.
class PhoneInsetTest : public MainShellTest {
 protected:
  std::vector<state::Override> overrides() override {
    VpnServer a;
    a.id = "jp-1";
    a.name = "Tokyo 01";
    a.countryCode = "JP";
    a.country = "Japan";
    a.ip = "192.0.2.10";
    a.isActive = true;
    a.load = 0.2;
    VpnServer b = a;
    b.id = "de-1";
    b.name = "Frankfurt 01";
    b.countryCode = "DE";
    b.country = "Germany";
    // No probe leaves the machine: the latencies stay unknown.
    return {serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data({a, b})),
            serverLatencyProvider.overrideWith(
                [](state::Ref) { return std::make_shared<testing::FixedLatencies>(ServerLatencyNotifier::LatencyMap{}); })};
  }

  // The top of the floating tab bar, from its three entries.
  double tabBarTop() {
    double top = tester->media().size.height();
    for (const char* tab : {"Home", "Nodes", "Settings"}) {
      for (const auto& node : buttons(tab)) top = std::min(top, node.rect.top());
    }
    return top;
  }

  // Every control on screen other than the tab bar's ends above the bar.
  void expectClearOfTheTabBar(const char* page) {
    SCOPED_TRACE(page);
    const double top = tabBarTop();
    ASSERT_LT(top, tester->media().size.height());
    int seen = 0;
    std::function<void(const ui::SemanticsNode&)> walk = [&](const ui::SemanticsNode& node) {
      const std::string& label = node.data.label;
      const bool tab = label == "Home" || label == "Nodes" || label == "Settings";
      const QRectF window(QPointF(0, 0), tester->media().size);
      if (node.data.button && !tab && window.intersects(node.rect)) {
        ++seen;
        EXPECT_LE(node.rect.bottom(), top + 0.5) << label;
      }
      for (const auto& child : node.children) walk(child);
    };
    walk(tester->root().semantics());
    EXPECT_GT(seen, 0);
  }
};

TEST_F(PhoneInsetTest, TheScreenReaderTreeHasOneNodePerControlAndHeadingsBesideThePage) {
  startOn(kDesktop, "/home");
  for (const QSizeF size : {kDesktop, kPhone}) {
    SCOPED_TRACE(size.width());
    resize(size);
    tester->settle();
    const ui::SemanticsNode tree = tester->root().semantics();
    const QRectF window(QPointF(0, 0), size);
    int connects = 0;
    // On screen: the home page and the shell around it (the other pages
    // wait beside it, out of the window).
    std::function<void(const ui::SemanticsNode&, const ui::SemanticsNode*, const ui::SemanticsNode*)> walk =
        [&](const ui::SemanticsNode& node, const ui::SemanticsNode* button, const ui::SemanticsNode* heading) {
          if (!window.intersects(node.rect)) return;
          if (node.data.button && button) {
            ADD_FAILURE() << "button \"" << node.data.label << "\" inside button \"" << button->data.label << "\"";
          }
          if ((node.data.button || node.data.header) && heading) {
            ADD_FAILURE() << "\"" << node.data.label << "\" inside heading \"" << heading->data.label << "\"";
          }
          if (node.data.button && node.data.label.rfind("Connect", 0) == 0) ++connects;
          for (const auto& child : node.children) {
            walk(child, node.data.button ? &node : button, node.data.header ? &node : heading);
          }
        };
    walk(tree, nullptr, nullptr);
    EXPECT_GE(connects, 1);
    EXPECT_NE(tree.findByLabel("Home"), nullptr);
    if (size == kDesktop) {
      // The rail's avatar says what it does; the user's name is its hint.
      EXPECT_EQ(tree.findByLabel("SELVANE VPN User"), nullptr);
      EXPECT_GE(buttons("Menu").size(), 2u);
    }
  }
}

TEST_F(PhoneInsetTest, TheFloatingTabBarCoversNoControlOfAnyPage) {
  startOn(kPhone, "/home");
  tester->settle();
  ASSERT_NE(tester->root().semantics().findByLabel("Select Node"), nullptr) << "the control panel is shown";
  expectClearOfTheTabBar("Home");
  for (const char* page : {"Nodes", "Settings"}) {
    tapButton(page);
    // To the end of the page's list: its last rows come clear of the bar.
    for (int i = 0; i < 6; ++i) {
      tester->drag({kPhone.width() / 2, kPhone.height() * 0.7}, {0, -kPhone.height() * 0.6}, 10);
      tester->settle();
    }
    expectClearOfTheTabBar(page);
  }
}

TEST_F(MainShellTest, TheDesktopDrawersLanguageRowIsLegibleInTheLightTheme) {
  startOn(kDesktop, "/home");
  tester->scheduler().run(container->read(themeModeProvider.notifier())->setThemeMode(ui::ThemeMode::light));
  tester->settle();
  tapButton("Menu");
  ASSERT_TRUE(drawerOpen());
  // The drawer is dark on the desktop whatever the theme: its language row
  // writes the language's name in light ink, not dark ink on navy.
  // (The settings page, out of view beside home, has a language row too.)
  QRect area;
  for (ui::Element* e : tester->findByText("English")) {
    if (tester->rectOf(e).right() < 320) area = tester->rectOf(e).toAlignedRect();
  }
  ASSERT_FALSE(area.isEmpty());
  const QImage shot = tester->render().copy(area);
  int darkest = 255, lightest = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const int grey = qGray(shot.pixel(x, y));
      darkest = std::min(darkest, grey);
      lightest = std::max(lightest, grey);
    }
  }
  EXPECT_GT(lightest, 180) << "the text is light";
  EXPECT_GT(lightest - darkest, 120) << "and stands out from the drawer";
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

TEST_F(MainShellTest, RateNowWithoutAStoreOrABrowserShowsTheDownloadPagesAddress) {
  auto urls = std::make_unique<platform::FakeUrlLauncher>();
  urls->opens = false;
  platform::UrlLauncher::overrideInstance(std::move(urls));
  startOn(kNarrowWindow, "/home");
  openDrawer();
  tapButton("Rate App");
  ASSERT_FALSE(tester->findByText("Rate SelvaneVPN").empty());
  tapButton("Rate Now");
  tester->settle();
  EXPECT_FALSE(tester->findByText("No program opened this link").empty());
  EXPECT_FALSE(tester->findByText("https://selvanevpn.com/download").empty());
  stop();
  platform::UrlLauncher::overrideInstance(nullptr);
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
