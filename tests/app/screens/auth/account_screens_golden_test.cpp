// The sign-in screen (empty, with the form's messages, busy), the support
// centre with its FAQ sheet and the about screen against their golden
// images, on the phone (390×844) and the desktop (1280×800), in ink and
// mist. SELVANE_UPDATE_GOLDENS=1 rewrites them (look at each before keeping it).
#include <QDir>
#include <cstdlib>

#include "platform/config/config_file.h"
#include "platform/desktop/desktop_services.h"
#include "tests/app/screens/auth/account_screens_fixture.h"
#include "tests/support/golden_path.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

// An account state the test sets as it likes.
class ScriptedAuth final : public AuthStateNotifier {
 public:
  using AuthStateNotifier::AuthStateNotifier;
  void show(AuthState next) { setState(std::move(next)); }
};

struct Fit {
  const char* name;
  QSizeF size;
};

class AccountScreensGoldenTest : public testing::AccountScreensTest,
                                 public ::testing::WithParamInterface<std::tuple<Fit, int>> {
 protected:
  void SetUp() override {
    AccountScreensTest::SetUp();
    platform::PackageInfo::overrideCurrent(platform::PackageInfo{"SELVANE VPN", "x", "3.0.0", "12"});
    storeThemeMode(std::get<1>(GetParam()));
    // The account client is made with the screen; nothing reaches the network.
    selvane::testing::writeFile(dir / "config.env", "API_BASE_URL=http://127.0.0.1:9\nAPI_TOKEN_MOBILE=x\n");
    ui::Tester scratch;
    scratch.scheduler().run(platform::ConfigFile::load(dir / "config.env"));
  }
  void TearDown() override {
    AccountScreensTest::TearDown();
    platform::ConfigFile::unload();
    platform::PackageInfo::overrideCurrent(std::nullopt);
  }

  std::vector<state::Override> overrides() override {
    auto list = AccountScreensTest::overrides();
    list.push_back(authStateProvider.overrideWith([](state::Ref ref) {
      return std::make_shared<ScriptedAuth>(ref.read(authServiceProvider));
    }));
    return list;
  }

  void check(const std::string& scene) {
    const auto [fit, mode] = GetParam();
    const std::string name = scene + "_" + fit.name + (mode == 1 ? "_mist" : "_ink");
    SCOPED_TRACE(name);
    const std::string path = selvane::testing::goldenPath("screens_" + name);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
      ASSERT_TRUE(tester->savePng(path));
      return;
    }
    const auto diff = tester->compareGolden(path, 3, 40);
    EXPECT_FALSE(diff) << *diff;
  }
};

TEST_P(AccountScreensGoldenTest, SignInEmptyWithMessagesAndBusy) {
  const QSizeF size = std::get<0>(GetParam()).size;
  openSignIn(size);
  check("signin_empty");

  press("Sign Up");
  tester->settle();
  type("Enter your email", "ada@example");
  type("Enter your password", "abc");
  press("Sign Up");
  tester->settle();
  ASSERT_EQ(fieldError("Enter your full name"), "Please enter your full name");
  unfocus();
  tester->settle();
  check("signin_errors");

  openSignIn(size);
  type("Enter your email", "demo@selvane.test");
  type("Enter your password", "password");
  unfocus();
  auto scripted = std::static_pointer_cast<ScriptedAuth>(container->read(authStateProvider.notifier()));
  AuthState busy;
  busy.status = AuthStatus::loading;
  busy.isLoading = true;
  scripted->show(busy);
  tester->pump(400ms);  // the spinner turns for as long as it shows: pump, never settle
  check("signin_busy");
}

TEST_P(AccountScreensGoldenTest, SupportCentreWithTheFaqSheet) {
  startOn(std::get<0>(GetParam()).size, "/support");
  tester->pump(1500ms);
  tester->settle();
  press("FAQ");
  tester->settle();
  press("Why is my connection slow?");
  tester->settle();
  check("support_faq");
}

TEST_P(AccountScreensGoldenTest, About) {
  startOn(std::get<0>(GetParam()).size, "/about");
  tester->pump(1500ms);
  tester->settle();
  check("about");
}

INSTANTIATE_TEST_SUITE_P(Fits, AccountScreensGoldenTest,
                         ::testing::Combine(::testing::Values(Fit{"phone", {390, 844}}, Fit{"desktop", {1280, 800}}),
                                            ::testing::Values(2, 1)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 1 ? "_mist" : "_ink");
                         });

}  // namespace
}  // namespace selvane::app
