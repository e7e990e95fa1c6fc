// The route table, the not-found page, the fallback for a view that fails to
// build, the language from the language provider and the return to the
// foreground.
#include "app/core/router/app_router.h"

#include "app/core/localization/app_localizations.h"
#include "app/core/localization/language_notifier.h"
#include "app/shared/components/language_selector.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using testing::ShellTest;

// Drives the app's routes through a test window and checks what is on screen, partly by view type
// and partly by visible text. Some tests ask the router for a route directly; others start the app
// on a name and then tap, push or switch language as a user would. The fixture stores a language
// and a finished onboarding before the app starts, so texts are predictable. Input is followed by
// a settle or pump before the page is examined.
class AppRouterTest : public ShellTest {
 protected:
  // The base set-up comes first and the stored values after it, and both come before a test starts
  // the app. The English texts looked up below depend on the stored "en".
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
  }
};

TEST_F(AppRouterTest, EveryNamedRouteOpensItsPageAndCarriesItsName) {
  const struct {
    const char* name;
    const char* shows;  // a view type, or a text on the page
    bool isType;
  } table[] = {
      {"/", "SplashScreen", true},         {"/splash", "SplashScreen", true},
      {"/home", "MainShell", true},        {"/servers", "MainShell", true},
      {"/settings", "MainShell", true},    {"/onboarding", "OnboardingScreen", true},
      {"/about", "AboutScreen", true},       {"/privacy", "Privacy Policy", false},
      {"/terms", "Terms & Conditions", false}, {"/support", "SupportScreen", true},
      {"/notifications", "AdminNotificationsScreen", true},
  };
  start(kNarrowWindow);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Passes an argument on purpose, so that the check on the route settings proves it is dropped
    // and not merely absent.
    auto route = AppRouter::generateRoute({row.name, std::string("ignored argument")});
    ASSERT_TRUE(route);
    EXPECT_EQ(route->settings().name, row.name);
    EXPECT_FALSE(route->settings().arguments.has_value()) << "arguments are never read";
    // Clearing the stack means a page left from the previous row cannot satisfy the search for
    // this one.
    navigator().clearAndPushNamed(row.name);
    // Pumps a fixed 600 ms, where the other tests settle, so the row does not depend on the page
    // coming to rest.
    tester->pump(600ms);
    if (row.isType) {
      EXPECT_FALSE(tester->findByType(row.shows).empty());
    } else {
      EXPECT_FALSE(tester->findByText(row.shows).empty());
    }
  }
}

TEST_F(AppRouterTest, TheShellRoutesOpenOnTheirOwnPage) {
  // These three names all show a MainShell, so a type check cannot tell them apart; the page in
  // view can.
  for (const auto& [route, page] : std::vector<std::pair<const char*, const char*>>{
           {"/home", "Home"}, {"/servers", "Nodes"}, {"/settings", "Settings"}}) {
    startOn(kNarrowWindow, route);
    EXPECT_EQ(pageInView(), page) << route;
  }
}

TEST_F(AppRouterTest, AnUnknownNameShowsNotFoundWhoseBackGoesHomeOnAnEmptyStack) {
  // The sign-in and diagnostics screens are pushed as pages, never by a name.
  for (const char* name : {"/nope", "/Home", "", "/home/", "/sign-in", "/diagnostics"}) {
    // Names match exactly: another case, a trailing slash or an empty text is unknown. The
    // not-found route has an empty name instead of the one requested.
    EXPECT_TRUE(AppRouter::generateRoute({name, {}})->settings().name.empty()) << name;
  }
  startOn(kNarrowWindow, "/nowhere");
  EXPECT_EQ(tester->findByText("Page not found").size(), 2u) << "title and body";
  // The not-found page is the only route, so there is nothing to go back to. Back has to put home
  // in its place, leaving one route and not two.
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Back"))));
  tester->settle();
  ASSERT_EQ(navigator().routes().size(), 1u);
  EXPECT_FALSE(tester->findByType("MainShell").empty());

  // Over another route, back goes back to it.
  navigator().pushNamed("/missing");
  // Now home lies underneath, so Back returns to it and the stack goes from two routes to one.
  tester->settle();
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Back"))));
  tester->settle();
  EXPECT_EQ(navigator().routes().size(), 1u);
  EXPECT_EQ(pageInView(), "Home");
}

