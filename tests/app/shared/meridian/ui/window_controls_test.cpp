// The window controls against the window channel's host side: once with the
// tester's recording window and once with a real desktop window on the
// offscreen platform, then the failures the controls must survive.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/window_controls.h"
#include "tests/support/log_capture.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/host/tester.h"
#include "toolkit/host/window_channel.h"
#include "toolkit/host/window_host.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"

namespace selvane::app::meridian {
namespace {

using namespace std::chrono_literals;

// The scope's theme callback does nothing, because no test here switches theme. Mounting another
// view and then this tree again builds the controls afresh.
ui::ViewPtr controls() {
  return meridianScope(ThemeVariant::ink, [](ThemeVariant) {},
                       ui::align(ui::alignments::topRight, meridianWindowControls()));
}

// The messenger pair belongs to the process, not to a test, so a handler left on this end would
// still be there for the next test.
channels::BinaryMessenger& platformSide() { return channels::MessengerPair::process().platform(); }

// One window behind the channel, and how to let its events arrive.
struct WindowUnderTest {
  virtual ~WindowUnderTest() = default;
  virtual ui::WindowControl& control() = 0;
  virtual void desktopMaximizes(bool maximized) = 0;
  // Alternates Qt's event loop with 20 ms of tester time, because one side's step queues work for
  // the other: a tap sends a channel call, the window changes, and that change travels back before
  // the label can follow. Three rounds cover such a chain.
  virtual void settle(ui::Tester& t) {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      t.pump(20ms);
    }
  }
};

struct Recording final : WindowUnderTest {
  ui::RecordingWindow window;
  ui::WindowControl& control() override { return window; }
  // Changes the state without going through a control call, so it leaves no entry in calls(),
  // which RecordingWindow compares exactly.
  void desktopMaximizes(bool maximized) override { window.setMaximizedByDesktop(maximized); }
};

struct RealWindow final : WindowUnderTest {
  // Must stay declared before window: members are built in declaration order, and window is
  // constructed from host.
  ui::WindowHost host{ui::sizedBox(10, 10), {.size = {400, 300}, .customCaption = true,
                                              .followDesktopColorScheme = false}};
  ui::WindowHostControl window{host};
  // Shown from the start, so that the closing isVisible() check in the real-window test proves a
  // change.
  RealWindow() { host.show(); }
  ui::WindowControl& control() override { return window; }
  // Acts on the Qt window itself, past WindowControl, as a desktop would. The controls learn of it
  // through events, so settle() has to run before their label is checked.
  void desktopMaximizes(bool maximized) override {
    if (maximized) host.window().showMaximized();
    else host.window().showNormal();
  }
};

bool shows(ui::Tester& t, const std::string& label) { return !t.findBySemanticsLabel(label).empty(); }

// The maximise button changes its label with the window's state, so the label given here also says
// which state the caller expects to find.
void tapButton(ui::Tester& t, const std::string& label) { t.tap(t.centerOf(t.one(t.findBySemanticsLabel(label)))); }

// Runs the same steps on either kind of window and leaves it minimised and closed, for the caller
// to check in its own way. Close has to come last, since the steps before it need a live window.
void runContract(WindowUnderTest& w, ui::Tester& t) {
  selvane::testing::LogCapture logs;
  // Made before the mount, because the controls ask for the maximised state as soon as they enter
  // the tree.
  ui::WindowChannelHost channel(platformSide(), w.control());
  t.mount(controls());
  w.settle(t);
  EXPECT_TRUE(shows(t, "Maximize"));
  // The glyph is checked apart from the label, since the drawing and the semantics could disagree.
  EXPECT_TRUE(t.findByType("RestoreGlyph").empty());

  tapButton(t, "Maximize");
  w.settle(t);
  EXPECT_TRUE(w.control().isMaximized());
  EXPECT_TRUE(shows(t, "Restore"));
  EXPECT_FALSE(shows(t, "Maximize"));
  EXPECT_EQ(t.findByType("RestoreGlyph").size(), 1u);

  tapButton(t, "Restore");
  w.settle(t);
  EXPECT_FALSE(w.control().isMaximized());
  EXPECT_TRUE(shows(t, "Maximize"));

  // The desktop maximises the window: the host tells the controls.
  w.desktopMaximizes(true);
  w.settle(t);
  EXPECT_TRUE(shows(t, "Restore"));
  w.desktopMaximizes(false);
  w.settle(t);
  EXPECT_TRUE(shows(t, "Maximize"));

  // Leaving the tree and coming back asks again.
  w.desktopMaximizes(true);
  w.settle(t);
  // The window stays maximised while the controls are gone, and no change event follows the second
  // mount. The Restore label below can therefore only come from a new question to the host.
  t.mount(ui::sizedBox(1, 1));
  w.settle(t);
  t.mount(controls());
  w.settle(t);
  EXPECT_TRUE(shows(t, "Restore"));
  w.desktopMaximizes(false);
  w.settle(t);

  tapButton(t, "Minimize");
  w.settle(t);
  tapButton(t, "Close");
  w.settle(t);
  // The capture began before the channel was made, so these two checks cover the whole run, the
  // remount included.
  EXPECT_FALSE(logs.contains("🔴")) << logs.text();
  EXPECT_FALSE(logs.contains("❌")) << logs.text();
}

TEST(WindowControlsContractTest, RecordingWindow) {
  ui::Tester t({300, 100});
  Recording w;
  runContract(w, t);
  EXPECT_TRUE(w.window.minimized());
  EXPECT_TRUE(w.window.closed());
  // The two toggles are the taps on Maximize and Restore. The four changes made by the desktop and
  // the questions about the state do not count as calls.
  EXPECT_EQ(w.window.calls(),
            (std::vector<std::string>{"toggleMaximize", "toggleMaximize", "minimize", "close"}));
}

TEST(WindowControlsContractTest, RealWindowOnTheOffscreenPlatform) {
  ui::Tester t({300, 100});
  RealWindow w;
  runContract(w, t);
  EXPECT_FALSE(w.host.window().isVisible());  // closed after it was minimised
}

// A hand-made host for the failures a real one never gives.
struct ScriptedHost {
  channels::MethodChannel channel{platformSide(), kMeridianWindowChannel};
  // Looked up afresh for each call, so a test can swap it halfway. It must be set before the
  // controls mount: calling an empty std::function throws.
  std::function<void(const channels::MethodCall&, channels::MethodResult)> answer;
  ScriptedHost() {
    channel.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResult result) {
      answer(call, std::move(result));
    });
  }
  // The handler captures this and sits on the process-wide messenger. Left in place, it would run
  // on a dead object, and the test without a host would find one.
  ~ScriptedHost() { channel.setMethodCallHandler(nullptr); }
};

