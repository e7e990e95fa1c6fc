// Future and stream providers over virtual time: loading, data and error,
// the last data kept while running again, dropped runs, and `future()`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/state/provider.h"

using namespace selvane::state;
using namespace selvane::async;
using namespace std::chrono_literals;

namespace {

using Names = std::vector<std::string>;

// Coroutine bodies live in free functions taking everything by value: a
// lambda's captures would be gone if the provider were dropped mid-run.
Future<Names> loadAfter(Duration wait, Names names, std::string failure) {
  // The wait runs on virtual time, so the coroutine resumes only when the test moves the loop
  // forward.
  co_await delay(wait);
  // An empty failure means success. The string was copied at the call, so changing the test's own
  // variable later affects the next run, not one already waiting here.
  if (!failure.empty()) throw std::runtime_error(failure);
  co_return names;
}

// Flattens a state into one comparable string. The part after "last" is the first name of the list
// still held, or "-" when there is no list or it is empty, so a loading or error state also shows
// what it kept.
std::string describe(const AsyncValue<Names>& value) {
  std::string last = value.hasValue() && !value.valueOrNull()->empty() ? value.valueOrNull()->front() : "-";
  return value.when([&](const Names&) { return "data " + last; },
                    [&](std::exception_ptr) { return "error " + value.errorMessage() + " (last " + last + ")"; },
                    [&] { return "loading (last " + last + ")"; });
}

class AsyncProviderTest : public ::testing::Test {
 protected:
  // As a fixture member the scheduler outlives the containers and subscriptions that are locals of
  // the test body.
  VirtualScheduler loop;
};

}  // namespace

TEST_F(AsyncProviderTest, FutureProviderLoadsThenKeepsItsResultUntilRefreshedOrInvalidated) {
  int runs = 0;
  std::string failure;
  // The run number goes into the loaded name, so "n3" proves that the data came from the third run
  // and not from an earlier one.
  FutureProvider<Names> servers([&](Ref) {
    ++runs;
    return loadAfter(2s, {"n" + std::to_string(runs)}, failure);
  });
  ProviderContainer container;
  std::vector<std::string> heard;
  auto sub =
      container.listen(servers, [&](const auto&, const AsyncValue<Names>& next) { heard.push_back(describe(next)); });

  EXPECT_EQ(describe(container.read(servers)), "loading (last -)");
  // The two steps add up to exactly 2000 ms: still loading at 1999 ms, data at 2000 ms.
  loop.advance(1999ms);
  EXPECT_TRUE(container.read(servers).isLoading());
  loop.advance(1ms);
  EXPECT_EQ(describe(container.read(servers)), "data n1");
  loop.advance(1min);
  EXPECT_EQ(runs, 1);  // the result stays

  // refresh: running again at once, loading, the last list still at hand.
  failure = "backend down";
  const AsyncValue<Names> refreshed = container.refresh(servers);
  EXPECT_EQ(describe(refreshed), "loading (last n1)");
  EXPECT_EQ(refreshed.valueOrNull(), Names{"n1"});
  loop.advance(2s);
  const AsyncValue<Names> failed = container.read(servers);
  EXPECT_EQ(describe(failed), "error backend down (last n1)");
  EXPECT_THROW(failed.value(), std::runtime_error);

  // invalidate with a listener: runs again in the next microtask.
  failure.clear();
  container.invalidate(servers);
  // Still 2 here because the rerun waits for a microtask. The following advance first starts run
  // 3, then lets its 2 s pass.
  EXPECT_EQ(runs, 2);
  loop.advance(2s);
  EXPECT_EQ(runs, 3);
  // The initial loading state is missing because listen was called without firing at once; only
  // changes after it are recorded.
  EXPECT_EQ(heard, (std::vector<std::string>{"data n1", "loading (last n1)", "error backend down (last n1)",
                                             "loading (last n1)", "data n3"}));
}

