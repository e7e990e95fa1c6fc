// The servers page against its golden images: the desktop frame at 1280 and
// 1440 px and the phone's switch bar, in ink and mist.
// SELVANE_UPDATE_GOLDENS=1 rewrites them (look at each image before keeping it).
#include <QDir>
#include <cstdlib>

#include "tests/app/features/servers/servers_test_fixture.h"
#include "tests/support/golden_path.h"

namespace selvane::app::testing {
namespace {

using namespace std::chrono_literals;

class ServersGoldenTest : public ServersTest {
 protected:
  void useTheme(bool light) {
    ui::Tester scratch;
    scratch.scheduler().run(platform::Preferences::instance().setInt("theme_mode", light ? 1 : 2));
  }

  void check(const std::string& name) {
    tester->pump(300ms);
    tester->settle();
    const std::string path = selvane::testing::goldenPath(name);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
      ASSERT_TRUE(tester->savePng(path));
      return;
    }
    const auto diff = tester->compareGolden(path, 3, 40);
    EXPECT_FALSE(diff) << *diff;
  }

  // A connected exit, a favourite, and a picked node waiting to be switched to.
  void stage() {
    auto favorites = container->read(favoriteServersProvider.notifier());
    if (!favorites->isFavorite("sg1")) tester->scheduler().run(favorites->toggleFavorite("sg1"));
    setCurrent(catalogue[3]);
    setVpnState(VpnState::connected);
    surface().select("jp2");
    tester->settle();
  }
};

TEST_F(ServersGoldenTest, DesktopAt1280And1440) {
  for (bool light : {false, true}) {
    for (double width : {1280.0, 1440.0}) {
      SCOPED_TRACE(std::to_string(int(width)) + (light ? " mist" : " ink"));
      useTheme(light);
      open(QSizeF(width, 800));
      stage();
      check("servers_desktop_" + std::to_string(int(width)) + (light ? "_mist" : "_ink"));
    }
  }
}

TEST_F(ServersGoldenTest, PhoneSwitchBar) {
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "mist" : "ink");
    useTheme(light);
    open(QSizeF(390, 844));
    stage();
    check(std::string("servers_phone_switch_") + (light ? "mist" : "ink"));
  }
}

}  // namespace
}  // namespace selvane::app::testing
