// Gesture recognisers and their competition in the arena.
#include <gtest/gtest.h>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

// Sends simulated pointer input to gesture detectors and checks which callbacks fire and in what
// order. The callbacks append short names to an Events list, which a test compares whole and
// clears between steps. Where several recognisers want the same pointer, the lists show who won: a
// tap that loses reports a cancel in place of its tap. Time passes only as the test drives it, so
// timeouts are checked by pumping just short of them and then past them.
struct Events {
  std::vector<std::string> seen;
  void add(std::string s) { seen.push_back(std::move(s)); }
  bool has(const std::string& s) const { return std::find(seen.begin(), seen.end(), s) != seen.end(); }
};

// Takes the gestures by value and overwrites the three tap callbacks; any others the caller set
// are kept. The box gives a target of 100 by 100.
ViewPtr tapTarget(Events& e, Gestures extra = {}) {
  extra.onTapDown = [&e](const TapDetails&) { e.add("down"); };
  extra.onTap = [&e] { e.add("tap"); };
  extra.onTapCancel = [&e] { e.add("cancel"); };
  return gestureDetector(std::move(extra), sizedBox(100, 100, box({.color = Color(0xFF00FF00)})));
}

TEST(GestureTest, TapAndItsCancel) {
  Tester t({200, 200});
  Events e;
  t.mount(align(alignments::topLeft, tapTarget(e)));
  t.tap({50, 50});
  EXPECT_EQ(e.seen, (std::vector<std::string>{"down", "tap"}));

  e.seen.clear();  // moving beyond the slop cancels: a cancel is never a tap
  t.down({50, 50});
  t.move({50, 90});
  // Lifting the finger after the cancel adds nothing more.
  t.up();
  EXPECT_EQ(e.seen, (std::vector<std::string>{"down", "cancel"}));

  e.seen.clear();  // a pointer cancel is a tap cancel
  t.down({50, 50});
  t.cancel();
  EXPECT_EQ(e.seen, (std::vector<std::string>{"down", "cancel"}));
}

TEST(GestureTest, TapInsideADraggableAreaWinsUntilTheFingerMoves) {
  Tester t({300, 300});
  Events inner, outer;
  Gestures drag;
  drag.onHorizontalDragStart = [&](const DragDetails&) { outer.add("start"); };
  drag.onHorizontalDragUpdate = [&](const DragDetails& d) { outer.add("update " + std::to_string(int(d.delta.x()))); };
  drag.onHorizontalDragEnd = [&](const DragDetails&) { outer.add("end"); };
  // The padding puts the inner target at 50 to 150 on both axes, so a press at (100, 100) lands on
  // both detectors.
  t.mount(align(alignments::topLeft, gestureDetector(drag, padding(EdgeInsets::all(50), tapTarget(inner)))));

  t.tap({100, 100});
  EXPECT_EQ(inner.seen, (std::vector<std::string>{"down", "tap"}));
  // The drag recogniser stays silent when it loses; it never reports a start that it would have to
  // take back.
  EXPECT_TRUE(outer.seen.empty());

  inner.seen.clear();
  t.drag({100, 100}, {100, 0}, 5);
  // Once the movement makes it a drag, the tap has to give up the pointer it had already reported
  // as down.
  EXPECT_EQ(inner.seen, (std::vector<std::string>{"down", "cancel"}));
  // An assert, because front() and back() below are undefined on an empty list.
  ASSERT_FALSE(outer.seen.empty());
  // Only the two ends are compared; how the movement is split into updates is left open.
  EXPECT_EQ(outer.seen.front(), "start");
  EXPECT_EQ(outer.seen.back(), "end");
}

TEST(GestureTest, VerticalDragIgnoresHorizontalMovement) {
  Tester t({300, 300});
  Events e;
  Gestures g;
  g.onVerticalDragStart = [&](const DragDetails&) { e.add("v"); };
  g.onTap = [&] { e.add("tap"); };
  t.mount(gestureDetector(g, box({.color = Color(0xFF000000)})));
  t.drag({100, 100}, {15, 0}, 5);  // within the touch slop on y: still a tap candidate
  EXPECT_EQ(e.seen, (std::vector<std::string>{"tap"}));
  e.seen.clear();
  t.drag({100, 100}, {0, 60}, 5);
  // 60 pixels down is beyond the slop, so the drag wins and the tap does not fire as well.
  EXPECT_EQ(e.seen, (std::vector<std::string>{"v"}));
}

TEST(GestureTest, LongPressAfterItsTimeoutAndNotBefore) {
  Tester t({200, 200});
  Events e;
  Gestures g;
  g.onLongPress = [&](const TapDetails&) { e.add("long"); };
  g.onTap = [&] { e.add("tap"); };
  t.mount(gestureDetector(g, box({.color = Color(0xFF000000)})));
  t.down({20, 20});
  t.pump(std::chrono::milliseconds(499));
  EXPECT_TRUE(e.seen.empty());
  // Brings the total to 501 milliseconds, so the timeout has to lie between the two checks.
  t.pump(std::chrono::milliseconds(2));
  EXPECT_EQ(e.seen, (std::vector<std::string>{"long"}));
  t.up();
  EXPECT_EQ(e.seen, (std::vector<std::string>{"long"}));  // no tap after a long press

  // Alone in its arena the recogniser wins at once, yet still waits its time.
  Tester alone({200, 200});
  Events a;
  Gestures lp;
  lp.onLongPress = [&](const TapDetails&) { a.add("long"); };
  lp.onLongPressEnd = [&](const TapDetails&) { a.add("end"); };
  alone.mount(gestureDetector(lp, box({.color = Color(0xFF000000)})));
  alone.tap({20, 20});
  EXPECT_TRUE(a.seen.empty());
  alone.longPress({20, 20});
  // The end comes from letting go, and only after a press that was held long enough.
  EXPECT_EQ(a.seen, (std::vector<std::string>{"long", "end"}));
}

