#pragma once

// The app's root on the headless tester against the local backend, opened
// straight on one route, in the ink (dark) or mist (light) look, with golden
// images of what it shows. SELVANE_UPDATE_GOLDENS=1 rewrites the images
// (look at each before keeping it).
#include <QDir>
#include <QSizeF>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "devserver/testing/devserver_process.h"
#include "platform/config/config_file.h"
#include "platform/http/http_client.h"
#include "tests/app/shared/components/app_backend.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/golden_path.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::app::testing {

enum class Look { ink, mist };

class FeatureScreenTest : public ShellTest {
 protected:
  static constexpr const char* kToken = "feature-token";

  static void SetUpTestSuite() { server_ = startAppBackend(kToken); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
    connectApp(*server_, kToken, dir.path());
    server_->clearFaults();
  }

  void TearDown() override {
    ShellTest::TearDown();
    disconnectApp();
    server_->clearFaults();
  }

  void storeInt(const std::string& key, int value) {
    ui::Tester scratch;
    scratch.scheduler().run(platform::Preferences::instance().setInt(key, value));
  }

  // The theme mode that gives the look (dark: the ink variant, the default).
  void useLook(Look look) { storeInt("theme_mode", look == Look::ink ? 2 : 1); }

  static std::string lookName(Look look) { return look == Look::ink ? "ink" : "mist"; }
  static std::string sizeName(QSizeF size) { return size.width() >= 1000 ? "desktop" : "phone"; }

  // Compares the screen with tests/golden/<name>.png (or writes it).
  void expectGolden(const std::string& name) {
    const std::string path = selvane::testing::goldenPath(name);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
      ASSERT_TRUE(tester->savePng(path)) << path;
      return;
    }
    const auto diff = tester->compareGolden(path, 3, 40);
    EXPECT_FALSE(diff) << name << ": " << *diff;
  }

  // The texts of the snack bars shown so far are not kept: this reads the one shown now.
  bool showsText(const std::string& text) { return !tester->findByText(text).empty(); }

  // Pumps frames until `done` (what the screen waits for may be real I/O,
  // which schedules no frame); false when it does not come within 20 s.
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      tester->pump(std::chrono::milliseconds(50));
    }
    return done();
  }
  bool loading() { return !tester->findBySemanticsLabel("Loading...").empty(); }

  void tapLabel(const std::string& label) {
    tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel(label))));
    tester->settle();
  }

  static inline std::unique_ptr<devserver::testing::DevServerProcess> server_;
};

}  // namespace selvane::app::testing