// Run 1 would end at 5 s but is invalidated at 1 s. Run 2 takes 1 s, so the future handed out at 0
// s settles at 2 s with the second run's names.
TEST_F(AsyncProviderTest, ADroppedRunIsIgnoredAndWaitersGetTheRunThatReplacedIt) {
  int runs = 0;
  FutureProvider<Names> slowThenFast([&](Ref) {
    ++runs;
    return loadAfter(runs == 1 ? 5s : 1s, {"run " + std::to_string(runs)}, "");
  });
  ProviderContainer container;
  const auto start = loop.now();
  Future<Names> waiting = container.read(slowThenFast.future());
  int notifications = 0;
  auto sub = container.listen(slowThenFast, [&](const auto&, const auto&) { ++notifications; });

  loop.advance(1s);
  container.invalidate(slowThenFast);
  EXPECT_EQ(loop.run(waiting), Names{"run 2"});
  EXPECT_EQ(loop.now() - start, 2s);

  // Counted after run 2 has settled, so a difference could come only from run 1 ending late. The
  // clock then goes from 2 s to 12 s, past its end at 5 s.
  const int before = notifications;
  loop.advance(10s);  // run 1 finishes at 5 s: dropped
  EXPECT_EQ(notifications, before);
  EXPECT_EQ(container.read(slowThenFast).value(), Names{"run 2"});
  // Once settled, future() is the settled result.
  Future<Names> settled = container.read(slowThenFast.future());
  EXPECT_EQ(loop.run(settled), Names{"run 2"});
  EXPECT_EQ(runs, 2);
}

TEST_F(AsyncProviderTest, DependantsOfAFutureProviderFollowItsStates) {
  FutureProvider<Names> servers([](Ref) { return loadAfter(3s, {"a", "b"}, ""); });
  Provider<std::size_t> shown([&](Ref ref) {
    // "an empty list while there is none"
    return ref.watch(servers).valueOrNull().value_or(Names{}).size();
  });
  ProviderContainer container;
  std::vector<std::size_t> heard;
  // The last argument fires the listener at once, which records size 0 for the loading state; the
  // 2 follows when the list arrives at 3 s.
  auto sub = container.listen(
      shown, [&](const auto&, std::size_t next) { heard.push_back(next); }, true);
  loop.advance(3s);
  EXPECT_EQ(heard, (std::vector<std::size_t>{0, 2}));
  // The loading state still holds {a, b}, so the size is recomputed as 2, equal to the previous
  // value, and the listener is not called.
  container.refresh(servers);  // loading keeps the last list: nothing changes for the dependant
  loop.advance(3s);
  EXPECT_EQ(heard, (std::vector<std::size_t>{0, 2}));
}

TEST_F(AsyncProviderTest, ABodyThatThrowsGivesTheErrorState) {
  // Both bodies throw before they return a future or stream at all. The container catches this, so
  // read gives an error state instead of throwing.
  FutureProvider<int> futureBody([](Ref) -> Future<int> { throw std::runtime_error("no api"); });
  StreamProvider<int> streamBody([](Ref) -> Stream<int> { throw std::runtime_error("no channel"); });
  ProviderContainer container;
  EXPECT_EQ(container.read(futureBody).errorMessage(), "no api");
  EXPECT_EQ(container.read(streamBody).errorMessage(), "no channel");
  Future<int> result = container.read(futureBody.future());
  loop.flushMicrotasks();
  EXPECT_TRUE(result.hasError());
}

