// Trackpad and wheel input as views see it: a trackpad pinch becomes two
// pointers that end cancelled, and wheel turns carry their notches so
// high-resolution wheels can add up fractions. Through the window host on
// Qt's offscreen platform and through the headless tester alike.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>

#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/host/tester.h"
#include "toolkit/host/trackpad_pinch.h"
#include "toolkit/host/window_host.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {
namespace {

// Records what a listener and a gesture detector on one box see.
struct Recorder {
  // Events of all pointers together, in order of arrival; phasesOf and last pick out one pointer.
  std::vector<PointerEvent> events;
  // Only taps are written here, so an empty list means that no tap was recognised.
  std::vector<std::string> gestures;
  std::vector<double> scales;

  // The callbacks hold this recorder by address, so it must not move while events arrive. The
  // listener wraps the detector, so the raw events are recorded alongside whatever the detector
  // makes of them.
  ViewPtr view() {
    PointerCallbacks raw;
    auto keep = [this](const PointerEvent& e) { events.push_back(e); };
    raw.onPointerDown = keep;
    raw.onPointerMove = keep;
    raw.onPointerUp = keep;
    raw.onPointerCancel = keep;
    raw.onPointerSignal = keep;
    Gestures g;
    g.onTap = [this] { gestures.push_back("tap"); };
    g.onScaleUpdate = [this](const ScaleDetails& d) { scales.push_back(d.scale); };
    return listener(raw, gestureDetector(g, box({.color = Color(0xFF336699)})));
  }
  std::vector<PointerPhase> phasesOf(int pointer) const {
    std::vector<PointerPhase> out;
    for (const auto& e : events) {
      if (e.pointer == pointer) out.push_back(e.phase);
    }
    return out;
  }
  // Searches from the newest event back. The reference points into the vector, so it may dangle
  // once another event is recorded.
  const PointerEvent& last(int pointer) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->pointer == pointer) return *it;
    }
    // There is no event to refer to, so a pointer that was never seen fails the test with an
    // exception.
    throw std::runtime_error("no event of that pointer");
  }
};

void sendGesture(QWindow& window, Qt::NativeGestureType type, QPointF at, double value) {
  QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, window.mapToGlobal(at), value,
                        QPointF());
  // sendEvent delivers before it returns, so the event can live on the stack and its effects can
  // be checked right away.
  QCoreApplication::sendEvent(&window, &e);
}

TEST(TrackpadInputTest, AWindowPinchIsTwoPointersThatScaleAndEndCancelledWithoutATap) {
  // Declared before the host so that the virtual clock outlives it.
  async::VirtualScheduler scheduler;
  Recorder seen;
  WindowHost host(seen.view(), {.size = {400, 300}, .followDesktopColorScheme = false});
  host.show();
  QCoreApplication::processEvents();
  const QPointF at(200, 150);
  sendGesture(host.window(), Qt::BeginNativeGesture, at, 0);
  sendGesture(host.window(), Qt::ZoomNativeGesture, at, 0.25);
  sendGesture(host.window(), Qt::ZoomNativeGesture, at, 0.2);
  sendGesture(host.window(), Qt::EndNativeGesture, at, 0);
  // Time moves on before the checks, so that a tap recognised late, from a timer, would still be
  // caught.
  scheduler.advance(std::chrono::seconds(1));
  QCoreApplication::processEvents();

  const int a = TrackpadPinch::kFirstPointer;
  const int b = a + 1;
  // Begin puts both pointers down, each zoom step moves both, and the end cancels them. An up in
  // place of the cancel could pass for a tap.
  const std::vector<PointerPhase> expected{PointerPhase::down, PointerPhase::move, PointerPhase::move,
                                           PointerPhase::cancel};
  EXPECT_EQ(seen.phasesOf(a), expected);
  EXPECT_EQ(seen.phasesOf(b), expected);
  // 200 px apart, scaled by 1.25 and then 1.2: 300 px about the cursor.
  EXPECT_DOUBLE_EQ(seen.last(b).position.x() - seen.last(a).position.x(), 300);
  // The midpoint stays at the cursor, so the pointers end at x = 50 and x = 350.
  EXPECT_DOUBLE_EQ((seen.last(b).position.x() + seen.last(a).position.x()) / 2, 200);
  EXPECT_EQ(seen.last(a).kind, PointerKind::trackpad);
  ASSERT_FALSE(seen.scales.empty());
  // The detector reports the scale since the pinch began, 1.25 * 1.2 = 1.5, not the last step
  // alone.
  EXPECT_NEAR(seen.scales.back(), 1.5, 1e-9);
  EXPECT_TRUE(seen.gestures.empty());
}

