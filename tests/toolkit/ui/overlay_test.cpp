// Bottom sheets (drag to dismiss, fractions, height caps), dialogs with
// values, snack bars queued and timed in virtual time, toasts.
#include <gtest/gtest.h>

#include "toolkit/host/tester.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// An app whose home page is a blank box; tests open overlays from its context.
struct Host {
  // Declared before the tester and so destroyed after it, because the mounted app holds a pointer
  // to this key.
  NavigatorKey key;
  // The positions and sheet heights in the tests below are worked out from this size.
  Tester t{QSizeF(400, 800)};
  Host() {
    AppOptions o;
    o.navigatorKey = &key;
    o.onGenerateRoute = [](const RouteSettings& s) -> std::shared_ptr<Route> {
      return pageRoute([](BuildContext&) { return center(text("home")); }, s);
    };
    t.mount(app(o));
  }
  // Valid only once the app is mounted, which the constructor takes care of.
  NavigatorState& nav() { return *key.currentState(); }
  BuildContext& context() { return nav().context(); }
  MessengerState& messenger() { return MessengerState::of(context()); }
  QRectF rectOfText(const std::string& s) { return t.rectOf(t.one(t.findByText(s))); }
};

// The label sits in the middle, so its centre is also the centre of the sheet. The width is left
// to the sheet.
ViewPtr sheetBody(const std::string& label, double height) { return sizedBox(std::nullopt, height, center(text(label))); }

TEST(BottomSheetTest, DragDownDismissesAndAFixedSheetStays) {
  Host h;
  auto result = showModalBottomSheet<int>(h.context(), [](BuildContext&) { return sheetBody("sheet", 300); });
  h.t.settle();
  const QRectF shown = h.rectOfText("sheet");
  // A sheet 300 high spans 500 to 800, which puts its centre at 650.
  EXPECT_NEAR(shown.center().y(), 800 - 150, 1);

  // A short drag springs back.
  h.t.drag(shown.center(), {0, 60});
  h.t.settle();
  EXPECT_NEAR(h.rectOfText("sheet").center().y(), 800 - 150, 1);
  EXPECT_FALSE(result.isCompleted());

  // The old centre is still a valid starting point because the sheet has sprung back to it. This
  // time the drag covers 200 of the 300, enough to dismiss.
  h.t.drag(shown.center(), {0, 200});
  h.t.settle();
  ASSERT_TRUE(result.isCompleted());
  // Dismissing completes the result without a value, so a caller can tell it from a pop that
  // carries one.
  EXPECT_FALSE(result.get().has_value());
  EXPECT_TRUE(h.t.findByText("sheet").empty());

  // Neither a drag nor the barrier closes this one; popping it with a value does.
  auto fixed = showModalBottomSheet<int>(
      h.context(), [](BuildContext&) { return sheetBody("fixed", 300); },
      {.isDismissible = false, .enableDrag = false});
  h.t.settle();
  h.t.drag(h.rectOfText("fixed").center(), {0, 250});
  // The sheet's top is at 500, so this tap lands on the barrier.
  h.t.tap({200, 100});
  h.t.settle();
  EXPECT_EQ(h.t.findByText("fixed").size(), 1u);
  EXPECT_NEAR(h.rectOfText("fixed").center().y(), 800 - 150, 1);
  h.nav().pop(7);
  h.t.settle();
  ASSERT_TRUE(fixed.isCompleted());
  EXPECT_EQ(fixed.get(), 7);
}

TEST(BottomSheetTest, ContentHeightSheetsAreCappedAndBarrierTapsClose) {
  Host h;
  auto result = showModalBottomSheet(h.context(), [](BuildContext&) { return sheetBody("tall", 2000); },
                                     {.maxHeightFraction = 0.5});
  h.t.settle();
  // The panel is half the screen high, its content clipped to it.
  const QRectF panel = h.t.rectOf(h.t.one(h.t.findByType("SheetFrame")));
  // The body asks for 2000, and the cap allows 0.5 * 800 = 400.
  EXPECT_NEAR(panel.height(), 400, 0.5);
  EXPECT_NEAR(panel.bottom(), 800, 0.5);
  h.t.tap({200, 100});
  h.t.settle();
  EXPECT_TRUE(result.isCompleted());
}

