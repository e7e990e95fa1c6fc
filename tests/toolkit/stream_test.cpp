/*
 * Checks the stream controllers against a virtual scheduler, so delivery happens only when a test
 * flushes microtasks or runs the loop. Events go from a controller through optional where and map
 * stages to listeners, whose handles end the subscription when cancelled or destroyed. Broadcast
 * controllers drop what nobody listens to, while single-subscription ones buffer it. The tests
 * therefore subscribe before adding to a broadcast controller, and look at results after the
 * flush.
 */
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::async;
using selvane::testing::LogCapture;

// The receivers of an event are fixed when it is added, although delivery comes later in a
// microtask.
TEST(Stream, BroadcastDeliversAfterTheCurrentStepInOrderToCurrentListeners) {
  VirtualScheduler loop;
  auto controller = StreamController<int>::broadcast();
  std::vector<std::string> seen;
  auto a = controller.stream().listen([&](int v) { seen.push_back("a" + std::to_string(v)); });
  controller.add(1);
  auto b = controller.stream().listen([&](int v) { seen.push_back("b" + std::to_string(v)); });
  controller.add(2);
  EXPECT_TRUE(seen.empty());
  loop.flushMicrotasks();
  // b joined after 1 was added, so it hears only 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2", "b2"}));
}

TEST(Stream, BroadcastDropsEventsWithoutListenersAndCancelStopsDelivery) {
  VirtualScheduler loop;
  auto controller = StreamController<int>::broadcast();
  controller.add(0);
  std::vector<int> seen;
  auto sub = controller.stream().listen([&](int v) { seen.push_back(v); });
  controller.add(1);
  sub.cancel();  // cancelled before delivery: nothing arrives
  controller.add(2);
  loop.flushMicrotasks();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(controller.hasListener());
}

TEST(Stream, SubscriptionCancelsWhenDestroyedUnlessDetached) {
  VirtualScheduler loop;
  auto controller = StreamController<int>::broadcast();
  int scoped = 0, detached = 0;
  { auto sub = controller.stream().listen([&](int) { ++scoped; }); }
  // The temporary handle dies at the end of this statement and would cancel the subscription;
  // detach leaves it running.
  controller.stream().listen([&](int) { ++detached; }).detach();
  controller.add(1);
  loop.flushMicrotasks();
  EXPECT_EQ(scoped, 0);
  EXPECT_EQ(detached, 1);
}

TEST(Stream, SingleSubscriptionBuffersUntilListenedAndRefusesASecondListener) {
  VirtualScheduler loop;
  auto controller = StreamController<std::string>::single();
  controller.add("early");
  controller.add("second");
  std::vector<std::string> seen;
  bool done = false;
  // The empty second argument leaves out the error handler to reach the third one, which is called
  // on close after the buffered events.
  auto sub = controller.stream().listen([&](const std::string& v) { seen.push_back(v); }, {}, [&] { done = true; });
  controller.add("late");
  controller.close();
  loop.flushMicrotasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"early", "second", "late"}));
  EXPECT_TRUE(done);
  // The single subscription stays used up even after the stream is done.
  EXPECT_THROW((void)controller.stream().listen([](const std::string&) {}), StateError);
  EXPECT_THROW(controller.add("after close"), StateError);
}

TEST(Stream, ErrorsReachTheErrorHandlerOrAreLoggedAndListenerFailuresDoNotStopTheStream) {
  VirtualScheduler loop;
  LogCapture log;
  auto controller = StreamController<int>::broadcast();
  std::vector<int> seen;
  std::string error;
  auto handled = controller.stream().listen(
      [&](int v) {
        if (v == 1) throw std::runtime_error("listener broke");
        seen.push_back(v);
      },
      [&](std::exception_ptr e) { error = selvane::describeException(e); });
  // Has no error handler, so the error added below goes to the log for this listener, while the
  // one above receives it.
  auto unhandled = controller.stream().listen([](int) {});
  controller.add(1);
  controller.addError(std::make_exception_ptr(std::runtime_error("bad sample")));
  controller.add(2);
  loop.flushMicrotasks();
  // The 1 is missing because the listener threw before storing it; the 2 shows that its
  // subscription survived.
  EXPECT_EQ(seen, (std::vector<int>{2}));
  EXPECT_EQ(error, "bad sample");
  EXPECT_TRUE(log.contains("listener broke"));
  EXPECT_TRUE(log.contains("🔴 ")) << log.text();
}

TEST(Stream, MapWhereAndFirst) {
  VirtualScheduler loop;
  auto controller = StreamController<int>::broadcast();
  std::vector<std::string> seen;
  auto sub = controller.stream()
                 .where([](int v) { return v % 2 == 0; })
                 .map([](int v) { return std::to_string(v * 10); })
                 .listen([&](const std::string& v) { seen.push_back(v); });
  // Subscribed before the values are added, since a broadcast controller would drop them. Of 1, 2,
  // 3, 4 the first above 2 is 3.
  auto first = controller.stream().where([](int v) { return v > 2; }).first();
  for (int v : {1, 2, 3, 4}) controller.add(v);
  EXPECT_EQ(loop.run(first), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"20", "40"}));

  auto empty = StreamController<int>::broadcast();
  auto none = empty.stream().first();
  empty.close();
  // A stream that closes without an event has no first one, so the future fails instead of staying
  // pending.
  EXPECT_THROW(loop.run(none), StateError);
}

TEST(Stream, OnListenAndOnCancelFollowTheListeners) {
  VirtualScheduler loop;
  auto controller = StreamController<int>::broadcast();
  int listens = 0, cancels = 0;
  controller.setOnListen([&] { ++listens; });
  controller.setOnCancel([&] { ++cancels; });
  auto a = controller.stream().listen([](int) {});
  auto b = controller.stream().listen([](int) {});
  a.cancel();
  EXPECT_EQ(cancels, 0);
  b.cancel();
  // The listen callback ran for both listeners, but the cancel callback ran only when the last one
  // left.
  EXPECT_EQ(listens, 2);
  EXPECT_EQ(cancels, 1);
}
