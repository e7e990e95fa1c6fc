// The home surface against its golden images, in ink and mist: the desktop
// (1280×800) idle, connecting, connected and failed, and the phone (390×844)
// idle with its country strip and a toast. SELVANE_UPDATE_GOLDENS=1 rewrites
// them (look at each image before keeping it).
#include <QDir>
#include <chrono>
#include <cstdlib>

#include "tests/app/features/home/home_surface_fixture.h"
#include "tests/support/golden_path.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using meridian::ThemeVariant;
using testing::HomeSurfaceTest;

std::string homeGoldenPath(const std::string& name) {
  return selvane::testing::goldenPath("home_" + name);
}

class HomeSurfaceGoldenTest : public HomeSurfaceTest, public ::testing::WithParamInterface<ThemeVariant> {
 protected:
  void SetUp() override {
    HomeSurfaceTest::SetUp();
    current = servers[0];  // Tokyo, from Seoul
    status = VpnStatus{.duration = "00:04:27"};
    speed = NetworkSpeedData{.downloadSpeed = 2.4, .uploadSpeed = 0.35};
  }

  void expectGolden(const std::string& scene) {
    const std::string name = scene + (GetParam() == ThemeVariant::mist ? "_mist" : "_ink");
    SCOPED_TRACE(name);
    const std::string path = homeGoldenPath(name);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
      ASSERT_TRUE(tester->savePng(path));
      return;
    }
    const auto diff = tester->compareGolden(path, 3, 60);
    EXPECT_FALSE(diff) << *diff;
  }
};

TEST_P(HomeSurfaceGoldenTest, DesktopInEveryLinkState) {
  const struct {
    const char* scene;
    VpnState state;
    std::chrono::milliseconds settle;
  } scenes[] = {
      {"desktop_idle", VpnState::disconnected, 400ms},
      // The arc part-way: 1.2 s into the connect run.
      {"desktop_connecting", VpnState::connecting, 1200ms},
      // After the fly to the exit.
      {"desktop_connected", VpnState::connected, 1600ms},
      {"desktop_failed", VpnState::error, 400ms},
  };
  for (const auto& s : scenes) {
    mount({1280, 800}, true, s.state, GetParam());
    advance(s.settle);
    expectGolden(s.scene);
  }
}

TEST_P(HomeSurfaceGoldenTest, PhoneIdleWithTheStripAndAToast) {
  mount({390, 844}, false, VpnState::disconnected, GetParam());
  tapText("South Korea");
  advance(400ms);
  ASSERT_TRUE(shows("Switched to South Korea · Seoul 01 · 35 ms"));
  expectGolden("phone_idle_toast");
}

INSTANTIATE_TEST_SUITE_P(Variants, HomeSurfaceGoldenTest, ::testing::Values(ThemeVariant::ink, ThemeVariant::mist),
                         [](const auto& info) { return info.param == ThemeVariant::mist ? "mist" : "ink"; });

}  // namespace
}  // namespace selvane::app