TEST(BottomSheetTest, DraggableSheetMovesBetweenItsFractionsThenScrollsItsContent) {
  Host h;
  // Borrowed from the sheet's builder, and read here only while the sheet is still open.
  ScrollController* inner = nullptr;
  auto result = showModalBottomSheet(
      h.context(),
      [&](BuildContext&) {
        // In a window 800 high these fractions are 440, 280 and 680.
        return draggableSheet({.initialFraction = 0.55, .minFraction = 0.35, .maxFraction = 0.85},
                              [&](BuildContext&, ScrollController& c) {
                                inner = &c;
                                // The rows add up to 50 * 50 = 2500, more than the sheet's largest
                                // height, so there is something left to scroll. The list must use
                                // the controller it is given for one drag to serve both sheet and
                                // list.
                                return listView(50, [](BuildContext&, int i) {
                                  return sizedBox(std::nullopt, 50, text("row " + std::to_string(i)));
                                }, {.controller = &c});
                              });
      },
      {.isScrollControlled = true});
  h.t.settle();
  // Looked up anew on each call, since the height changes between drags.
  auto sheetHeight = [&] { return h.t.rectOf(h.t.one(h.t.findByType("DraggableSheetView"))).height(); };
  EXPECT_NEAR(sheetHeight(), 0.55 * 800, 0.5);

  // Up: the sheet grows to its maximum, then the list scrolls.
  h.t.drag({200, 500}, {0, -400}, 20);
  h.t.settle();
  EXPECT_NEAR(sheetHeight(), 0.85 * 800, 0.5);
  ASSERT_NE(inner, nullptr);
  // Growing from 440 to 680 uses up 240 of the 400 dragged, which leaves about 160 for the list.
  // The bound of 100 allows for some loss on the way.
  EXPECT_GT(inner->offset(), 100);

  // Down: the list goes back to its top first, then the sheet shrinks to its minimum.
  h.t.drag({200, 300}, {0, inner->offset() + 20}, 20);
  h.t.settle();
  EXPECT_NEAR(inner->offset(), 0, 0.5);
  // A distance of 400 is what separates the maximum of 680 from the minimum of 280.
  h.t.drag({200, 200}, {0, 400}, 20, milliseconds(60));  // slowly: a fast fling at the minimum closes
  h.t.settle();
  EXPECT_NEAR(sheetHeight(), 0.35 * 800, 0.5);
  // Reaching the minimum is not a dismissal in itself.
  EXPECT_FALSE(result.isCompleted());

  // Further down than the minimum closes the sheet.
  h.t.drag({200, 600}, {0, 150}, 20);
  h.t.settle();
  EXPECT_TRUE(result.isCompleted());
}

TEST(DialogTest, ReturnsItsValueAndOneDialogCanBeClosedByCode) {
  Host h;
  auto answer = showDialog<bool>(h.context(), [](BuildContext& context) {
    // Taken from the dialog's own context and captured as a pointer, so that the button's callback
    // can pop the dialog with a value later.
    NavigatorState* nav = &NavigatorState::of(context);
    return alertDialog({.title = text("Sure?"),
                        .actions = {dialogCloseButton(ToolkitText::cancel, false),
                                    dialogButton(ToolkitText::ok, [nav] { nav->pop(true); })}});
  });
  h.t.settle();
  h.t.tap(h.t.centerOf(h.t.one(h.t.findByText("OK"))));
  h.t.settle();
  ASSERT_TRUE(answer.isCompleted());
  // Compared as an optional because a plain truth test would also pass for a stored false.
  EXPECT_EQ(answer.get(), std::optional<bool>(true));

  // A tap outside dismisses: no value.
  auto dismissed = showDialog<bool>(h.context(), [](BuildContext&) { return alertDialog({.title = text("Again")}); });
  h.t.settle();
  h.t.tap({10, 10});
  h.t.settle();
  ASSERT_TRUE(dismissed.isCompleted());
  // No value at all, which differs from the false that the cancel button is given to return.
  EXPECT_FALSE(dismissed.get().has_value());

  // A spinner that cannot be dismissed, closed by code though another dialog is above it.
  auto spinner = dialogRoute([](BuildContext&) { return text("busy"); }, {.barrierDismissible = false});
  // The test keeps the route object so that it can name this very dialog later.
  auto busy = h.nav().push(spinner);
  auto above = showDialog(h.context(), [](BuildContext&) { return text("above"); });
  h.t.settle();
  // A pop would take the topmost dialog, "above", instead.
  h.nav().removeRoute(spinner);
  h.t.settle();
  EXPECT_TRUE(busy.isCompleted());
  EXPECT_FALSE(above.isCompleted());
  EXPECT_TRUE(h.t.findByText("busy").empty());
  EXPECT_EQ(h.t.findByText("above").size(), 1u);
}