TEST(GestureTest, DoubleTapDelaysTheSingleTapUntilItsWindowCloses) {
  Tester t({200, 200});
  Events e;
  Gestures g;
  g.onDoubleTap = [&] { e.add("double"); };
  g.onTap = [&] { e.add("tap"); };
  t.mount(gestureDetector(g, box({.color = Color(0xFF000000)})));
  t.tap({20, 20});
  // A few pixels off the first tap, which still counts as the same spot.
  t.tap({24, 22});
  // Neither of the two taps is also reported as a single one.
  EXPECT_EQ(e.seen, (std::vector<std::string>{"double"}));
  e.seen.clear();
  t.tap({20, 20});
  // A second tap could still follow, so the single one is held back.
  EXPECT_TRUE(e.seen.empty());
  t.pump(std::chrono::milliseconds(400));
  EXPECT_EQ(e.seen, (std::vector<std::string>{"tap"}));
}

TEST(GestureTest, PinchReportsScaleAboutTheFocalPoint) {
  Tester t({400, 400});
  double lastScale = 0;
  int ends = 0;
  // Each update overwrites the last, so the value left at the end is the final scale.
  Gestures g;
  g.onScaleUpdate = [&](const ScaleDetails& d) { lastScale = d.scale; };
  g.onScaleEnd = [&](const ScaleDetails&) { ++ends; };
  t.mount(gestureDetector(g, box({.color = Color(0xFF000000)})));
  t.pinch({200, 200}, 100, 250);
  // The fingers go from 100 to 250 apart, and 250 / 100 = 2.5.
  EXPECT_NEAR(lastScale, 2.5, 0.01);
  // Two fingers lift, but the gesture ends once.
  EXPECT_EQ(ends, 1);
}

TEST(GestureTest, ListenersWatchWithoutTakingEventsAndGatesDecide) {
  Tester t({200, 200});
  Events e;
  int raw = 0;
  // From the outside in: listener, ignoring gate, absorbing gate, tap target. Both gates are in
  // the tree whatever the flags, so only their settings differ between the mounts. The raw count
  // is never reset and runs 1, 2, 2.
  auto tree = [&](bool absorb, bool ignore) {
    return listener({.onPointerDown = [&](const PointerEvent&) { ++raw; }},
                    ignorePointer(absorbPointer(tapTarget(e), absorb), ignore));
  };
  t.mount(align(alignments::topLeft, tree(false, false)));
  t.tap({50, 50});
  EXPECT_EQ(raw, 1);
  EXPECT_TRUE(e.has("tap"));

  e.seen.clear();
  t.mount(align(alignments::topLeft, tree(true, false)));
  t.tap({50, 50});
  EXPECT_EQ(raw, 2);  // the absorber is hit, so the listener above sees it
  EXPECT_TRUE(e.seen.empty());

  t.mount(align(alignments::topLeft, tree(false, true)));
  t.tap({50, 50});
  EXPECT_EQ(raw, 2);  // ignored: nothing here is hit
  EXPECT_TRUE(e.seen.empty());
}

TEST(GestureTest, HoverEnterMoveExitAndCursor) {
  Tester t({200, 200});
  Events e;
  t.mount(align(alignments::topLeft,
                mouseRegion({.onEnter = [&](const PointerEvent&) { e.add("enter"); },
                             .onExit = [&](const PointerEvent&) { e.add("exit"); },
                             .onHover = [&](const PointerEvent& p) { e.add("hover " + std::to_string(int(p.localPosition.x()))); },
                             .cursor = MouseCursor::click},
                            sizedBox(100, 100))));
  // Entering also counts as a move: this one call gives "enter" and then "hover 10".
  t.hover({10, 10});
  t.hover({20, 10});
  // The cursor is looked up by position in the render tree, so the second point can be asked about
  // while the pointer is still inside the region.
  EXPECT_EQ(cursorAt(*t.root().rootRender(), {20, 10}), MouseCursor::click);
  EXPECT_EQ(cursorAt(*t.root().rootRender(), {150, 150}), MouseCursor::basic);
  // Outside the 100 by 100 region: an exit, with no hover event for the new position.
  t.hover({150, 150});
  EXPECT_EQ(e.seen, (std::vector<std::string>{"enter", "hover 10", "hover 20", "exit"}));
}

TEST(GestureTest, TappableSpanInRichText) {
  Tester t({400, 100});
  int taps = 0;
  TextStyle style{.fontSize = 20};
  t.mount(align(alignments::topLeft, richText({{"Read the ", {}, {}}, {"terms", {}, [&] { ++taps; }}}, style)));
  // The spans are found as one joined text, so this is the rectangle of the whole line.
  const QRectF r = t.rectOf(t.one(t.findByText("Read the terms")));
  // Just inside the right edge lies "terms", the span with a callback; the tap near the left edge
  // below lands on "Read the ", which has none, so the count stays at 1.
  t.tap({r.right() - 5, r.center().y()});
  EXPECT_EQ(taps, 1);
  t.tap({r.left() + 5, r.center().y()});
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace selvane::ui
