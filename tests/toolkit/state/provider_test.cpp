// The provider container with synchronous providers: value, state and notifier
// providers; watch, read, listen, invalidate, refresh, overrides, disposal.
#include "toolkit/state/provider.h"

#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::state;
using selvane::async::StateError;
using selvane::async::VirtualScheduler;
using selvane::testing::LogCapture;

namespace {

// Opens the protected setState to the tests, which need a notifier they can drive from outside.
class CounterNotifier : public StateNotifier<int> {
 public:
  explicit CounterNotifier(int start = 0) : StateNotifier(start) {}
  void increment() { setState(state() + 1); }
  void set(int value) { setState(value); }
};

// Declared once at top level, as the app declares its providers.
inline const StateNotifierProvider<CounterNotifier> counterProvider(
    [](Ref) { return std::make_shared<CounterNotifier>(); }, "counterProvider");
inline const Provider<std::string> counterLabelProvider(
    [](Ref ref) { return "count " + std::to_string(ref.watch(counterProvider)); }, "counterLabelProvider");

// Collects listener calls for later comparison. The callback captures this, so a recorder must
// stay in place and outlive the subscription; the tests declare it before the handle for that
// reason.
template <class V>
struct Recorder {
  // The first half is empty when there was no previous value, as in a call fired immediately on
  // listening.
  std::vector<std::pair<std::optional<V>, V>> calls;
  auto callback() {
    return [this](const std::optional<V>& previous, const V& next) { calls.emplace_back(previous, next); };
  }
};

class ProviderTest : public ::testing::Test {
 protected:
  VirtualScheduler loop;
};

}  // namespace

// The graph is a diamond: summary depends on doubled and odd, which both depend on count. With
// count at 1, summary is 1 * 2 and odd, hence "2 odd".
TEST_F(ProviderTest, WatchRecomputesDependantsAndTellsTheirListenersOnlyOfRealChanges) {
  StateProvider<int> count([](Ref) { return 1; }, "count");
  int doubledRuns = 0;
  Provider<int> doubled([&](Ref ref) {
    ++doubledRuns;
    return ref.watch(count) * 2;
  });
  Provider<bool> odd([&](Ref ref) { return ref.watch(count) % 2 == 1; });
  Provider<std::string> summary(
      [&](Ref ref) { return std::to_string(ref.watch(doubled)) + (ref.watch(odd) ? " odd" : " even"); });
  ProviderContainer container;

  EXPECT_EQ(container.read(summary), "2 odd");
  EXPECT_EQ(doubledRuns, 1);
  EXPECT_EQ(container.read(doubled), 2);  // kept, not recomputed
  EXPECT_EQ(doubledRuns, 1);

  Recorder<std::string> summaries;
  Recorder<bool> odds;
  auto s1 = container.listen(summary, summaries.callback());
  auto s2 = container.listen(odd, odds.callback());

  // Going from 1 to 3 changes doubled from 2 to 6 but leaves odd true, so one branch changes and
  // the other does not.
  container.read(count.notifier())->setState(3);
  // A read sees the change at once, through two levels of dependants.
  EXPECT_EQ(container.read(summary), "6 odd");
  loop.flushMicrotasks();
  ASSERT_EQ(summaries.calls.size(), 1u);
  EXPECT_EQ(summaries.calls[0].first, "2 odd");
  EXPECT_EQ(summaries.calls[0].second, "6 odd");
  EXPECT_TRUE(odds.calls.empty());  // recomputed, still odd: no notification

  // Listened dependants are recomputed in a microtask even when nobody reads,
  // dependencies before dependants.
  std::vector<std::string> sequence;
  // Registered before the listener on odd, yet it is expected to be called after it: the order
  // follows the dependencies, not the registration.
  auto s3 = container.listen(summary, [&](const auto&, const auto&) { sequence.push_back("summary"); });
  auto s4 = container.listen(odd, [&](const auto&, const auto&) { sequence.push_back("odd"); });
  container.read(count.notifier())->setState(4);
  // Nothing has been delivered yet, since nobody read summary after the change and the microtask
  // has not run.
  EXPECT_TRUE(summaries.calls.size() == 1u);
  loop.flushMicrotasks();
  ASSERT_EQ(summaries.calls.size(), 2u);
  EXPECT_EQ(summaries.calls[1].second, "8 even");
  ASSERT_EQ(odds.calls.size(), 1u);
  EXPECT_EQ(odds.calls[0], std::make_pair(std::optional<bool>(true), false));
  // One run each for the count values 1, 3 and 4; reads in between used the kept value.
  EXPECT_EQ(doubledRuns, 3);
  EXPECT_EQ(sequence, (std::vector<std::string>{"odd", "summary"}));

  // Setting the same value again changes nothing downstream.
  container.read(count.notifier())->setState(4);
  loop.flushMicrotasks();
  EXPECT_EQ(doubledRuns, 3);
  EXPECT_EQ(summaries.calls.size(), 2u);
}