TEST(SnackBarTest, BarsQueueAndLeaveOnTimeInVirtualTime) {
  Host h;
  auto& m = h.messenger();
  auto first = m.showSnackBar({.text = "first"});
  auto second = m.showSnackBar({.text = "second", .duration = seconds(2)});
  h.t.pump();
  EXPECT_EQ(m.currentSnackBarText(), "first");
  // Only the waiting bar counts, not the one on show.
  EXPECT_EQ(m.queuedSnackBars(), 1u);
  EXPECT_EQ(h.t.findByText("first").size(), 1u);

  // 250 ms in, then the default 4 s, then 250 ms out.
  h.t.pump(milliseconds(250 + 3900));
  EXPECT_EQ(m.currentSnackBarText(), "first");
  // The time is now 4350 ms, past the 250 + 4000 = 4250 at which the bar starts to leave. The next
  // pump covers the 250 ms it takes to go.
  h.t.pump(milliseconds(200));
  h.t.pump(milliseconds(300));
  ASSERT_TRUE(first.closed.isCompleted());
  EXPECT_EQ(first.closed.get(), SnackBarClosedReason::timeout);
  // The queue moves on by itself, without another call.
  EXPECT_EQ(m.currentSnackBarText(), "second");

  h.t.pump(milliseconds(250 + 2000 + 300));
  ASSERT_TRUE(second.closed.isCompleted());
  EXPECT_FALSE(m.currentSnackBarText().has_value());
  EXPECT_TRUE(h.t.findByText("second").empty());
}

TEST(SnackBarTest, ABarWithAnActionOutlivesItsDurationUntilTheActionIsUsed) {
  Host h;
  auto& m = h.messenger();
  int retried = 0;
  auto bar = m.showSnackBar({.text = "failed", .duration = seconds(5),
                             .action = SnackBarAction{.label = "Retry", .onPressed = [&] { ++retried; }}});
  auto next = m.showSnackBar({.text = "next"});
  // Six times the bar's duration, and the bar queued behind it keeps waiting as well.
  h.t.pump(seconds(30));
  EXPECT_EQ(m.currentSnackBarText(), "failed");
  EXPECT_FALSE(bar.closed.isCompleted());

  h.t.tap(h.t.centerOf(h.t.one(h.t.findByText("Retry"))));
  // Long enough for the 250 ms exit, after which the next bar takes over.
  h.t.pump(milliseconds(300));
  EXPECT_EQ(retried, 1);
  ASSERT_TRUE(bar.closed.isCompleted());
  EXPECT_EQ(bar.closed.get(), SnackBarClosedReason::action);
  EXPECT_EQ(m.currentSnackBarText(), "next");

  // Dismissed by a swipe.
  m.clearSnackBars();
  h.t.pump(milliseconds(300));
  // The action keeps this bar from timing out, so the swipe is what closes it.
  auto swiped = m.showSnackBar({.text = "swipe me", .action = SnackBarAction{.label = "Undo"}});
  // Waits out the 250 ms entrance, so the drag starts from where the bar comes to rest.
  h.t.pump(milliseconds(300));
  h.t.drag(h.t.centerOf(h.t.one(h.t.findByText("swipe me"))), {200, 0});
  h.t.pump();
  ASSERT_TRUE(swiped.closed.isCompleted());
  EXPECT_EQ(swiped.closed.get(), SnackBarClosedReason::swipe);
}

TEST(SnackBarTest, ToastsReplaceEachOtherAndClearAfterTheirTime) {
  Host h;
  auto& m = h.messenger();
  m.showToast("one", milliseconds(2200));
  h.t.pump(milliseconds(1000));
  m.showToast("two", milliseconds(2200));
  h.t.pump();
  // Toasts do not queue as snack bars do: the new one takes over at once.
  EXPECT_TRUE(h.t.findByText("one").empty());
  EXPECT_EQ(h.t.findByText("two").size(), 1u);
  // By now 3100 ms have passed since "one" was shown. Had its timer survived the replacement, it
  // would have cleared "two" at 2200.
  h.t.pump(milliseconds(2100));
  EXPECT_EQ(m.currentToast(), "two");
  // This makes 2300 ms for "two", just past its 2200.
  h.t.pump(milliseconds(200));
  EXPECT_FALSE(m.currentToast().has_value());
  EXPECT_TRUE(h.t.findByText("two").empty());
}

}  // namespace
}  // namespace selvane::ui
