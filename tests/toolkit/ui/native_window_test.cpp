// Native windows over a view's area: the slot places its window where the
// view is after each frame, follows it, and hands it back when hidden,
// offstage or gone; the window host makes it a child of its own window.
#include <gtest/gtest.h>

#include <QWindow>

#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/host/tester.h"
#include "toolkit/host/window_host.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/native_window.h"

namespace selvane::ui {
namespace {

// The slot fills what the gap leaves, so in a window of width w and height h its area is (0, top,
// w, h - top).
ViewPtr page(QWindow* window, bool visible, double top = 30, bool hidden = false) {
  return column({gap(top), expanded(offstage(hidden, nativeWindowSlot({.window = window, .visible = visible})))},
                {.crossAxisAlignment = CrossAxisAlignment::stretch});
}

TEST(NativeWindowTest, TheWindowFollowsTheViewAndGoesWhenHiddenOffstageOrRemoved) {
  Tester t({200, 100});
  QWindow window;
  t.mount(page(&window, true));
  // The slot places its window after a frame, so each mount must settle before the rectangle is
  // read.
  t.settle();
  EXPECT_EQ(t.nativeWindowRect(&window), QRectF(0, 30, 200, 70));

  t.mount(page(&window, true, 50));
  t.settle();
  EXPECT_EQ(t.nativeWindowRect(&window), QRectF(0, 50, 200, 50)) << "it follows the view";

  t.mount(page(&window, false, 50));
  t.settle();
  EXPECT_FALSE(t.nativeWindowRect(&window)) << "hidden: a cover is drawn instead";

  // The slot itself still asks to be visible, which leaves offstage as the sole reason for the
  // window to go.
  t.mount(page(&window, true, 50, true));
  t.settle();
  EXPECT_FALSE(t.nativeWindowRect(&window)) << "offstage";

  // The window is brought back first, since otherwise the removal check would pass without testing
  // anything.
  t.mount(page(&window, true, 50));
  t.settle();
  EXPECT_TRUE(t.nativeWindowRect(&window));
  t.mount(column({gap(50)}));
  t.settle();
  EXPECT_FALSE(t.nativeWindowRect(&window)) << "removed";
}

TEST(NativeWindowTest, AWindowThatGoesAwayIsLeftAlone) {
  Tester t({200, 100});
  auto window = std::make_unique<QWindow>();
  t.mount(page(window.get(), true));
  t.settle();
  ASSERT_TRUE(t.nativeWindowRect(window.get()));
  // The window is destroyed while the mounted slot still refers to it. The updates that follow
  // must not touch it, and the test passes by getting to its end.
  window.reset();
  t.mount(page(nullptr, true, 40));
  t.settle();
  t.mount(column({gap(50)}));
  t.settle();
}

TEST(NativeWindowTest, TheWindowHostMakesItAChildOverTheArea) {
  async::VirtualScheduler scheduler;
  QWindow child;
  WindowHost host(page(&child, true), {.size = {320, 200}, .followDesktopColorScheme = false});
  host.show();
  scheduler.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(child.parent(), &host.window());
  // The geometry is relative to the host's window: below the gap of 30, 200 - 30 = 170 remains.
  EXPECT_EQ(child.geometry(), QRect(0, 30, 320, 170));
  EXPECT_TRUE(child.isVisible());

  host.root().setView(page(&child, false));
  scheduler.advance(std::chrono::milliseconds(50));
  EXPECT_FALSE(child.isVisible());
  // Hiding alone is not enough. A Qt parent deletes its children, and this child is a local
  // variable that must not be deleted by the host's window.
  EXPECT_EQ(child.parent(), nullptr);
}

}  // namespace
}  // namespace selvane::ui
