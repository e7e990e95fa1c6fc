// The desktop window host on Qt's offscreen platform: lifecycle from window
// states and focus, pointer cancel on focus loss, wheel deltas, frames only
// when something changed, the back key and leaving the app, the input
// method, and the colour-scheme value of the portal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintDeviceWindow>
#include <QWheelEvent>
#include <QWindow>

#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/host/desktop_appearance.h"
#include "toolkit/host/window_host.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::ui {
namespace {

// Qt delivers a window's requested update from a timer of 5 ms real time by
// default, so an update asked for at show could arrive after the tests have
// moved the virtual clock on (and draw a frame the test did not expect).
// With no idle time it arrives on the next pass of the event loop, inside
// pumpQt. Qt reads the setting once, before the first window asks.
const bool kUpdatesOnTheNextPass = qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");

struct HostFixture : ::testing::Test {
  async::VirtualScheduler scheduler;
  std::vector<std::string> seen;
  std::vector<AppLifecycle> states;

  ViewPtr app() {
    Gestures g;
    g.onTap = [this] { seen.push_back("tap"); };
    g.onTapCancel = [this] { seen.push_back("cancel"); };
    PointerCallbacks wheel;
    wheel.onPointerSignal = [this](const PointerEvent& e) {
      seen.push_back("scroll " + std::to_string(int(e.scrollDelta.x())) + "," + std::to_string(int(e.scrollDelta.y())));
    };
    return listener(wheel, gestureDetector(g, box({.color = Color(0xFF336699)})));
  }
  void pumpQt() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    scheduler.advance(std::chrono::milliseconds(20));
  }
  void mouse(QWindow& w, QEvent::Type type, QPointF at) {
    QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
  }
};

TEST_F(HostFixture, LifecycleFollowsWindowStatesAndFocusLossCancelsThePress) {
  WindowHost host(app(), {.size = {320, 200}, .followDesktopColorScheme = false});
  host.root().onLifecycle = [this](AppLifecycle s) { states.push_back(s); };
  host.show();
  pumpQt();
  EXPECT_EQ(host.root().media().size, QSizeF(320, 200));

  mouse(host.window(), QEvent::MouseButtonPress, {50, 50});
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&host.window(), &out);
  mouse(host.window(), QEvent::MouseButtonRelease, {50, 50});
  pumpQt();
  EXPECT_EQ(seen, (std::vector<std::string>{"cancel"}));  // never a tap
  QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&host.window(), &in);

  host.minimize();
  pumpQt();
  host.window().showNormal();
  pumpQt();
  EXPECT_EQ(states, (std::vector<AppLifecycle>{AppLifecycle::inactive, AppLifecycle::resumed, AppLifecycle::paused,
                                               AppLifecycle::resumed}));

  // A tap still works afterwards.
  seen.clear();
  mouse(host.window(), QEvent::MouseButtonPress, {50, 50});
  mouse(host.window(), QEvent::MouseButtonRelease, {50, 50});
  pumpQt();
  EXPECT_EQ(seen, (std::vector<std::string>{"tap"}));
}