// Notifier providers tell their direct listeners inside setState, so no microtask is flushed here,
// unlike for computed providers.
TEST_F(ProviderTest, ListenGetsPreviousAndNextInOrderUntilCancelled) {
  ProviderContainer container;
  Recorder<int> first;
  Recorder<int> second;
  auto a = container.listen(counterProvider, first.callback(), /*fireImmediately=*/true);
  auto b = container.listen(counterProvider, second.callback());
  ASSERT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(first.calls[0], std::make_pair(std::optional<int>(), 0));

  auto counter = container.read(counterProvider.notifier());
  counter->increment();
  counter->increment();
  // Synchronous: both listeners heard both changes, with the previous value.
  const std::vector<std::pair<std::optional<int>, int>> expected = {{0, 1}, {1, 2}};
  EXPECT_EQ(second.calls, expected);
  // The first recorder has one extra call in front, from firing immediately, which is skipped for
  // the comparison.
  EXPECT_EQ(std::vector(first.calls.begin() + 1, first.calls.end()), expected);

  a.cancel();
  { auto dropped = std::move(b); }  // destroying the handle cancels too
  counter->increment();
  // One immediate call plus two changes; the third increment came after both handles were
  // cancelled.
  EXPECT_EQ(first.calls.size(), 3u);
  EXPECT_EQ(second.calls.size(), 2u);
  EXPECT_EQ(container.read(counterProvider), 3);
  EXPECT_EQ(container.read(counterLabelProvider), "count 3");
}

// Listener a sets 5 while the change to 1 is still being delivered. The nested change has to wait
// until b has heard 0->1, otherwise b would hear 1->5 first and see the states out of order.
TEST_F(ProviderTest, AChangeMadeByAListenerReachesEveryoneAfterTheCurrentOne) {
  ProviderContainer container;
  std::vector<std::string> heard;
  auto counter = container.read(counterProvider.notifier());
  auto a = container.listen(counterProvider, [&](const std::optional<int>& previous, int next) {
    // Dereferencing previous is fine here because the listener is not fired immediately, so it
    // hears only real changes, which carry the old value.
    heard.push_back("a " + std::to_string(*previous) + "->" + std::to_string(next));
    // The condition also ends the recursion: the nested change arrives with 5 and sets nothing
    // more.
    if (next == 1) counter->set(5);
  });
  auto b = container.listen(counterProvider, [&](const std::optional<int>& previous, int next) {
    heard.push_back("b " + std::to_string(*previous) + "->" + std::to_string(next));
  });
  counter->increment();
  EXPECT_EQ(heard, (std::vector<std::string>{"a 0->1", "b 0->1", "a 1->5", "b 1->5"}));
}

