/*
 * Checks the helpers that let coroutines and callbacks cope with failure and with owners that go
 * away, plus the ASCII text functions. The coroutine tests start their work first, then run the
 * virtual loop until idle and read the resulting future, so one-second delays cost no real time.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/core/text.h"

using namespace selvane::async;
using namespace std::chrono_literals;

namespace {

Future<int> valueLater(int value) {
  co_await delay(1s);
  co_return value;
}

// The message is taken by value so that the coroutine still owns it when it resumes after the
// delay.
Future<void> failLater(std::string message) {
  co_await delay(1s);
  throw std::runtime_error(message);
}

// Waits for both outcomes without a try block; a failure goes on to the next wait.
Future<std::string> both(Future<int> value, Future<void> failing) {
  // Both futures were already started by the caller, so their delays overlap. With 7 and a
  // failure, the first outcome holds a value and the second tests false, giving "7 failed".
  auto first = co_await settled(value);
  auto second = co_await settled(failing);
  std::string out = first ? std::to_string(*first) : "failed";
  out += second ? " ok" : " failed";
  co_return out;
}

}  // namespace

TEST(Settled, GivesValueOrFailureWithoutThrowing) {
  VirtualScheduler loop;
  auto result = both(valueLater(7), failLater("boom"));
  loop.runUntilIdle();
  EXPECT_EQ(result.get(), "7 failed");
}

TEST(Settled, TakeRethrowsTheFailure) {
  VirtualScheduler loop;
  // The lambda captures nothing and takes the future as a parameter: the closure is a temporary
  // that dies while the coroutine is still suspended, but parameters live in the coroutine's
  // frame.
  auto outer = [](Future<void> inner) -> Future<std::string> {
    auto outcome = co_await settled(inner);
    try {
      // The wait itself didn't throw; the stored failure comes out here, inside the try block.
      outcome.take();
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no failure");
  }(failLater("gone"));
  loop.runUntilIdle();
  EXPECT_EQ(outer.get(), "gone");
}

// A settled wait resumes exactly when a plain wait would, so interleavings
// do not change when code moves from one to the other.
TEST(Settled, ResumesInTheSameTurnAsAPlainWait) {
  VirtualScheduler loop;
  std::vector<std::string> order;
  Completer<int> source;
  auto plain = [](Future<int> f, std::vector<std::string>& log) -> Future<void> {
    co_await f;
    log.push_back("plain");
  }(source.future(), order);
  auto viaSettled = [](Future<int> f, std::vector<std::string>& log) -> Future<void> {
    co_await settled(f);
    log.push_back("settled");
  }(source.future(), order);
  auto plainAgain = [](Future<int> f, std::vector<std::string>& log) -> Future<void> {
    co_await f;
    log.push_back("plain again");
  }(source.future(), order);
  // All three coroutines are already waiting on the same future, in the order they were started.
  // If settled needed an extra turn, "settled" would come last instead of between the two plain
  // waits.
  source.complete(1);
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"plain", "settled", "plain again"}));
}

TEST(WhileAlive, CallsOnlyWhileTheOwnerLives) {
  struct Owner {
    int calls = 0;
  };
  auto owner = std::make_shared<Owner>();
  // The callback must not hold a strong reference, or the reset below would leave the owner alive
  // and the final check would fail.
  auto callback = whileAlive(owner, [](Owner& o, int step) { o.calls += step; });
  callback(2);
  callback(3);
  EXPECT_EQ(owner->calls, 5);
  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  callback(4);  // nothing to call: no crash, no effect
  EXPECT_TRUE(watch.expired());
}

TEST(WhileAlive, ALifetimeTokenGuardsACallbackWithoutAnOwnerArgument) {
  int calls = 0;
  auto token = std::make_shared<int>(0);
  // With a weak_ptr<void> the callback receives just its own arguments. The step of 2 counts, and
  // the step of 3 comes after the token is gone, so the total stays 2.
  auto callback = whileAlive(std::weak_ptr<void>(token), [&calls](int step) { calls += step; });
  callback(2);
  token.reset();
  callback(3);
  EXPECT_EQ(calls, 2);
}

TEST(Text, TrimAndCaseAreAsciiOnly) {
  namespace ascii = selvane::ascii;
  struct Case {
    std::string in, trimmed, blanksOnly, lower;
  };
  // The third column trims spaces alone, so the tab and line break stay; the last lowercases the
  // untrimmed input. In "ÄBC é" the ASCII letters change to "bc" while the accented ones keep
  // their bytes.
  const std::vector<Case> cases = {
      {"  Ab\t\n", "Ab", "Ab\t\n", "  ab\t\n"},
      {"\v\f\r", "", "\v\f\r", "\v\f\r"},
      {"", "", "", ""},
      {"ÄBC é", "ÄBC é", "ÄBC é", "Äbc é"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(ascii::trim(c.in, " "), c.blanksOnly) << c.in;
    EXPECT_EQ(ascii::toLower(c.in), c.lower) << c.in;
  }
  EXPECT_TRUE(ascii::equalsIgnoringCase("Content-Type", "content-TYPE"));
  // One letter shorter: a matching prefix must not count as equal.
  EXPECT_FALSE(ascii::equalsIgnoringCase("Content-Type", "Content-Typ"));
  EXPECT_EQ(ascii::toUpper("reconnecting1"), "RECONNECTING1");
}