TEST_F(AsyncProviderTest, StreamProviderIsLoadingUntilTheFirstEventThenFollowsEveryEvent) {
  auto states = StreamController<std::string>::broadcast();
  int cancels = 0;
  states.setOnCancel([&] { ++cancels; });
  int subscriptions = 0;
  StreamProvider<std::string> linkState([&](Ref) {
    ++subscriptions;
    // Like the connection state stream: the current state first, then changes.
    auto replay = StreamController<std::string>::single();
    // A single-subscription controller buffers, so this event survives until the provider listens
    // to the returned stream.
    replay.add("disconnected");
    // A subscription cancels when its handle is destroyed, so the handle is shared with the cancel
    // callback below, which keeps forwarding alive after this body returns.
    auto forward = std::make_shared<StreamSubscription>(states.stream().listen(
        [replay](const std::string& s) { replay.add(s); }, [replay](std::exception_ptr e) { replay.addError(e); }));
    replay.setOnCancel([forward] { forward->cancel(); });
    return replay.stream();
  });
  ProviderContainer container;
  std::vector<std::string> heard;
  auto sub = container.listen(linkState, [&](const auto&, const AsyncValue<std::string>& next) {
    heard.push_back(next.when([](const std::string& s) { return s; },
                              [&](std::exception_ptr) { return "error " + next.errorMessage(); },
                              [] { return std::string("loading"); }));
  });

  // Stream events are delivered in a microtask, so even the buffered first one is not visible yet.
  EXPECT_TRUE(container.read(linkState).isLoading());  // right after the first watch
  loop.flushMicrotasks();
  EXPECT_EQ(container.read(linkState).value(), "disconnected");  // without waiting for a change

  states.add("connecting");
  states.add("connected");
  states.add("connected");  // each event is an event, also a repeated state
  states.addError(std::make_exception_ptr(std::runtime_error("plug-in gone")));
  loop.flushMicrotasks();
  EXPECT_EQ(heard,
            (std::vector<std::string>{"disconnected", "connecting", "connected", "connected", "error plug-in gone"}));
  EXPECT_EQ(container.read(linkState).valueOrNull(), "connected");

  // Invalidating ("try again") drops the old subscription and listens anew.
  container.invalidate(linkState);
  // The cancellation travels synchronously: the provider drops its subscription to replay, whose
  // callback cancels forward, which was the only listener of states.
  EXPECT_EQ(cancels, 1);
  loop.flushMicrotasks();
  EXPECT_EQ(subscriptions, 2);
  EXPECT_EQ(container.read(linkState).value(), "disconnected");
  states.add("connecting");
  loop.flushMicrotasks();
  EXPECT_EQ(heard.back(), "connecting");
  // Five entries from before the invalidation plus three after it.
  EXPECT_EQ(heard.size(), 8u);  // + loading, disconnected, connecting
}

TEST_F(AsyncProviderTest, WaitersNeverHangAndOverridesStandInWithAFixedState) {
  auto never = Completer<int>();
  FutureProvider<int> pending([never](Ref) { return never.future(); });
  auto closing = StreamController<int>::broadcast();
  StreamProvider<int> closed([closing](Ref) { return closing.stream(); });
  auto container = std::make_unique<ProviderContainer>();

  // The wait starts before the stream closes. Closing without an event has to fail the future,
  // otherwise the waiter would hang for good.
  Future<int> fromStream = container->read(closed.future());
  closing.close();
  loop.flushMicrotasks();
  ASSERT_TRUE(fromStream.hasError());

  Future<int> fromFuture = container->read(pending.future());
  // The container is held by a unique_ptr so that it can be destroyed here while the test goes on.
  container.reset();  // disposed with a run under way
  loop.flushMicrotasks();
  ASSERT_TRUE(fromFuture.hasError());
  EXPECT_THROW(fromFuture.get(), StateError);

  // The overrides give finished states, so future() on the pending provider settles with 7
  // although its own completer has not completed.
  ProviderContainer overridden(
      {pending.overrideWithValue(AsyncValue<int>::data(7)),
       closed.overrideWithValue(AsyncValue<int>::error(std::make_exception_ptr(std::runtime_error("offline"))))});
  EXPECT_EQ(overridden.read(pending).value(), 7);
  EXPECT_EQ(loop.run(overridden.read(pending.future())), 7);
  EXPECT_EQ(overridden.read(closed).errorMessage(), "offline");

  never.complete(1);  // the dropped run ends late, harmlessly
  loop.flushMicrotasks();
  EXPECT_EQ(overridden.read(pending).value(), 7);
}