namespace {

// Has no operator== on purpose of the checks below, where equal contents still have to count as a
// change.
struct NoEquality {
  int value;
};

// Gives the number of notifications caused by one assignment. It builds its own container, so
// calls do not influence each other, and counts right after setState because delivery is
// synchronous.
template <class T>
int notificationsWhenSetTo(const T& initial, const T& next) {
  ProviderContainer container;
  StateProvider<T> provider([initial](Ref) { return initial; });
  int calls = 0;
  auto sub = container.listen(provider, [&](const auto&, const auto&) { ++calls; });
  container.read(provider.notifier())->setState(next);
  return calls;
}

}  // namespace

TEST_F(ProviderTest, NotifierTellsOnlyWhenTheStateChanges) {
  using Ids = std::vector<std::string>;
  using Latencies = std::map<std::string, std::optional<int>>;
  EXPECT_EQ(notificationsWhenSetTo<int>(4, 4), 0);
  EXPECT_EQ(notificationsWhenSetTo<int>(4, 5), 1);
  EXPECT_EQ(notificationsWhenSetTo<Ids>({"a", "b"}, {"a", "b"}), 0);
  EXPECT_EQ(notificationsWhenSetTo<Ids>({"a", "b"}, {"b", "a"}), 1);  // order is part of the value
  EXPECT_EQ(notificationsWhenSetTo<Latencies>({{"n1", 40}}, {{"n1", 40}}), 0);
  // A key whose value turns from 40 into nullopt makes the maps unequal, although the keys are the
  // same.
  EXPECT_EQ(notificationsWhenSetTo<Latencies>({{"n1", 40}}, {{"n1", std::nullopt}}), 1);
  // Without ==, every assignment counts as a change, also inside a list.
  EXPECT_EQ(notificationsWhenSetTo<NoEquality>({1}, {1}), 1);
  EXPECT_EQ(notificationsWhenSetTo<std::vector<NoEquality>>({{1}}, {{1}}), 1);

  // A notifier may decide for itself what counts as a change.
  class CaseBlind : public StateNotifier<std::string> {
   public:
    CaseBlind() : StateNotifier("a") {}
    void set(std::string s) { setState(std::move(s)); }

   protected:
    // Replaces the == comparison. "a" to "A" compares as 0 and stays silent, while a change to "b"
    // is told.
    bool updateShouldNotify(const std::string& previous, const std::string& next) const override {
      return QString::fromStdString(previous).compare(QString::fromStdString(next), Qt::CaseInsensitive) != 0;
    }
  };
  StateNotifierProvider<CaseBlind> caseBlind([](Ref) { return std::make_shared<CaseBlind>(); });
  ProviderContainer container;
  int calls = 0;
  auto sub = container.listen(caseBlind, [&](const auto&, const auto&) { ++calls; });
  container.read(caseBlind.notifier())->set("A");
  EXPECT_EQ(calls, 0);
  container.read(caseBlind.notifier())->set("b");
  EXPECT_EQ(calls, 1);
}

// Invalidation disposes at once but rebuilds lazily: on the next read, in a microtask if somebody
// listens, or immediately through refresh.
TEST_F(ProviderTest, InvalidateDropsTheStateNowAndRunsAgainOnTheNextRead) {
  int runs = 0;
  std::vector<int> disposed;
  Provider<int> numbered([&](Ref ref) {
    // Copied into the dispose callback so that it reports the build it belongs to, not the latest
    // count.
    const int run = ++runs;
    ref.onDispose([&disposed, run] { disposed.push_back(run); });
    return run;
  });
  ProviderContainer container;
  container.invalidate(numbered);  // never built: nothing to do
  EXPECT_EQ(runs, 0);

  EXPECT_EQ(container.read(numbered), 1);
  container.invalidate(numbered);
  EXPECT_EQ(disposed, std::vector<int>{1});
  loop.flushMicrotasks();
  EXPECT_EQ(runs, 1);  // lazy: nobody listens, nobody read
  EXPECT_EQ(container.read(numbered), 2);

  // With a listener it runs again in the next microtask, and the listener hears it.
  Recorder<int> heard;
  // The value 2 is already built, so listening does not run the body again; runs stays at 2 until
  // the invalidation below has been flushed.
  auto sub = container.listen(numbered, heard.callback());
  container.invalidate(numbered);
  EXPECT_EQ(runs, 2);
  loop.flushMicrotasks();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(heard.calls, (std::vector<std::pair<std::optional<int>, int>>{{2, 3}}));

  // refresh runs it again at once and gives the new value.
  EXPECT_EQ(container.refresh(numbered), 4);
  EXPECT_EQ(heard.calls.back(), std::make_pair(std::optional<int>(3), 4));
  // Build 3 was disposed by the refresh; build 4 is the live one and therefore not in the list.
  EXPECT_EQ(disposed, (std::vector<int>{1, 2, 3}));
}