TEST_F(HostFixture, WheelNotchesBecomeScrollDeltasAndFramesRunOnlyWhenDirty) {
  WindowHost host(app(), {.size = {320, 200}, .followDesktopColorScheme = false});
  host.show();
  pumpQt();
  // One notch away from the user (+120) moves the content down: negative.
  QWheelEvent away({10, 10}, host.window().mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&host.window(), &away);
  QWheelEvent pixels({10, 10}, host.window().mapToGlobal(QPointF(10, 10)), QPoint(3, -7), QPoint(0, -24),
                     Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
  QCoreApplication::sendEvent(&host.window(), &pixels);
  EXPECT_EQ(seen, (std::vector<std::string>{"scroll 0,-" + std::to_string(int(kWheelNotchPixels)), "scroll -3,7"}));

  const int frames = host.root().frameCount();
  ASSERT_GT(frames, 0);
  scheduler.advance(std::chrono::seconds(1));
  pumpQt();
  EXPECT_EQ(host.root().frameCount(), frames);  // nothing changed, nothing drawn
  host.window().resize(400, 240);
  pumpQt();
  EXPECT_EQ(host.root().media().size, QSizeF(400, 240));
  EXPECT_EQ(host.root().frameCount(), frames + 1);
  EXPECT_EQ(host.root().frame().size(), QSize(400, 240) * host.window().devicePixelRatio());
}

// A window that shows the same picture for two seconds lets the root's copy
// go; when Qt asks for the picture again (the window uncovered, say), it is
// drawn whole, the same as before.
TEST_F(HostFixture, AWindowAtRestLetsItsPictureGoAndDrawsItAgainWhenAsked) {
  WindowHost host(app(), {.size = {320, 200}, .followDesktopColorScheme = false});
  host.show();
  pumpQt();
  const QImage shown = host.root().frame().copy();
  ASSERT_FALSE(shown.isNull());
  scheduler.advance(std::chrono::seconds(1));
  pumpQt();
  EXPECT_FALSE(host.root().frame().isNull());  // not at rest yet
  scheduler.advance(std::chrono::seconds(2));
  pumpQt();
  EXPECT_TRUE(host.root().frame().isNull());

  const int frames = host.root().frameCount();
  static_cast<QPaintDeviceWindow&>(host.window()).update();
  QEvent paint(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&host.window(), &paint);
  EXPECT_EQ(host.root().frameCount(), frames + 1);
  EXPECT_EQ(host.root().lastDamage(), host.root().frame().rect());
  EXPECT_EQ(host.root().frame(), shown);
}

// The rest also packs the pictures kept for the next frame; the picture
// drawn from them when Qt asks again is the same.
TEST_F(HostFixture, AWindowAtRestPacksItsLayersAndShowsThemTheSameAgain) {
  const BoxDecoration card{.color = Color(0xFFFFFFFF),
                           .borderRadius = BorderRadius::circular(8),
                           .boxShadow = {BoxShadow{Color(0x55000000), {0, 3}, 10, 0}}};
  WindowHost host(stack({positionedFill(box({.color = Color(0xFF336699)})),
                         positioned({.left = 40, .top = 30, .width = 160, .height = 90},
                                    repaintBoundary(box({.decoration = card})))},
                        alignments::topLeft, StackFit::expand),
                  {.size = {320, 200}, .followDesktopColorScheme = false});
  host.show();
  pumpQt();
  const QImage shown = host.root().frame().copy();
  RenderBox* layer = nullptr;
  std::function<void(RenderBox&)> find = [&](RenderBox& b) {
    if (b.isRepaintBoundary()) layer = &b;
    for (RenderBox* c : b.children()) find(*c);
  };
  find(*host.root().rootRender());
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(layer->layerPacked());
  scheduler.advance(std::chrono::seconds(3));
  pumpQt();
  EXPECT_TRUE(layer->layerPacked());

  static_cast<QPaintDeviceWindow&>(host.window()).update();
  QEvent paint(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&host.window(), &paint);
  EXPECT_TRUE(layer->layerPacked());  // drawn as it is
  EXPECT_EQ(host.root().frame(), shown);
}

void pressKey(QWindow& w, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &up);
}

void pressBackButton(QWindow& w) {
  QMouseEvent down(QEvent::MouseButtonPress, {30, 30}, w.mapToGlobal(QPointF(30, 30)), Qt::BackButton,
                   Qt::BackButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, {30, 30}, w.mapToGlobal(QPointF(30, 30)), Qt::BackButton,
                 Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &up);
}

TEST_F(HostFixture, BackKeyAndBackButtonPopRoutesThenLeaveTheApp) {
  NavigatorKey key;
  int left = 0;
  WindowHost host(ui::app({.navigatorKey = &key,
                       .onGenerateRoute = [](const RouteSettings& s) -> std::shared_ptr<Route> {
                         return pageRoute([](BuildContext&) { return box({.color = Color(0xFF336699)}); }, s);
                       }}),
                  {.size = {320, 200}, .followDesktopColorScheme = false, .onLeaveApp = [&] { ++left; }});
  host.show();
  pumpQt();
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& r : key.currentState()->routes()) out.push_back(r->settings().name);
    return out;
  };
  key.currentState()->pushNamed("/a");
  key.currentState()->pushNamed("/b");
  scheduler.advance(std::chrono::seconds(1));
  pumpQt();
  ASSERT_EQ(names(), (std::vector<std::string>{"/", "/a", "/b"}));

  pressKey(host.window(), Qt::Key_Escape);
  scheduler.advance(std::chrono::seconds(1));
  pumpQt();
  EXPECT_EQ(names(), (std::vector<std::string>{"/", "/a"}));  // one pop, not two
  pressBackButton(host.window());
  scheduler.advance(std::chrono::seconds(1));
  pumpQt();
  EXPECT_EQ(names(), (std::vector<std::string>{"/"}));
  EXPECT_EQ(left, 0);
  pressKey(host.window(), Qt::Key_Escape);
  pumpQt();
  EXPECT_EQ(left, 1);  // nothing left to pop
  EXPECT_EQ(names(), (std::vector<std::string>{"/"}));
}