// Stands in for a screen with bad data: the exception comes out of build(), during the framework's
// own pass, and not out of the code that pushed the page.
class Throwing final : public ui::StatelessView {
 public:
  ui::ViewPtr build(ui::BuildContext&) const override { throw std::runtime_error("bad data"); }
};

TEST_F(AppRouterTest, AViewThatFailsToBuildIsReplacedByTheFallbackAndTheRestWorks) {
  startOn(kNarrowWindow, "/home");
  navigator().push(ui::pageRoute([](ui::BuildContext&) {
    // The failing view shares a column with a plain text, which shows that the fallback replaces
    // just that view and not the whole page.
    return ui::column({ui::text("still here"), ui::sizedBox(300, 200, ui::make<Throwing>())});
  }));
  tester->settle();
  EXPECT_FALSE(tester->findByText("Something went wrong loading this screen").empty());
  EXPECT_FALSE(tester->findByText("Please restart the app. If this keeps happening, contact support.").empty());
  EXPECT_FALSE(tester->findByText("still here").empty());
  EXPECT_TRUE(log.contains("🔴 ")) << log.text();
}

TEST_F(AppRouterTest, TheRunningAppFollowsTheLanguageProvider) {
  startOn(kNarrowWindow, "/home");
  EXPECT_EQ(pageInView(), "Home");
  // Runs the language change to its end before settling, so the rebuilt page is compared and not
  // one from halfway through.
  tester->scheduler().run(container->read(languageProvider.notifier())->setLanguage("de"));
  tester->settle();
  EXPECT_EQ(pageInView(), AppLocalizations(Locale("de")).home());
  // Guards the line above: if the German text were missing and fell back to English, both sides
  // there would be equal and prove nothing.
  EXPECT_NE(pageInView(), "Home");
}

// The language sheet from the drawer switches the running app.
TEST_F(AppRouterTest, TheLanguageSheetSwitchesTheRunningAppsLanguage) {
  startOn(kNarrowWindow, "/home");
  tapButton("Menu");
  tapButton("Language");
  EXPECT_FALSE(tester->findByText("Select Language").empty());
  // The current language carries the mark.
  EXPECT_TRUE(buttons("English")[0].data.selected.value_or(false));
  // The fallback is true here and false for English, so a button that reports no selected flag
  // fails in either case.
  EXPECT_FALSE(buttons("German")[0].data.selected.value_or(true));
  tapButton("German");
  EXPECT_TRUE(tester->findByText("Select Language").empty()) << "the sheet closed";
  const AppLocalizations german(Locale("de"));
  // The choice is checked in three places: the provider's state, the text in the drawer and the
  // stored preference.
  EXPECT_EQ(container->read(languageProvider).languageCode(), "de");
  // The drawer row now names German in German.
  EXPECT_FALSE(tester->findByText(german.translate("language_name_de")).empty());
  EXPECT_EQ(platform::Preferences::instance().getString("language_code").value_or(""), "de");
}

TEST_F(AppRouterTest, OnlyAReturnAfterBeingHiddenCountsAsComingBack) {
  int returns = 0;
  // The callback is set on the class and captures a local by reference, so it has to be cleared
  // before this test returns.
  SelvaneVPNApp::setOnReturnToForeground([&] { ++returns; });
  startOn(kNarrowWindow, "/home");
  ui::ViewRoot& root = tester->root();
  root.setLifecycle(ui::AppLifecycle::inactive);
  root.setLifecycle(ui::AppLifecycle::resumed);
  EXPECT_EQ(returns, 0) << "a focus change";
  root.setLifecycle(ui::AppLifecycle::paused);
  root.setLifecycle(ui::AppLifecycle::resumed);
  EXPECT_EQ(returns, 1);
  // The step before resumed is inactive here, as in the focus change above, yet this counts.
  // Comparing only the last two states would miss it; having been paused must be remembered until
  // the app resumes.
  root.setLifecycle(ui::AppLifecycle::paused);
  root.setLifecycle(ui::AppLifecycle::inactive);
  root.setLifecycle(ui::AppLifecycle::resumed);
  EXPECT_EQ(returns, 2) << "shown again, then focused";
  // Without this, a later test that resumes the app would call a lambda whose counter no longer
  // exists.
  SelvaneVPNApp::setOnReturnToForeground({});
}

}  // namespace
}  // namespace selvane::app