TEST_F(ProviderTest, InvalidatingANotifierProviderDisposesTheOldNotifierAndMakesANewOne) {
  ProviderContainer container;
  // This shared pointer keeps the old notifier object alive after the container lets go of it, so
  // its unmounted state can still be checked.
  auto old = container.read(counterProvider.notifier());
  old->set(7);
  EXPECT_EQ(container.read(counterLabelProvider), "count 7");

  container.invalidate(counterProvider);
  EXPECT_FALSE(old->mounted());
  EXPECT_THROW(old->increment(), StateError);  // a late operation of the old one cannot publish

  auto fresh = container.read(counterProvider.notifier());
  // Callers that hold a notifier across an invalidation keep the dead one; they have to read the
  // provider again to get its replacement.
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(fresh->mounted());
  EXPECT_EQ(container.read(counterProvider), 0);
  EXPECT_EQ(container.read(counterLabelProvider), "count 0");  // the dependant followed
}

TEST_F(ProviderTest, OverridesReplaceAProviderForDependantsAndOnlyInTheirContainer) {
  Provider<std::string> greeting([](Ref) { return std::string("hello"); });
  // Watches the original greeting, without knowing of overrides. The container decides which body
  // answers, so the same provider gives three different results below.
  Provider<std::string> shout([&](Ref ref) { return ref.watch(greeting) + "!"; });
  StateProvider<int> start([](Ref) { return 1; });

  ProviderContainer plain;
  ProviderContainer byValue({greeting.overrideWithValue("hi"), start.overrideWithValue(10)});
  // Override bodies get a Ref of the container they are given to. start is not overridden in this
  // one, so it reads 1 and greeting becomes "n1".
  ProviderContainer byFactory(
      {greeting.overrideWith([&](Ref ref) { return "n" + std::to_string(ref.read(start)); }),
       counterProvider.overrideWith([](Ref) { return std::make_shared<CounterNotifier>(40); })});

  EXPECT_EQ(plain.read(shout), "hello!");
  EXPECT_EQ(byValue.read(shout), "hi!");
  EXPECT_EQ(byValue.read(start), 10);
  EXPECT_EQ(byFactory.read(shout), "n1!");
  EXPECT_EQ(byFactory.read(counterLabelProvider), "count 40");

  // Each container keeps its own state of the same global provider.
  plain.read(counterProvider.notifier())->increment();
  EXPECT_EQ(plain.read(counterProvider), 1);
  EXPECT_EQ(byFactory.read(counterProvider), 40);
  // No override of the counter here, so it starts at its own 0, untouched by the increment made in
  // the plain container.
  EXPECT_EQ(byValue.read(counterProvider), 0);

  // Two overrides of one provider would be ambiguous, so the constructor refuses them.
  EXPECT_THROW(ProviderContainer({start.overrideWithValue(1), start.overrideWithValue(2)}), std::invalid_argument);
}