// Enough for a call and its answer to pass; Qt's event loop is left out because these tests have
// no desktop window.
void pump(ui::Tester& t) {
  for (int i = 0; i < 3; ++i) t.pump(20ms);
}

TEST(WindowControlsTest, AWrongTypedAnswerIsLoggedAndChangesNothing) {
  ui::Tester t({300, 100});
  selvane::testing::LogCapture logs;
  ScriptedHost host;
  // The question asked at mount gets a string where a bool is due, so the label must stay at its
  // starting value.
  host.answer = [](const channels::MethodCall&, channels::MethodResult result) { result.success("yes"); };
  t.mount(controls());
  pump(t);
  EXPECT_TRUE(shows(t, "Maximize"));
  EXPECT_TRUE(logs.contains("❌ window isMaximized: expected a bool")) << logs.text();
  // A null answer leaves the state as it is.
  host.answer = [](const channels::MethodCall&, channels::MethodResult result) { result.success(); };
  // Drops the error logged at mount, so the check below speaks for the null answer alone.
  logs.clear();
  tapButton(t, "Maximize");
  pump(t);
  EXPECT_TRUE(shows(t, "Maximize"));
  EXPECT_FALSE(logs.contains("❌"));
}

TEST(WindowControlsTest, MaximizedChangedWithAnythingButTrueMeansRestored) {
  ui::Tester t({300, 100});
  ScriptedHost host;
  host.answer = [](const channels::MethodCall&, channels::MethodResult result) { result.success(true); };
  t.mount(controls());
  pump(t);
  EXPECT_TRUE(shows(t, "Restore"));
  // Calls in the other direction, from the platform end into the app, on the channel the controls
  // listen to.
  channels::MethodChannel toApp(platformSide(), kMeridianWindowChannel);
  std::optional<channels::EncodableValue> reply;
  // The argument is the string "true", not the bool. The label falling back from Restore to
  // Maximize shows that the text is not taken for true.
  toApp.invokeMethod("maximizedChanged", "true").onComplete([&](const async::Future<channels::EncodableValue>& f) {
    // An error leaves reply empty, so the assertion below tells a failed or missing answer from a
    // null one.
    if (!f.hasError()) reply = f.get();
  });
  pump(t);
  EXPECT_TRUE(shows(t, "Maximize"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->isNull());  // every incoming call is answered with null
}

TEST(WindowControlsTest, WithoutAHostEveryRequestIsSilent) {
  ui::Tester t({300, 100});
  selvane::testing::LogCapture logs;
  t.mount(controls());
  pump(t);
  for (const char* label : {"Maximize", "Minimize", "Close"}) {
    tapButton(t, label);
    pump(t);
  }
  EXPECT_TRUE(shows(t, "Maximize"));
  EXPECT_FALSE(logs.contains("🔴")) << logs.text();
  EXPECT_FALSE(logs.contains("❌")) << logs.text();
  bool completed = false;
  // completed stays false if the future fails and also if it does not finish, so one check covers
  // both.
  meridianWindowInvoke("startDragging").onComplete([&](const async::Future<void>& f) { completed = !f.hasError(); });
  pump(t);
  EXPECT_TRUE(completed);
}

TEST(WindowControlsTest, APlatformErrorIsSwallowed) {
  ui::Tester t({300, 100});
  selvane::testing::LogCapture logs;
  ScriptedHost host;
  // The question at mount fails in the same way as the tap, so the label rests on the starting
  // state throughout.
  host.answer = [](const channels::MethodCall&, channels::MethodResult result) { result.error("busy", "not now"); };
  t.mount(controls());
  pump(t);
  tapButton(t, "Maximize");
  pump(t);
  EXPECT_TRUE(shows(t, "Maximize"));
  EXPECT_FALSE(logs.contains("🔴")) << logs.text();
}

TEST(WindowControlsTest, AnswersAfterLeavingTheTreeAreDropped) {
  ui::Tester t({300, 100});
  selvane::testing::LogCapture logs;
  ScriptedHost host;
  // Keeps the result objects unanswered, which lets the test choose when the reply arrives.
  std::vector<channels::MethodResult> held;
  host.answer = [&](const channels::MethodCall&, channels::MethodResult result) { held.push_back(std::move(result)); };
  t.mount(controls());
  pump(t);
  // Mounting sends exactly one request, so held[0] is the question about the maximised state.
  ASSERT_EQ(held.size(), 1u);
  t.mount(ui::sizedBox(1, 1));  // the controls leave before the answer comes
  pump(t);
  // Had the controls still been mounted, this answer would have turned the label to Restore.
  held[0].success(true);
  pump(t);
  EXPECT_TRUE(t.findBySemanticsLabel("Restore").empty());
  EXPECT_FALSE(logs.contains("🔴")) << logs.text();
}

TEST(WindowControlsTest, CloseButtonTurnsRedUnderTheMouse) {
  ui::Tester t({300, 100});
  t.mount(controls());
  pump(t);
  const QRectF close = t.rectOf(t.one(t.findBySemanticsLabel("Close")));
  const QRectF minimize = t.rectOf(t.one(t.findBySemanticsLabel("Minimize")));
  EXPECT_DOUBLE_EQ(close.width(), 46);
  t.hover(close.center());
  pump(t);
  // Sampled 3 pixels in from the corner, away from the button's middle, so that the colour read is
  // the fill and not the glyph.
  const QColor red = t.render().pixelColor((close.topLeft() + QPointF(3, 3)).toPoint());
  EXPECT_EQ(red.rgb(), QColor(0xE8, 0x11, 0x23).rgb());
  // Moving to the neighbour must take the red away again, so the same pixel is read a second time.
  t.hover(minimize.center());
  pump(t);
  const QColor fill = t.render().pixelColor((close.topLeft() + QPointF(3, 3)).toPoint());
  EXPECT_NE(fill.rgb(), red.rgb());
}

}  // namespace
}  // namespace selvane::app::meridian