TEST(TrackpadInputTest, WindowWheelEventsCarryTheirNotches) {
  async::VirtualScheduler scheduler;
  Recorder seen;
  WindowHost host(seen.view(), {.size = {400, 300}, .followDesktopColorScheme = false});
  host.show();
  QCoreApplication::processEvents();
  // Sends one wheel event and returns the notches of the newest recorded event, which is this one
  // because delivery is immediate.
  auto wheel = [&](QPoint pixels, QPoint angle) {
    QWheelEvent e({10, 10}, host.window().mapToGlobal(QPointF(10, 10)), pixels, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&host.window(), &e);
    return seen.events.back().scrollNotches;
  };
  EXPECT_EQ(wheel({}, {0, 120}), QPointF(0, -1));       // one notch away from the user
  // Qt counts 120 angle units to a notch and the sign is turned round: 15 / 120 = 0.125.
  EXPECT_EQ(wheel({}, {0, -15}), QPointF(0, 0.125));    // an eighth of a notch toward the user
  // With no angle given, the notches are worked out from the pixels, again with the sign turned
  // round.
  EXPECT_EQ(wheel({0, -25}, {}), QPointF(0, 25 / kWheelNotchPixels));  // pixels only
}

TEST(TrackpadInputTest, TheTesterSendsWheelTurnsAndTrackpadPinchesLikeTheWindow) {
  Tester t({400, 300});
  Recorder seen;
  t.mount(seen.view());
  t.wheel({10, 10}, {0, 120});
  EXPECT_EQ(seen.events.back().scrollNotches, QPointF(0, -1));
  EXPECT_EQ(seen.events.back().scrollDelta, QPointF(0, -kWheelNotchPixels));
  // Unlike wheel(), scroll() takes the scroll delta itself, so the sign stays: two notches' worth
  // of pixels gives +2.
  t.scroll({10, 10}, {0, 2 * kWheelNotchPixels});
  EXPECT_EQ(seen.events.back().scrollNotches, QPointF(0, 2));

  // The wheel events are dropped so that the checks below see the pinch alone.
  seen.events.clear();
  t.beginTrackpadPinch({200, 150});
  t.trackpadZoom(-0.5, {200, 150});
  t.endTrackpadPinch();
  const int a = TrackpadPinch::kFirstPointer;
  EXPECT_EQ(seen.phasesOf(a), (std::vector<PointerPhase>{PointerPhase::down, PointerPhase::move, PointerPhase::cancel}));
  // The step is a relative change, so the span goes from 200 to 200 * (1 - 0.5) = 100.
  EXPECT_DOUBLE_EQ(seen.last(a + 1).position.x() - seen.last(a).position.x(), 100);
  EXPECT_TRUE(seen.gestures.empty());
}

TEST(TrackpadInputTest, AZoomStepWithoutABeginStartsThePinchAndSpansStayWithinReach) {
  std::vector<PointerEvent> out;
  TrackpadPinch pinch([&](const PointerEvent& e) { out.push_back(e); });
  // The factor would be 1 - 5 = -4, a negative span that puts the second pointer left of the
  // first.
  pinch.zoom(-5, {50, 50}, std::chrono::microseconds(1));  // would turn the fingers inside out
  // Two downs come first, from the pinch starting by itself, then a move for each pointer; entries
  // 2 and 3 are those moves.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].phase, PointerPhase::down);
  EXPECT_GT(out[3].position.x() - out[2].position.x(), 0);
  EXPECT_TRUE(pinch.active());
  pinch.end(std::chrono::microseconds(2));
  pinch.end(std::chrono::microseconds(3));  // a second end sends nothing
  // The first end adds one event per pointer to the four before, 4 + 2 = 6, and the second adds
  // none.
  EXPECT_EQ(out.size(), 6u);
  EXPECT_FALSE(pinch.active());
}

}  // namespace
}  // namespace selvane::ui