TEST_F(ProviderTest, DisposingTheContainerDisposesDependantsFirstThenRefusesReads) {
  std::vector<std::string> order;
  // Owned by the test as well, so that mounted() can still be asked after the container has been
  // disposed.
  auto notifier = std::make_shared<CounterNotifier>();
  StateNotifierProvider<CounterNotifier> base([&](Ref ref) {
    ref.onDispose([&] { order.push_back("base"); });
    return notifier;
  });
  Provider<int> middle([&](Ref ref) {
    ref.onDispose([&] { order.push_back("middle"); });
    return ref.watch(base) + 1;
  });
  Provider<int> top([&](Ref ref) {
    // Clean-up may still use what it depends on: that is disposed later.
    ref.onDispose([&order, counter = ref.read(base.notifier())] {
      order.push_back(counter->mounted() ? "top, base still mounted" : "top, base gone");
    });
    return ref.watch(middle) + 1;
  });
  ProviderContainer container;
  // Reading top builds the whole chain: 0 from the notifier, plus 1 in middle, plus 1 in top.
  EXPECT_EQ(container.read(top), 2);
  int calls = 0;
  auto sub = container.listen(top, [&](const auto&, const auto&) { ++calls; });

  container.dispose();
  EXPECT_EQ(order, (std::vector<std::string>{"top, base still mounted", "middle", "base"}));
  EXPECT_FALSE(notifier->mounted());
  // Disposing the container also ends its subscriptions, so a handle that outlives the call is
  // merely inactive.
  EXPECT_FALSE(sub.active());
  EXPECT_THROW(container.read(top), StateError);
  container.dispose();  // twice is harmless
}

TEST_F(ProviderTest, FailuresStayInsideTheContainer) {
  LogCapture log;
  bool broken = true;
  Provider<int> fragile([&](Ref) {
    if (broken) throw std::runtime_error("backend gone");
    return 5;
  });
  Provider<int> dependant([&](Ref ref) { return ref.watch(fragile) * 2; });
  ProviderContainer container;

  // A failed build reaches the reader, also through a dependant, and is kept.
  EXPECT_THROW(container.read(dependant), std::runtime_error);
  EXPECT_THROW(container.read(fragile), std::runtime_error);
  broken = false;
  // The cause is gone, but the failure is cached like a value, so the body is not run again until
  // the provider is invalidated.
  EXPECT_THROW(container.read(fragile), std::runtime_error);
  container.invalidate(fragile);
  // Invalidating fragile also made its dependant stale: the read rebuilds both and gives 5 * 2.
  EXPECT_EQ(container.read(dependant), 10);

  // A listener that throws is logged; the others still hear the change.
  auto counter = container.read(counterProvider.notifier());
  int quietCalls = 0;
  // Registered before the quiet listener, so its exception is thrown while the other one is still
  // waiting for its turn.
  auto loud = container.listen(counterProvider, [](const auto&, const auto&) { throw std::runtime_error("boom"); });
  auto quiet = container.listen(counterProvider, [&](const auto&, const auto&) { ++quietCalls; });
  counter->increment();
  EXPECT_EQ(quietCalls, 1);
  EXPECT_TRUE(log.contains("🔴 ")) << log.text();
  EXPECT_TRUE(log.contains("boom")) << log.text();

  // A provider that watches itself is an error, not a stack overflow.
  Provider<int>* selfRef = nullptr;
  // The body needs the provider it belongs to, which does not exist yet at this point. It goes
  // through a pointer that is set before the first read.
  Provider<int> cycle([&](Ref ref) { return ref.watch(*selfRef) + 1; });
  selfRef = &cycle;
  EXPECT_THROW(container.read(cycle), StateError);
}

