// The app's hooks for failures that reach the event loop: an uncaught
// asynchronous error and a view that fails to build each log their line and
// then the stack, demangled, on a line of its own; the hook in force before
// still hears every report first.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/app_error_hooks.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/future.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/core/error_hooks.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

// Failures are raised from both sides, an asynchronous error or timer on a virtual scheduler and a
// mounted view whose build throws, and the captured log is then checked line by line. Each test
// looks up the report by its exact text and passes its index to expectStackLine, which judges the
// line that follows. The hooks are process-wide, so a test installs them itself and TearDown
// clears them. In the view test the earlier hook has to be set before installAppErrorHooks, which
// is the moment it is kept.
class ErrorHookBrokenView final : public ui::StatelessView {
 public:
  ui::ViewPtr build(ui::BuildContext&) const override { throw std::runtime_error("broken card"); }
  std::string typeName() const override { return "ErrorHookBrokenView"; }
};

class AppErrorHooksTest : public ::testing::Test {
 protected:
  // Without this the view test's lambda would stay installed with references to locals of a test
  // that has ended.
  void TearDown() override {
    setErrorReportHook({});
    setUncaughtAsyncErrorHandler({});
  }

  // The index of the line equal to `line`, or -1.
  static long indexOf(const testing::LogCapture& log, const std::string& line) {
    const auto& lines = log.lines();
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
  }

  static void expectStackLine(const testing::LogCapture& log, long after) {
    ASSERT_GE(after, 0) << log.text();
    // With 5 lines and the report at index 4, 5 < 5 fails and the test stops before reading past
    // the end.
    ASSERT_LT(after + 1, static_cast<long>(log.lines().size())) << log.text();
    const std::string& stack = log.lines()[static_cast<std::size_t>(after + 1)];
    EXPECT_EQ(stack.rfind("#0 ", 0), 0u) << stack;
    EXPECT_NE(stack.find("selvane::"), std::string::npos) << "demangled frames: " << stack;
    // _ZN starts the mangled form of a namespaced C++ name.
    EXPECT_EQ(stack.find("_ZN"), std::string::npos) << stack;
  }
};

TEST_F(AppErrorHooksTest, AnUncaughtAsyncErrorIsLoggedThenItsStackAndTheLoopGoesOn) {
  async::VirtualScheduler loop;
  testing::LogCapture log;
  installAppErrorHooks();
  async::unawaited(async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error("lost in the background"))),
                   "a background task");
  bool later = false;
  // The throw comes at 1 s and the flag is set at 2 s, so `later` turns true only if the loop
  // outlives the first timer's error.
  async::Timer::run(std::chrono::seconds(1), [] { throw std::runtime_error("timer gave up"); });
  async::Timer::run(std::chrono::seconds(2), [&] { later = true; });
  loop.advance(std::chrono::seconds(3));
  EXPECT_TRUE(later);
  expectStackLine(log, indexOf(log, "🔴 Uncaught async error: lost in the background"));
  expectStackLine(log, indexOf(log, "🔴 Uncaught async error: timer gave up"));
  EXPECT_FALSE(log.contains("Uncaught error in")) << log.text();
}

TEST_F(AppErrorHooksTest, AViewErrorReachesTheKeptHookFirstThenItsTwoLines) {
  testing::LogCapture log;
  std::vector<std::string> kept;
  setErrorReportHook([&](const ErrorReport& report) {
    kept.push_back(report.context + ": " + describeException(report.exception));
    debugPrint("kept hook ran");
  });
  installAppErrorHooks();
  ui::Tester tester;
  tester.mount(ui::column({ui::make<ErrorHookBrokenView>(), ui::text("below")}));
  EXPECT_EQ(tester.findByText("below").size(), 1u) << "the rest of the screen keeps working";
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "building ErrorHookBrokenView: broken card");
  const long line = indexOf(log, "🔴 View build error: broken card (building ErrorHookBrokenView)");
  // The kept hook prints a line of its own, so its place directly before the report shows the
  // order in which the two ran.
  EXPECT_EQ(indexOf(log, "kept hook ran"), line - 1) << log.text();
  expectStackLine(log, line);
}

TEST(StackTraceTest, FramesAreNumberedAndBounded) {
  const std::string stack = currentStackTrace(0, 3);
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.rfind("#0 ", 0), 0u) << stack;
  // Three frames are joined by two line breaks, with none after the last frame.
  EXPECT_EQ(std::count(stack.begin(), stack.end(), '\n'), 2) << stack;
  EXPECT_TRUE(currentStackTrace(0, 0).empty());
}

}  // namespace
}  // namespace selvane::app
