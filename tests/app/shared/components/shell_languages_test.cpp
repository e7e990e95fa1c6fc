// The phone layout as a new user meets it in each of the six languages
// besides English, against the local backend: onboarding, the three shell
// pages and the pages the settings open at 800 px, and the shell pages at a
// phone's 390 px. With SELVANE_LANGUAGE_SCREENS_DIR set, one folder of
// pictures per language is written there; scripts/tour does that, to look
// at, not to keep.
#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "app/shared/components/shell_frame.h"
#include "devserver/testing/devserver_process.h"
#include "tests/app/shared/components/app_backend.h"
#include "tests/app/shared/components/shell_test_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;

class ShellLanguagesTest : public testing::ShellTest, public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() { backend_ = testing::startAppBackend("languages-token"); }
  static void TearDownTestSuite() { backend_.reset(); }

  void SetUp() override {
    ShellTest::SetUp();
    testing::connectApp(*backend_, "languages-token", dir.path());
  }
  void TearDown() override {
    ShellTest::TearDown();
    testing::disconnectApp();
  }

  // The real catalogue from the backend.
  std::vector<state::Override> overrides() override { return {}; }

  static inline std::unique_ptr<devserver::testing::DevServerProcess> backend_;
};

TEST_P(ShellLanguagesTest, EveryPhonePageIsDrawn) {
  const char* language = GetParam();
  const QSizeF size(800, 900);
  const struct {
    const char* route;
    const char* picture;
  } pages[] = {{"/onboarding", "onboarding"}, {"/home", "home"},       {"/servers", "servers"},
               {"/settings", "settings"},     {"/support", "support"}, {"/about", "about"},
               {"/notifications", "notifications"}};
  storeString("language_code", language);
  startOn(size, "/home");
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return loadedNodeCount(*container).has_value(); }, 60s));
  std::string folder;
  if (const char* out = std::getenv("SELVANE_LANGUAGE_SCREENS_DIR")) {
    folder = std::string(out) + "/" + language;
    std::filesystem::create_directories(folder);
  }
  auto draw = [&](const char* route, const std::string& picture) {
    SCOPED_TRACE(picture);
    navigator().clearAndPushNamed(route);
    // Pages that wait on the backend show their answer, not their spinner.
    tester->pump(1500ms);
    tester->settle();
    const QImage image = tester->render();
    EXPECT_EQ(image.size(), tester->media().size.toSize());
    if (!folder.empty()) {
      EXPECT_TRUE(image.save(QString::fromStdString(folder + "/" + picture + ".png")));
    }
  };
  for (const auto& page : pages) draw(page.route, page.picture);
  // The three shell pages on a phone's own width too.
  resize(QSizeF(390, 844));
  for (const char* route : {"/home", "/servers", "/settings"}) draw(route, std::string(route + 1) + "-390");
}

INSTANTIATE_TEST_SUITE_P(Languages, ShellLanguagesTest, ::testing::Values("zh", "es", "fr", "de", "pt", "it"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace selvane::app
