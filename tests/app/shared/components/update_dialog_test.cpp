// The update prompt over the main shell: the shell's own check shows it after
// the first frame; each choice of an optional offer, a forced offer that only
// its button closes, a missing link in the button's place; and its look in
// the ink variant against a golden image (SELVANE_UPDATE_GOLDENS=1 rewrites
// it: look at it before keeping it).
#include "app/shared/components/update_dialog.h"

#include <QDir>
#include <cstdlib>

#include "platform/desktop/desktop_services.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "toolkit/ui/text/clipboard.h"
#include "tests/support/golden_path.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using testing::ShellTest;
using Json = nlohmann::ordered_json;

// The https scheme matters: AMissingLinkStandsInTheButtonsPlace offers the same host over plain
// http and expects it to count as no link at all.
constexpr const char* kUrl = "https://downloads.selvane.test/app";

// The update answer as the shell's check receives it; its 3.2.0 is above the 3.1.0 that
// offerOnStart() gives as the running version.
Json offer(bool forced, std::string url = kUrl) {
  return Json{{"update_available", true}, {"latest_version", "3.2.0"}, {"download_url", url}, {"is_force_update", forced}};
}

class UpdateDialogTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Stored only after ShellTest::SetUp() has pointed the data folder at this test's own
    // directory; the tests find texts by their English wording.
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
  }

  // The shell's check answers `answer` (every time it asks).
  void offerOnStart(Json answer) {
    // stop() resets the UpdateService instance, and start() calls stop() while an app is still
    // running. So an offer has to be set after the old app has been stopped and before the next
    // one starts, or it is lost.
    UpdateService::Dependencies deps;
    // The future is ready at once, so the settle() in startOn() is enough to bring the dialog up.
    deps.updateInfo = [answer](std::string) { return async::makeReadyFuture(answer); };
    // The service borrows the fixture's launcher. TearDown() runs stop(), which drops the service
    // before the fixture's members are destroyed.
    deps.urls = &urls;
    deps.appVersion = [] { return std::string("3.1.0"); };
    UpdateService::setInstance(std::make_unique<UpdateService>(deps));
  }

  bool shows(const std::string& text) { return !tester->findByText(text).empty(); }
  // A tap on the dimmed page around the dialog.
  void tapOutside() {
    // A point in the window's top left corner, which the dialog must leave uncovered for this to
    // count as a tap outside.
    tester->tap(QPointF(12, 12));
    tester->settle();
  }

  platform::FakeUrlLauncher urls;
};

