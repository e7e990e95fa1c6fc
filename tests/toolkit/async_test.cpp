/*
 * Exercises futures, coroutines, timers, small callables and two schedulers. Most tests declare a
 * VirtualScheduler first; timers and delays started without naming a scheduler then land on it,
 * and the test drives them with advance, run or runUntilIdle, so long waits pass in virtual time.
 * One test adds a real socket and a server thread to show how virtual time behaves around real
 * I/O. The QtScheduler tests install their scheduler by hand, spin the Qt event loop and restore
 * the previous scheduler before they check results.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <array>
#include <netinet/in.h>
#include <numeric>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/log_capture.h"
#include "toolkit/async/qt_scheduler.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::async;
using namespace std::chrono_literals;
using selvane::testing::LogCapture;

namespace {

// Both parameters are taken by value so that the coroutine frame owns them across the suspension;
// a reference could dangle once the caller's statement ends.
Future<int> addLater(Future<int> a, int b) {
  int value = co_await a;
  co_return value + b;
}

// The co_await makes this a coroutine, so the throw ends up in the returned future and surfaces
// where that future is awaited or run.
Future<int> failAfter(Duration wait, std::string message) {
  co_await delay(wait);
  throw std::runtime_error(message);
}

// Turns a failure into its message so that a test can compare one string. A success gives "no
// error" and drops the value; something thrown that is not a std::exception would still fail the
// returned future.
template <class T>
Future<std::string> catchText(Future<T> f) {
  try {
    co_await f;
    co_return "no error";
  } catch (const std::exception& e) {
    co_return e.what();
  }
}

}  // namespace

TEST(VirtualScheduler, LongTimerFiresAtExactVirtualTimeWithoutRealWait) {
  VirtualScheduler loop;
  const auto start = loop.now();
  std::optional<TimePoint> firedAt;
  Timer::run(75s, [&] { firedAt = loop.now(); });

  // Real time is measured only around the drive, apart from the virtual time that the timer
  // callback records.
  const auto realStart = std::chrono::steady_clock::now();
  loop.runUntilIdle();
  const auto realSpent = std::chrono::steady_clock::now() - realStart;

  ASSERT_TRUE(firedAt);
  EXPECT_EQ(*firedAt - start, 75s);
  EXPECT_LT(realSpent, 5s);  // a generous bound: the point is "no 75 s wait"
}

TEST(VirtualScheduler, AdvanceFiresTimersInDueOrderAndStopsAtTheEnd) {
  VirtualScheduler loop;
  std::vector<std::string> order;
  // The returned handle is dropped here and on the next line, yet both timers must fire: a handle
  // does not keep its timer alive, it only gives a way to cancel it.
  Timer::run(3s, [&] { order.push_back("3s"); });
  Timer::run(1s, [&] { order.push_back("1s"); });
  auto late = Timer::run(10s, [&] { order.push_back("10s"); });
  // From 0 s to 5 s the timers due at 1 s and 3 s fire, in due order although they were started
  // the other way round. The 10 s one is still 5 s away.
  loop.advance(5s);
  EXPECT_EQ(order, (std::vector<std::string>{"1s", "3s"}));
  EXPECT_TRUE(late.isActive());
  late.cancel();
  // This ends at 15 s, past the cancelled timer's 10 s, so a cancel that did nothing would show up
  // as a third entry.
  loop.advance(10s);
  EXPECT_EQ(order.size(), 2u);
}

TEST(VirtualScheduler, PeriodicTimerTicksAndCancelsItself) {
  VirtualScheduler loop;
  std::vector<int> ticks;
  Timer::periodic(1s, [&](Timer& t) {
    ticks.push_back(t.tick());
    // Ten seconds would allow ten ticks; cancelling from inside the third callback must also keep
    // the timer from being armed again, which the zero timer count below confirms.
    if (t.tick() == 3) t.cancel();
  });
  loop.advance(10s);
  EXPECT_EQ(ticks, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(VirtualScheduler, MicrotasksRunBeforeTasksAndTimers) {
  VirtualScheduler loop;
  std::vector<std::string> order;
  // The zero-delay timer is started first but expected last, so the order depends on the kind of
  // work and not on when it was queued.
  Timer::run(0s, [&] { order.push_back("timer"); });
  loop.post([&] {
    order.push_back("task");
    // A microtask queued inside a task runs before the loop turns to the timer that is already
    // due.
    scheduleMicrotask([&] { order.push_back("micro from task"); });
  });
  scheduleMicrotask([&] { order.push_back("micro"); });
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"micro", "task", "micro from task", "timer"}));
}

TEST(VirtualScheduler, FailingTimerCallbackIsLoggedAndTheLoopGoesOn) {
  VirtualScheduler loop;
  LogCapture log;
  bool later = false;
  Timer::run(1s, [] { throw std::runtime_error("boom in timer"); });
  Timer::run(2s, [&] { later = true; });
  loop.advance(3s);
  EXPECT_TRUE(later);
  ASSERT_TRUE(log.contains("🔴 ")) << log.text();
  EXPECT_TRUE(log.contains("boom in timer"));
}

TEST(VirtualScheduler, UnawaitedFailureIsLogged) {
  VirtualScheduler loop;
  LogCapture log;
  // The text given here labels the failure in the log line, which is checked below.
  unawaited(failAfter(1s, "fire and forget failed"), "test task");
  loop.runUntilIdle();
  EXPECT_TRUE(log.contains("🔴 Uncaught error in test task: fire and forget failed")) << log.text();
}

TEST(Future, SeveralListenersAllSeeTheValueInOrder) {
  VirtualScheduler loop;
  Completer<int> completer;
  std::vector<std::string> seen;
  completer.future().onComplete([&](const Future<int>& f) { seen.push_back("a" + std::to_string(f.get())); });
  completer.future().onComplete([&](const Future<int>& f) { seen.push_back("b" + std::to_string(f.get())); });
  // Completing only queues the listeners as microtasks; flushMicrotasks then runs them in the
  // order they were added.
  completer.complete(7);
  EXPECT_TRUE(seen.empty()) << "listeners run after the current step";
  loop.flushMicrotasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"a7", "b7"}));
  // A listener added after completion still hears.
  completer.future().onComplete([&](const Future<int>& f) { seen.push_back("c" + std::to_string(f.get())); });
  loop.flushMicrotasks();
  EXPECT_EQ(seen.back(), "c7");
}

TEST(Future, CompletingTwiceIsAnErrorButTryCompleteIsIgnored) {
  VirtualScheduler loop;
  Completer<int> completer;
  completer.complete(1);
  EXPECT_THROW(completer.complete(2), StateError);
  EXPECT_FALSE(completer.tryComplete(3));
  EXPECT_FALSE(completer.tryCompleteError(std::make_exception_ptr(std::runtime_error("x"))));
  // The first value stays in place after the throwing complete and both refused attempts.
  EXPECT_EQ(completer.future().get(), 1);
}

TEST(Future, CoroutinesChainValuesAndCarryExceptions) {
  VirtualScheduler loop;
  Completer<int> source;
  auto sum = addLater(source.future(), 5);
  EXPECT_FALSE(sum.isCompleted());
  // The coroutine is suspended on this future until now; it then resumes with 10 and returns 10 +
  // 5 = 15.
  source.complete(10);
  EXPECT_EQ(loop.run(sum), 15);

  EXPECT_EQ(loop.run(catchText(failAfter(2s, "engine refused"))), "engine refused");
  auto failed = failAfter(1s, "plain failure");
  // Running a failed future rethrows its exception to the caller with its type kept.
  EXPECT_THROW(loop.run(failed), std::runtime_error);
}

TEST(Future, ThenMapsValuesAndFlattensFutures) {
  VirtualScheduler loop;
  auto doubled = makeReadyFuture(21).then([](int v) { return v * 2; });
  EXPECT_EQ(loop.run(doubled), 42);
  // The callback itself returns a future, and the result is still a plain Future<int>: 1 goes in,
  // addLater adds 1, and 2 comes out.
  auto chained = makeReadyFuture(1).then([](int v) { return addLater(makeReadyFuture(v), 1); });
  EXPECT_EQ(loop.run(chained), 2);
  // After a void future the callback takes no argument.
  auto afterVoid = delay(1s).then([] { return std::string("done"); });
  EXPECT_EQ(loop.run(afterVoid), "done");
}

TEST(Timeout, ReturnsOnTimeAndTheLateResultIsDroppedSafely) {
  VirtualScheduler loop;
  Completer<int> slow;
  // Nothing completes the slow future, so the only thing left to happen is the limit itself, and
  // the virtual clock stops exactly 3 s after its start.
  auto limited = timeout(slow.future(), 3s);
  EXPECT_THROW(loop.run(limited), TimeoutException);
  EXPECT_EQ(loop.now() - VirtualScheduler::kDefaultStart, 3s);

  // The awaited future was not cancelled: it still completes, and its own
  // listeners still hear it; the timed-out wait stays failed.
  int heard = 0;
  slow.future().onComplete([&](const Future<int>& f) { heard = f.get(); });
  slow.complete(99);
  loop.runUntilIdle();
  EXPECT_EQ(heard, 99);
  EXPECT_TRUE(limited.hasError());
}

TEST(Timeout, PassesValuesAndErrorsThroughInTime) {
  VirtualScheduler loop;
  EXPECT_EQ(loop.run(timeout(addLater(makeReadyFuture(1), 1), 1s)), 2);
  // The inner failure comes at 1 s, before the 5 s limit, so its own message must arrive and not a
  // time-out.
  EXPECT_EQ(loop.run(catchText(timeout(failAfter(1s, "inner"), 5s))), "inner");
  EXPECT_EQ(loop.timerCount(), 0u) << "a finished wait leaves no timer behind";
}

// A wait whose owner goes unwinds at once (a coroutine awaiting it resumes
// with CancelledException); otherwise it passes the value or failure through.
TEST(UnlessStopped, EndsWithItsOwnerOrPassesTheOutcomeThrough) {
  VirtualScheduler loop;
  Completer<void> stop;
  // The stop future is a parameter and not a capture because the lambda object dies at the end of
  // this statement, while the coroutine's frame, which owns its parameters, lives on.
  auto waiting = [](Future<void> stop) -> Future<std::string> {
    try {
      co_await unlessStopped(delay(10s), stop);
      co_return "waited";
    } catch (const CancelledException&) {
      co_return "stopped";
    }
  }(stop.future());
  // One of the ten seconds has passed when the owner stops, so the wait is cut short while it is
  // really suspended.
  loop.advance(1s);
  stop.complete();
  EXPECT_EQ(loop.run(waiting), "stopped");
  EXPECT_LT(loop.now() - VirtualScheduler::kDefaultStart, 10s);

  // This one is never completed, so the wrapped future alone decides the outcome in both checks
  // below.
  Completer<void> never;
  EXPECT_EQ(loop.run(unlessStopped(addLater(makeReadyFuture(1), 1), never.future())), 2);
  EXPECT_EQ(loop.run(catchText(unlessStopped(failAfter(1s, "inner"), never.future()))), "inner");
}

TEST(WaitAll, CollectsInOrderAndReportsTheFirstFailureAfterAll) {
  VirtualScheduler loop;
  std::vector<Future<int>> futures;
  // The first future finishes last, so {3, 1} shows that results follow the list and not the time
  // of completion.
  futures.push_back(delay(3s).then([] { return 3; }));
  futures.push_back(delay(1s).then([] { return 1; }));
  EXPECT_EQ(loop.run(waitAll(futures)), (std::vector<int>{3, 1}));

  bool lateRan = false;
  std::vector<Future<int>> mixed;
  mixed.push_back(failAfter(1s, "first"));
  mixed.push_back(delay(2s).then([&] {
    lateRan = true;
    return 2;
  }));
  // Two futures fail at the same 1 s; the earlier one is the one reported, and the flag set at 2 s
  // shows that the wait goes on until the last future has ended.
  mixed.push_back(failAfter(1s, "second"));
  auto all = waitAll(mixed);
  EXPECT_EQ(loop.run(catchText(all)), "first");
  EXPECT_TRUE(lateRan);
}

// A loopback server on its own thread that answers each request after a real
// delay: a slow backend, as the app meets it.
class SlowEchoServer {
 public:
  // The port is left at zero, so the kernel picks a free one, and getsockname reads it back.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  explicit SlowEchoServer(std::chrono::milliseconds answerAfter) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread serves one connection and a single read of at most 64 bytes, then ends.
    thread_ = std::thread([this, answerAfter] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[64];
      ssize_t n = ::read(client, buffer, sizeof buffer);
      std::this_thread::sleep_for(answerAfter);
      if (n > 0) (void)::write(client, buffer, static_cast<size_t>(n));
      ::close(client);
    });
  }
  // On Linux, shutdown wakes an accept that is still waiting for a client; the thread then leaves
  // through its negative-result return and join can finish.
  ~SlowEchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  quint16 port() const { return port_; }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
};

// One request and its answer over a real socket, marked as in flight.
Future<QByteArray> exchange(quint16 port, QByteArray request) {
  // The coroutine frame owns the socket, so it stays open across the co_await below; the slots use
  // it as their context and are disconnected when it is destroyed.
  auto socket = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket.get();
  Completer<QByteArray> answer;
  // While this token is held, the virtual loop counts one I/O operation in flight and does not
  // jump ahead to the next timer. It is shared so that the frame and the slot refer to the same
  // token.
  auto inFlight = std::make_shared<IoToken>(Scheduler::current().beginIo());
  QObject::connect(s, &QTcpSocket::connected, s, [s, request] { s->write(request); });
  QObject::connect(s, &QTcpSocket::readyRead, s, [s, answer, inFlight] {
    inFlight->release();
    // readyRead can fire again for later data; tryComplete ignores that where complete would
    // throw.
    answer.tryComplete(s->readAll());
  });
  s->connectToHost(QStringLiteral("127.0.0.1"), port);
  QByteArray reply = co_await answer.future();
  co_return reply;
}

TEST(VirtualScheduler, RealExchangeInsideVirtualTimeoutFollowsTheRealClock) {
  VirtualScheduler loop;
  SlowEchoServer server(300ms);
  const auto start = loop.now();
  auto reply = loop.run(timeout(exchange(server.port(), "ping"), 3s));
  const auto measured = loop.now() - start;
  EXPECT_EQ(reply, "ping");
  // The server sleeps 300 ms of real time, so about that much must have passed on the loop's clock
  // too.
  EXPECT_GE(measured, 290ms);
  EXPECT_LT(measured, 3s) << "virtual time must not jump past the time-out while the exchange is in flight";
  EXPECT_EQ(loop.ioInFlight(), 0);
}

TEST(QtScheduler, RunsMicrotasksTasksAndTimersOnTheQtLoop) {
  QtScheduler scheduler;
  // Unlike the virtual one, this scheduler is installed explicitly, since scheduleMicrotask goes
  // to whichever scheduler is current.
  Scheduler* previous = Scheduler::install(&scheduler);
  std::vector<std::string> order;
  QEventLoop waitLoop;
  scheduler.startTimer(5ms, [&] {
    order.push_back("timer");
    waitLoop.quit();
  });
  scheduler.post([&] {
    order.push_back("task");
    scheduleMicrotask([&] { order.push_back("micro"); });
  });
  // Due at 1 ms, before the 5 ms timer that ends the wait, so it would appear in the order if
  // cancelling failed.
  auto cancelled = scheduler.startTimer(1ms, [&] { order.push_back("cancelled"); });
  scheduler.cancelTimer(cancelled);
  waitLoop.exec();
  // The scheduler lives on this stack frame, so the earlier one must be back in place before the
  // test returns.
  Scheduler::install(previous);
  EXPECT_EQ(order, (std::vector<std::string>{"task", "micro", "timer"}));
}

// A task that spins the loop (a modal wait) runs the tasks posted after it
// there; the outer turn goes on with the rest, each task run once, in order.
TEST(QtScheduler, PostedTasksRunOnceInOrderWhenATaskSpinsTheLoop) {
  QtScheduler scheduler;
  Scheduler* previous = Scheduler::install(&scheduler);
  std::vector<int> order;
  bool done = false;
  scheduler.post([&] {
    order.push_back(1);
    scheduler.post([&] { order.push_back(3); });
    // The nested spin runs 3, which was posted from inside this task, but leaves 2 to the outer
    // turn; hence 1, 3, 4, 2.
    QCoreApplication::processEvents();
    order.push_back(4);
  });
  scheduler.post([&] { order.push_back(2); });
  // Posted last, so the wait below ends only after the other tasks have had their turn.
  scheduler.post([&] { done = true; });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Scheduler::install(previous);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 2}));
}

// Posts from other threads while the loop runs what came before: every
// task runs once, on the loop, each thread's tasks in the order it posted.
TEST(QtScheduler, PostsFromManyThreadsWhileTheLoopRunsEachRunOnceInOrder) {
  QtScheduler scheduler;
  Scheduler* previous = Scheduler::install(&scheduler);
  constexpr int kThreads = 4;
  constexpr int kPostsEach = 2000;
  const auto loopThread = std::this_thread::get_id();
  // This array and the two counters have no lock, because tasks are expected to run on the loop
  // thread alone; offLoop counts those that do not.
  std::array<std::vector<int>, kThreads> seen;
  int offLoop = 0;
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads are starting.
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPostsEach; ++i) {
        scheduler.post([&, t, i] {
          if (std::this_thread::get_id() != loopThread) ++offLoop;
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  while (total < kThreads * kPostsEach) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (auto& poster : posters) poster.join();
  // One more spin after the 4 × 2000 = 8000 expected tasks gives a task run twice the chance to
  // push the total past that number.
  QCoreApplication::processEvents();
  Scheduler::install(previous);
  EXPECT_EQ(offLoop, 0);
  EXPECT_EQ(total, kThreads * kPostsEach);
  std::vector<int> inOrder(kPostsEach);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  for (const auto& posted : seen) EXPECT_EQ(posted, inOrder);
}

// Tasks hold small callables in place and large ones on the heap; either way
// copies are independent, moves leave the source empty, captures are
// destroyed exactly once, and an empty task (or an empty std::function made
// into one) throws when called.
TEST(Task, CopiesMovesAndDestroysItsCallableLikeStdFunction) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "on the heap" : "in place");
    auto token = std::make_shared<int>(0);
    int calls = 0;
    {
      // Capturing these 200 bytes makes the closure too big to be held in place.
      std::array<char, 200> ballast{};
      Task task;
      if (large) {
        // The first ballast byte serves as a counter, so successive calls add 1, then 2, just as
        // the small variant does with n.
        task = [token, &calls, ballast]() mutable { calls += 1 + ballast[0]++; };
      } else {
        task = [token, &calls, n = 0]() mutable { calls += ++n; };
      }
      // One owner is the local variable and one the capture inside the task.
      EXPECT_EQ(token.use_count(), 2);
      Task copy = task;
      EXPECT_EQ(token.use_count(), 3);
      task();
      task();
      copy();  // its own state: the copy was made before the calls
      // The original adds 1 and 2, and the copy, starting from its own untouched counter, adds 1.
      EXPECT_EQ(calls, 1 + 2 + 1);
      Task moved = std::move(task);
      EXPECT_FALSE(task);  // NOLINT(bugprone-use-after-move): a moved-from task is empty
      // A move hands the capture over without adding an owner: the local variable, the copy and
      // the moved task make three.
      EXPECT_EQ(token.use_count(), 3);
      moved = nullptr;
      EXPECT_EQ(token.use_count(), 2);
      EXPECT_THROW(moved(), std::bad_function_call);
    }
    EXPECT_EQ(token.use_count(), 1);
  }
  EXPECT_FALSE(Task(std::function<void()>()));
  std::vector<Task> grown;
  auto token = std::make_shared<int>(0);
  // Growing the vector relocates its tasks several times; 100 captures plus the local variable
  // must still give exactly 101 owners.
  for (int i = 0; i < 100; ++i) grown.emplace_back([token] {});
  EXPECT_EQ(token.use_count(), 101);
  grown.clear();
  EXPECT_EQ(token.use_count(), 1);
}
