// The app's pages as a user meets them, against the local backend: the
// splash, the onboarding, the shell with the loaded catalogue and every page
// a user can open from it, at 800 px (phone layout) and 1280 px (desktop
// layout). With SELVANE_SCREENS_DIR set, the pictures are written there;
// scripts/tour does that for docs/screens.
#include <QImage>
#include <cstdlib>

#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "app/features/diagnostics/connection_diagnostics_screen.h"
#include "app/screens/auth/sign_in_screen.h"
#include "app/shared/components/main_shell.h"
#include "app/shared/components/shell_frame.h"
#include "devserver/testing/devserver_process.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "tests/app/shared/components/app_backend.h"
#include "tests/app/shared/components/shell_test_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

class ShellScreensTest : public testing::ShellTest {
 protected:
  static void SetUpTestSuite() {
    server_ = testing::startAppBackend("screens-token");
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    testing::connectApp(*server_, "screens-token", dir.path());
  }
  void TearDown() override {
    ShellTest::TearDown();
    testing::disconnectApp();
  }

  // The real catalogue from the backend.
  std::vector<state::Override> overrides() override { return {}; }

  // Writes the picture when asked to; always checks it was drawn at its size.
  void picture(const std::string& name, QSizeF size) {
    const QImage image = tester->render();
    EXPECT_EQ(image.width(), int(size.width()));
    EXPECT_EQ(image.height(), int(size.height()));
    if (const char* out = std::getenv("SELVANE_SCREENS_DIR")) {
      EXPECT_TRUE(image.save(QString::fromStdString(std::string(out) + "/" + name + ".png"))) << name;
    }
  }

  static inline std::unique_ptr<devserver::testing::DevServerProcess> server_;
};

TEST_F(ShellScreensTest, SplashOnboardingAndTheShellWithTheCatalogue) {
  for (const QSizeF size : {QSizeF(800, 900), QSizeF(1280, 800)}) {
    const std::string width = std::to_string(int(size.width()));
    SCOPED_TRACE(width);
    platform::Preferences::resetInstance();
    std::filesystem::remove(dir / "preferences.json");
    storeString("language_code", "en");

    start(size);
    tester->pump(1200ms);  // the mark has grown in
    picture("splash-" + width, size);

    tester->pump(400ms);
    tester->settle();
    ASSERT_FALSE(tester->findByType("OnboardingScreen").empty());
    picture("onboarding-" + width, size);

    tapText("Skip");
    ASSERT_FALSE(tester->findByType("MainShell").empty());
    // The catalogue comes from the backend over loopback.
    ASSERT_TRUE(tester->scheduler().runUntil(
        [&] { return loadedNodeCount(*container).has_value(); }, 60s));
    tester->settle();
    EXPECT_EQ(loadedNodeCount(*container), std::optional<std::size_t>(64));
    picture("shell-" + width, size);
    stop();
  }
}

// Every page reached by its route, as the shell's tabs, rail, drawer and
// settings rows open them.
TEST_F(ShellScreensTest, EveryPageOpensWithTheBackendBehindIt) {
  struct Page {
    const char* route;  // empty: a page pushed without a name
    const char* picture;
    const char* view;  // the page's own view, or the shell page's title
    std::function<ui::ViewPtr()> pushed = {};
  };
  const Page pages[] = {
      {"/servers", "servers", "Nodes"},
      {"/settings", "settings", "Settings"},
      {"", "sign-in", "SignInScreen", [] { return ui::make<SignInScreen>(); }},
      {"/support", "support", "SupportScreen"},
      {"/about", "about", "AboutScreen"},
      {"/notifications", "notifications", "AdminNotificationsScreen"},
      {"", "diagnostics", "ConnectionDiagnosticsScreen", [] { return ui::make<ConnectionDiagnosticsScreen>(); }},
  };
  for (const QSizeF size : {QSizeF(800, 900), QSizeF(1280, 800)}) {
    const std::string width = std::to_string(int(size.width()));
    startOn(size, "/home");
    ASSERT_TRUE(tester->scheduler().runUntil(
        [&] { return loadedNodeCount(*container).has_value(); }, 60s));
    for (const Page& page : pages) {
      SCOPED_TRACE(std::string(page.picture) + " at " + width);
      if (page.pushed) {
        const auto build = page.pushed;
        navigator().pushAndRemoveUntil(ui::pageRoute([build](ui::BuildContext&) { return build(); }),
                                       [](const ui::Route&) { return false; });
      } else {
        navigator().clearAndPushNamed(page.route);
      }
      // Pages that wait on the backend show their answer, not their spinner.
      tester->pump(1500ms);
      tester->settle();
      const bool shown = tester->findByType(page.view).empty() ? pageInView() == page.view : true;
      EXPECT_TRUE(shown) << "the page in view is " << pageInView();
      picture(std::string(page.picture) + "-" + width, size);
    }
    stop();
  }
}

}  // namespace
}  // namespace selvane::app