// A Ref belongs to one build. Its listeners end and it refuses reads once that build has been
// replaced, even if a copy was kept.
TEST_F(ProviderTest, RefListensWhileItsBuildLivesAndGoesStaleAfterARebuild) {
  std::vector<int> seen;
  std::optional<Ref> kept;
  StateProvider<int> trigger([](Ref) { return 0; });
  Provider<int> watcher([&](Ref ref) {
    // Listening, unlike watching, creates no dependency: counter changes reach this callback
    // without rebuilding watcher.
    ref.listen(counterProvider, [&](const auto&, int next) { seen.push_back(next); });
    kept = ref;
    return ref.watch(trigger);
  });
  ProviderContainer container;
  container.read(watcher);
  auto counter = container.read(counterProvider.notifier());
  counter->increment();
  EXPECT_EQ(seen, std::vector<int>{1});

  // Copied now because the rebuild below runs the body again and overwrites kept with the new Ref.
  const Ref firstBuild = *kept;
  EXPECT_TRUE(firstBuild.mounted());
  container.read(trigger.notifier())->setState(1);
  container.read(watcher);  // rebuilt: the first build's listen is gone, a new one is in place
  counter->increment();
  // The 2 appears once. Had the first build's listener survived the rebuild, it would be there
  // twice.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(firstBuild.mounted());
  Ref stale = firstBuild;
  EXPECT_THROW(stale.read(counterProvider), StateError);
}

// Plays the part of a view: build() collects what it watches, and the callback counts how often a
// new build is asked for. The consumer does not rebuild by itself.
TEST_F(ProviderTest, ConsumerRefAsksForARebuildWhenAWatchedProviderChanges) {
  ProviderContainer container;
  StateProvider<bool> shown([](Ref) { return true; });
  int rebuildRequests = 0;
  ConsumerRef consumer(container, [&] { ++rebuildRequests; });
  std::vector<int> listened;

  auto build = [&] {
    // Starts a new round: providers watched in the previous build but not in this one are dropped,
    // and so are the earlier listens.
    consumer.beginBuild();
    const bool show = consumer.watch(shown);
    int value = 0;
    // A conditional watch, so the set of watched providers differs between builds. With shown
    // false, only the label still leads to the counter.
    if (show) value = consumer.watch(counterProvider);
    consumer.watch(counterLabelProvider);
    consumer.watch(counterLabelProvider);  // twice in one build: still one subscription
    consumer.listen(counterProvider, [&](const auto&, int next) { listened.push_back(next); });
    return value;
  };

  EXPECT_EQ(build(), 0);
  auto counter = container.read(counterProvider.notifier());
  counter->increment();
  loop.flushMicrotasks();         // the label is recomputed in a microtask
  EXPECT_EQ(rebuildRequests, 2);  // the counter at once, the label after its recomputation
  EXPECT_EQ(listened, std::vector<int>{1});

  EXPECT_EQ(build(), 1);
  container.read(shown.notifier())->setState(false);
  EXPECT_EQ(rebuildRequests, 3);
  build();  // no longer watches the counter itself
  // Reset so that the next check counts only what one increment causes without a direct watch on
  // the counter.
  rebuildRequests = 0;
  counter->increment();
  loop.flushMicrotasks();
  EXPECT_EQ(rebuildRequests, 1);                  // through the label only
  EXPECT_EQ(listened, (std::vector<int>{1, 2}));  // the listen of the latest build only

  // Drops the watches and listens together, so the increment below asks for nothing.
  consumer.clear();
  counter->increment();
  loop.flushMicrotasks();
  EXPECT_EQ(rebuildRequests, 1);
}

// A watch that throws must still leave a subscription behind, otherwise a view showing the error
// would not learn that the provider works again.
TEST_F(ProviderTest, AConsumerWatchingAFailedProviderIsToldWhenItRecovers) {
  bool broken = true;
  Provider<int> fragile([&](Ref) {
    if (broken) throw std::runtime_error("not yet");
    return 1;
  });
  ProviderContainer container;
  int rebuildRequests = 0;
  ConsumerRef consumer(container, [&] { ++rebuildRequests; });
  consumer.beginBuild();
  EXPECT_THROW(consumer.watch(fragile), std::runtime_error);  // the view shows its error

  broken = false;
  container.invalidate(fragile);  // "try again"
  loop.flushMicrotasks();
  // The flush reruns the body because the consumer counts as a listener; its new value then asks
  // for one rebuild.
  EXPECT_EQ(rebuildRequests, 1);
  consumer.beginBuild();
  EXPECT_EQ(consumer.watch(fragile), 1);
}