TEST_F(UpdateDialogTest, AnOptionalOffersChoicesCloseItAndSayWhatFollows) {
  const struct {
    const char* name;
    std::function<void()> choose;
    const char* toast;  // none: no message
    bool opensStore;
    bool storesSkip;
  } cases[] = {
      {"later", [this] { tapText("Later"); }, "Update reminder will appear again later.", false, false},
      {"update now", [this] { tapText("Update Now"); }, nullptr, true, false},
      {"tap outside", [this] { tapOutside(); }, nullptr, false, false},
      {"back key",
       [this] {
         ui::handleBackKey(tester->root());
         tester->settle();
       },
       nullptr, false, false},
      // Last: the stored skip stays in this test's store.
      {"skip", [this] { tapText("Skip"); }, "Update skipped. You can update manually from settings.", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The launcher belongs to the fixture and outlives each case's app, so the address opened by
    // "update now" would otherwise still be listed in the next case.
    urls.launched.clear();
    stop();  // the last case's app, before this case's offer is set
    offerOnStart(offer(false));
    startOn(kNarrowWindow, "/home");
    ASSERT_TRUE(shows("Update Available"));
    for (const char* text : {"A new version of SELVANE VPN is available!", "Current Version:", "3.1.0",
                             "New Version:", "3.2.0", "What's New:", "Bug fixes and performance improvements",
                             "Enhanced VPN connection stability", "Skip", "Later", "Update Now"}) {
      EXPECT_TRUE(shows(text)) << text;
    }
    // Each choice settles the app before it returns, so the dialog has to be gone by the next
    // line.
    c.choose();
    EXPECT_FALSE(shows("Update Available"));
    EXPECT_EQ(pageInView(), "Home") << "the shell stays where it was";
    if (c.toast) {
      EXPECT_TRUE(shows(c.toast));
      // Settling leaves the message up, so its time has to be pumped: 3100 ms is its 3 s and a
      // little more.
      tester->pump(3100ms);
      tester->settle();
      EXPECT_FALSE(shows(c.toast)) << "the message stays 3 s";
    }
    EXPECT_EQ(urls.launched, c.opensStore ? std::vector<std::string>{kUrl} : std::vector<std::string>{});
    // Only the presence of the skip entry is checked, not its value.
    EXPECT_EQ(platform::Preferences::instance().getInt(UpdateService::kSkipKey).has_value(), c.storesSkip);
    EXPECT_FALSE(UpdateService::instance().isChecking()) << "the check ends when its dialog closes";
    // Stays 0 in the back key case too: the key closes the dialog and does not leave the app.
    EXPECT_EQ(leftApp, 0);
  }
}

TEST_F(UpdateDialogTest, UpdateNowWithoutABrowserShowsTheDownloadAddressToCopy) {
  urls.opens = false;
  offerOnStart(offer(false));
  startOn(kNarrowWindow, "/home");
  ASSERT_TRUE(shows("Update Available"));
  tapText("Update Now");
  EXPECT_FALSE(shows("Update Available"));
  EXPECT_TRUE(shows("No program opened this link"));
  EXPECT_TRUE(shows(kUrl));
  tapText("Copy address");
  EXPECT_EQ(ui::clipboardText(), std::optional<std::string>(kUrl));
  EXPECT_FALSE(shows("No program opened this link"));
}

TEST_F(UpdateDialogTest, AForcedOfferClosesOnlyThroughItsUpdateButton) {
  offerOnStart(offer(true));
  startOn(kNarrowWindow, "/home");
  ASSERT_TRUE(shows("Critical Update"));
  EXPECT_TRUE(shows("A critical update is required to continue using SELVANE VPN."));
  EXPECT_FALSE(shows("Skip"));
  EXPECT_FALSE(shows("Later"));
  tapOutside();
  ui::handleBackKey(tester->root());
  tester->settle();
  EXPECT_TRUE(shows("Critical Update")) << "neither a tap outside nor back closes it";
  EXPECT_EQ(leftApp, 0);
  // The dialog is still open, so the check that raised it has not ended; it ends with the tap
  // below.
  EXPECT_TRUE(UpdateService::instance().isChecking());
  tapText("Update Required");
  EXPECT_FALSE(shows("Critical Update"));
  EXPECT_EQ(urls.launched, std::vector<std::string>{kUrl});
  EXPECT_FALSE(UpdateService::instance().isChecking());
}

// A forced offer without a usable link is an optional one: Skip and Later,
// and the missing-link text where the button would stand.
TEST_F(UpdateDialogTest, AMissingLinkStandsInTheButtonsPlace) {
  // An empty address, one of blanks only, and one that is not https all lead to the same prompt.
  for (const char* url : {"", "   ", "http://downloads.selvane.test/app"}) {
    SCOPED_TRACE(url);
    urls.launched.clear();
    stop();
    offerOnStart(offer(true, url));
    startOn(kNarrowWindow, "/home");
    ASSERT_TRUE(shows("Update Available"));
    EXPECT_TRUE(shows("The download link is not configured yet. Please contact support."));
    EXPECT_FALSE(shows("Update Now"));
    EXPECT_FALSE(shows("Update Required"));
    tapText("Later");
    EXPECT_FALSE(shows("Update Available"));
    EXPECT_TRUE(urls.launched.empty());
  }
}

TEST_F(UpdateDialogTest, NoOfferShowsNothing) {
  // The flag is the string "true" rather than a boolean, and must not count as an offer.
  offerOnStart(Json{{"update_available", "true"}});
  startOn(kNarrowWindow, "/home");
  EXPECT_FALSE(shows("Update Available"));
  EXPECT_FALSE(shows("Critical Update"));
  // Shows that the check ran and turned the answer down; without it, a check that never started
  // would pass as well.
  EXPECT_TRUE(log.contains("UpdateService: No API update available"));
}

// The optional offer in the ink variant, over an empty page of the app.
TEST_F(UpdateDialogTest, TheOptionalOfferMatchesItsImageInInk) {
  {
    // The fixture has no helper for storing an int, so a scratch tester runs the writes; the block
    // ends it before the app starts.
    ui::Tester scratch;
    scratch.scheduler().run(platform::Preferences::instance().setInt("theme_mode", 2));
    scratch.scheduler().run(platform::Preferences::instance().setString("meridian_dark_variant", "ink"));
  }
  // start() and not startOn(): the shell is never opened, so its own check cannot put a second
  // dialog over this one.
  start(QSizeF(480, 760));
  ui::BuildContext* page = nullptr;
  navigator().pushAndRemoveUntil(ui::pageRoute([&page](ui::BuildContext& context) {
                                   // The context exists only once the route has been built, hence
                                   // the settle() before `page` is used.
                                   page = &context;
                                   return ui::box({.color = ui::Theme::of(context).scaffoldBackgroundColor});
                                 }),
                                 [](const ui::Route&) { return false; });
  tester->settle();
  ASSERT_NE(page, nullptr);
  UpdateInfo info{.latestVersion = "3.2.0",
                  .releaseNotes = {"release_note_bug_fixes", "release_note_stability"},
                  .downloadUrl = kUrl};
  auto closed = showUpdateDialog(*page, UpdateService::dialogFor(info, "3.1.0"));
  tester->settle();
  // Stops here if no dialog is up, so that a rewrite cannot save a picture of the empty page.
  ASSERT_TRUE(shows("Update Available"));

  const std::string path = selvane::testing::goldenPath("update_dialog_ink");
  if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
    // Drops the last part of the path to get the folder: "a/b/c.png" gives "a/b".
    QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
    ASSERT_TRUE(tester->savePng(path));
  } else {
    const auto diff = tester->compareGolden(path, 3, 40);
    EXPECT_FALSE(diff) << *diff;
  }
  tapText("Later");
  // Checked before get(), so that a dialog that closed without giving its answer fails here.
  ASSERT_TRUE(closed.isCompleted());
  EXPECT_EQ(closed.get(), UpdateDialogAction::later);
}

}  // namespace
}  // namespace selvane::app