namespace selvane::ui {
namespace {

TEST(WindowResizeEdgesTest, AFramelessWindowResizesFromABandAlongItsEdges) {
  async::VirtualScheduler scheduler;
  WindowHost frameless(sizedBox(10, 10), {.size = {400, 300}, .customCaption = true, .followDesktopColorScheme = false});
  frameless.show();
  QCoreApplication::processEvents();
  struct Row {
    QPointF at;
    Qt::Edges edges;
  };
  // In this 400 by 300 window, x = 2 lies inside the left band and x = 6 does not, while y = 296,
  // 4 from the bottom, still counts. A point near two edges reports both, which gives a diagonal
  // resize.
  for (const Row& r : {Row{{2, 150}, Qt::LeftEdge}, Row{{398, 150}, Qt::RightEdge}, Row{{200, 1}, Qt::TopEdge},
                       Row{{200, 296}, Qt::BottomEdge}, Row{{1, 1}, Qt::LeftEdge | Qt::TopEdge},
                       Row{{399, 299}, Qt::RightEdge | Qt::BottomEdge}, Row{{200, 150}, Qt::Edges()},
                       Row{{6, 150}, Qt::Edges()}}) {
    EXPECT_EQ(frameless.resizeEdgesAt(r.at), r.edges) << r.at.x() << "," << r.at.y();
  }
  frameless.toggleMaximize();
  QCoreApplication::processEvents();
  EXPECT_EQ(frameless.resizeEdgesAt({1, 1}), Qt::Edges());  // a maximised window keeps its size

  // Without customCaption the same corner point that gave two edges above gives none.
  WindowHost framed(sizedBox(10, 10), {.size = {400, 300}, .followDesktopColorScheme = false});
  EXPECT_EQ(framed.resizeEdgesAt({1, 1}), Qt::Edges());  // the system frame resizes it
}

}  // namespace
}  // namespace selvane::ui