TEST_F(HostFixture, LeavingTheAppClosesTheWindowUnlessTheAppSaysOtherwise) {
  WindowHost host(app(), {.size = {320, 200}, .followDesktopColorScheme = false});
  host.show();
  pumpQt();
  ASSERT_TRUE(host.window().isVisible());
  pressBackButton(host.window());  // no navigator: straight to leaving
  pumpQt();
  EXPECT_FALSE(host.window().isVisible());
  EXPECT_TRUE(seen.empty());  // the back button is no press for the views
}

TEST_F(HostFixture, InputMethodTalksToTheFocusedField) {
  TextEditingController controller("a");
  FocusNode node("field");
  WindowHost host(ui::app({.onGenerateRoute = [&](const RouteSettings& s) -> std::shared_ptr<Route> {
                    return pageRoute(
                        [&](BuildContext&) { return textField({.controller = &controller, .focusNode = &node}); }, s);
                  }}),
                  {.size = {320, 200}, .followDesktopColorScheme = false});
  host.show();
  pumpQt();
  auto ask = [&](Qt::InputMethodQuery one) {
    QInputMethodQueryEvent query(one | Qt::ImHints);
    QCoreApplication::sendEvent(&host.window(), &query);
    return query.value(one);
  };
  EXPECT_FALSE(ask(Qt::ImEnabled).toBool());  // no field has the focus

  node.requestFocus();
  scheduler.advance(std::chrono::milliseconds(50));
  pumpQt();
  EXPECT_TRUE(ask(Qt::ImEnabled).toBool());
  EXPECT_EQ(ask(Qt::ImSurroundingText).toString(), "a");
  EXPECT_EQ(ask(Qt::ImCursorPosition).toInt(), 1);

  QInputMethodEvent preedit("ni", {});
  QCoreApplication::sendEvent(&host.window(), &preedit);
  QInputMethodEvent commit;
  commit.setCommitString("你");
  QCoreApplication::sendEvent(&host.window(), &commit);
  pumpQt();
  EXPECT_EQ(controller.text(), "a你");
}

TEST(DesktopAppearanceTest, ReadsTheColorSchemeInAnyNesting) {
  const QVariant once = QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))));
  const QVariant twice = QVariant::fromValue(QDBusVariant(once));
  EXPECT_EQ(DesktopAppearance::prefersDark(once), true);
  EXPECT_EQ(DesktopAppearance::prefersDark(twice), true);
  EXPECT_EQ(DesktopAppearance::prefersDark(QVariant::fromValue(uint(2))), false);
  EXPECT_EQ(DesktopAppearance::prefersDark(QVariant::fromValue(uint(0))), false);
  EXPECT_EQ(DesktopAppearance::prefersDark(QVariant(QString("dark"))), std::nullopt);
}

TEST(DesktopAppearanceTest, ReadsTheAnimationSettingInAnyNesting) {
  const QVariant off = QVariant::fromValue(QDBusVariant(QVariant(false)));
  EXPECT_EQ(DesktopAppearance::animationsEnabled(off), false);
  EXPECT_EQ(DesktopAppearance::animationsEnabled(QVariant::fromValue(QDBusVariant(off))), false);
  EXPECT_EQ(DesktopAppearance::animationsEnabled(QVariant(true)), true);
  EXPECT_EQ(DesktopAppearance::animationsEnabled(QVariant::fromValue(uint(0))), std::nullopt);
}

TEST_F(HostFixture, ReducedMotionCanBeForcedAndSetByTheDesktop) {
  WindowHost forced(app(), {.size = {100, 100}, .followDesktopColorScheme = false, .disableAnimations = true});
  EXPECT_TRUE(forced.root().media().disableAnimations);
  WindowHost plain(app(), {.size = {100, 100}, .followDesktopColorScheme = false});
  EXPECT_FALSE(plain.root().media().disableAnimations);
  plain.setDisableAnimations(true);  // what the desktop's setting does
  EXPECT_TRUE(plain.root().media().disableAnimations);
}

}  // namespace
}  // namespace selvane::ui
