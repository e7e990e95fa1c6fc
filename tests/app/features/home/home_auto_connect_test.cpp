// The home tab's automatic connection: which node a run tries first, how it
// moves through its candidates on a false answer, an error state or the
// watchdog, and how the run and attempt tokens keep late outcomes from
// advancing a run twice or resuming one that has ended. The connection core is
// played by a script of answers per node; the run sees only its ports.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/home/home_auto_connect.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The defaults give a node that a run may choose, active and not full. A test passes false or true
// for the flags to take it out of the candidates. The name is built from the id, so node "2"
// appears in the log as "Node 2".
VpnServer node(const std::string& id, bool active = true, bool full = false) {
  VpnServer s;
  s.id = id;
  s.name = "Node " + id;
  s.isActive = active;
  s.isFull = full;
  return s;
}

// What the connection core answers to a connect of a node.
enum class Answer {
  started,  // true, then "connecting" and "connected"
  startedStalls,  // true, then "connecting" for ever
  refused,  // false at once
  pending,  // no answer until the test gives one
  startedFails,  // true, then "connecting" and "error"
};

// Plays the connection core for one run. A test fills in the lists and answers, calls start() and
// moves the clock; connect() and the disconnect port then plan state reports on that clock, and
// setState() hands them to the run as the core would.
class AutoConnectTest : public ::testing::Test {
 protected:
  // Timers here run in virtual time, so the waits of seconds and minutes cost nothing and fall at
  // exact moments. Declared first, the loop is destroyed last, after the run and the completers.
  async::VirtualScheduler loop;
  selvane::testing::LogCapture logs;
  std::vector<VpnServer> servers;
  std::optional<std::string> persisted;
  std::optional<VpnServer> current;
  // An optional, because the run must also cope with a state that is not known yet.
  std::optional<VpnState> state = VpnState::disconnected;
  // A node without an entry answers as `started`, so a test lists just the nodes that misbehave.
  std::map<std::string, Answer> answers;
  // The open connects by node id. A test completes one by hand to choose the moment at which its
  // answer arrives.
  std::map<std::string, async::Completer<bool>> pending;
  Strings connects;
  int disconnects = 0;
  int failures = 0;
  bool adaptiveFailed = false;
  std::shared_ptr<HomeAutoConnect> run;

  // The ports capture `this` and read the members when they are called, not here. That is why a
  // test can still set servers, persisted and answers after SetUp, as long as it does so before
  // start().
  void SetUp() override { run = HomeAutoConnect::create(ports()); }

  HomeAutoConnectPorts ports() {
    return HomeAutoConnectPorts{
        .loadServers = [this] { return async::makeReadyFuture(servers); },
        .persistedServerId = [this] { return async::makeReadyFuture(persisted); },
        .currentServer = [this] { return current; },
        .setServer = [this](std::optional<VpnServer> n) {
          // The node is in place before the future is returned, so `current` is already right when
          // connect follows.
          current = std::move(n);
          return async::makeReadyFuture();
        },
        .connect = [this](VpnServer n) { return connect(n); },
        .disconnect = [this] {
          // Counted at the call. The first state report goes back to the run while it is still
          // inside its own disconnect call, and the call completes 100 ms later.
          ++disconnects;
          // The core stops the tunnel, then reports it down.
          setState(VpnState::disconnecting);
          async::Completer<void> done;
          async::Timer::run(100ms, [this, done] {
            // The state goes out before the future completes, so the run has seen the tunnel down
            // by the time its disconnect returns.
            setState(VpnState::disconnected);
            done.complete();
          });
          return done.future();
        },
        .state = [this] { return state; },
        .adaptiveTunnelFailed = [this] { return adaptiveFailed; },
        // The table's order is the score order here.
        .sortByScore = [](const std::vector<VpnServer>& s) { return s; },
        .showFailure = [this] { ++failures; }};
  }

  void setState(VpnState s) {
    // Stored before the run is told, so that a run which asks the state port from inside onState()
    // reads the same value.
    state = s;
    run->onState(s);
  }

  async::Future<bool> connect(const VpnServer& n) {
    // Recorded before the answer is chosen, so refused and unanswered attempts count as tries too.
    connects.push_back(n.id);
    // The count() check keeps operator[] from adding an entry for a node the test did not script.
    switch (answers.count(n.id) ? answers[n.id] : Answer::started) {
      case Answer::refused:
        return async::makeReadyFuture(false);
      case Answer::pending: {
        async::Completer<bool> c;
        // The copy in the map and the local completer share one future, so completing the copy
        // answers the run.
        pending[n.id] = c;
        return c.future();
      }
      case Answer::started:
        // The answer true comes at once and the states follow it, as true means only that the
        // attempt began. Nothing cancels these timers, so they report even if the run has moved on
        // by then.
        async::Timer::run(1s, [this] { setState(VpnState::connecting); });
        async::Timer::run(2s, [this] { setState(VpnState::connected); });
        return async::makeReadyFuture(true);
      case Answer::startedStalls:
        async::Timer::run(1s, [this] { setState(VpnState::connecting); });
        return async::makeReadyFuture(true);
      case Answer::startedFails:
        async::Timer::run(1s, [this] { setState(VpnState::connecting); });
        // The error comes 3 s after the connect, well before the ten-second watchdog, so it is the
        // error and not the timeout that moves the run.
        async::Timer::run(3s, [this] { setState(VpnState::error); });
        return async::makeReadyFuture(true);
    }
    // Reached by no listed answer; it gives the function a result after the switch.
    return async::makeReadyFuture(false);
  }

  // The run's future is not awaited, because the test itself has to move the clock that the run
  // waits on.
  void start() { async::unawaited(run->connectToBestServer(), "the run"); }
  void after(async::Duration span) { loop.advance(span); }
};

// Which nodes a run tries, in order, and how it ends.
struct RunCase {
  const char* name;
  std::vector<VpnServer> servers;
  std::optional<std::string> persisted;
  std::map<std::string, Answer> answers;
  Strings connects;
  int failures;
  // The node left selected at the end. A refused last candidate leaves none, while a stalled one
  // stays selected.
  std::optional<std::string> currentAfter;
};

class AutoConnectTable : public AutoConnectTest, public ::testing::WithParamInterface<RunCase> {};

// Each row gets a fresh fixture, so counts and the clock start from zero.
TEST_P(AutoConnectTable, TriesTheCandidatesInOrder) {
  const RunCase& c = GetParam();
  servers = c.servers;
  persisted = c.persisted;
  answers = c.answers;
  start();
  // Longer than the slowest row: two stalled candidates take about 10.1 s each, the watchdog's ten
  // seconds plus the disconnect's 100 ms.
  after(2min);
  EXPECT_EQ(connects, c.connects);
  EXPECT_EQ(failures, c.failures);
  EXPECT_EQ(current ? std::optional<std::string>(current->id) : std::nullopt, c.currentAfter);
  // Whatever the outcome, the run must leave nothing behind: no progress flag, no waiting
  // candidates and no armed timer that could disconnect a later connection.
  EXPECT_FALSE(run->inProgress()) << "every run ends";
  EXPECT_TRUE(run->fallback().empty());
  EXPECT_FALSE(run->watchdogArmed());
}

// The rows separate two kinds of refusal. A refused persisted node shows a failure at once and
// still goes on, so "2" refused gives the connects 2, 1 and one failure. A refused candidate moves
// on silently, and a failure is shown when the last one is used up: 1 and 2 refused also give one
// failure, not two.
INSTANTIATE_TEST_SUITE_P(
    Runs, AutoConnectTable,
    ::testing::Values(
        RunCase{"persisted_node_connects_without_a_candidate_run", {node("1"), node("2"), node("3")}, "2", {}, {"2"}, 0, "2"},
        RunCase{"persisted_id_unknown_takes_the_first_node", {node("1"), node("2")}, "9", {}, {"1"}, 0, "1"},
        RunCase{"persisted_refused_shows_the_failure_and_tries_the_best_other",
                {node("1"), node("2"), node("3")}, "2", {{"2", Answer::refused}}, {"2", "1"}, 1, "1"},
        RunCase{"full_persisted_node_is_skipped", {node("1"), node("2", true, true), node("3")}, "2", {}, {"1"}, 0, "1"},
        RunCase{"no_persisted_node_best_candidate_first", {node("1", false), node("2", true, true), node("3")},
                std::nullopt, {}, {"3"}, 0, "3"},
        RunCase{"empty_list_ends_silently", {}, std::nullopt, {}, {}, 0, std::nullopt},
        RunCase{"no_candidate_besides_the_persisted_one_ends_silently",
                {node("1", false), node("2", true, true)}, "2", {}, {}, 0, std::nullopt},
        RunCase{"first_candidate_refused_moves_on_like_a_fallback",
                {node("1"), node("2"), node("3")}, std::nullopt, {{"1", Answer::refused}}, {"1", "2"}, 0, "2"},
        RunCase{"every_candidate_refused_ends_with_one_failure",
                {node("1"), node("2")}, std::nullopt, {{"1", Answer::refused}, {"2", Answer::refused}}, {"1", "2"}, 1,
                std::nullopt},
        RunCase{"error_state_moves_to_the_next_candidate",
                {node("1"), node("2")}, std::nullopt, {{"1", Answer::startedFails}}, {"1", "2"}, 0, "2"},
        RunCase{"stalled_candidate_is_left_after_the_watchdog",
                {node("1"), node("2"), node("3")}, std::nullopt, {{"1", Answer::startedStalls}}, {"1", "2"}, 0, "2"},
        RunCase{"every_candidate_stalls_ends_with_one_failure",
                {node("1"), node("2")}, std::nullopt, {{"1", Answer::startedStalls}, {"2", Answer::startedStalls}},
                {"1", "2"}, 1, "2"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The watchdog's timer may fire in any state. This rule decides whether firing may tear the link
// down, so the two lists split the states between them.
TEST_F(AutoConnectTest, TheWatchdogActsOnlyWhileTheLinkIsOnItsWayUp) {
  for (VpnState s : {VpnState::connecting, VpnState::waitConnection, VpnState::authenticating, VpnState::preparing}) {
    EXPECT_TRUE(HomeAutoConnect::watchdogActsIn(s)) << name(s);
  }
  for (VpnState s : {VpnState::reconnecting, VpnState::connected, VpnState::disconnected, VpnState::disconnecting,
                     VpnState::error, VpnState::denied}) {
    EXPECT_FALSE(HomeAutoConnect::watchdogActsIn(s)) << name(s);
  }
  EXPECT_FALSE(HomeAutoConnect::watchdogActsIn(std::nullopt));
}

TEST_F(AutoConnectTest, TheWatchdogIsArmedForEachCandidateAndFiresAfterTenSeconds) {
  servers = {node("1"), node("2")};
  answers = {{"1", Answer::startedStalls}};
  start();
  // A step of zero runs the work that is ready, such as the loaded list and the first connect,
  // without spending any of the ten seconds.
  loop.advance(0ms);
  EXPECT_TRUE(run->watchdogArmed());
  // The clock is at 9.9 s here and at 10.1 s after the next step, which brackets the deadline. The
  // fallback needs the further 200 ms because the run waits out the disconnect first.
  after(9900ms);
  EXPECT_EQ(disconnects, 0);
  after(200ms);
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(logs.contains("⏱️ Auto-connect timeout — moving to next server"));
  after(200ms);
  EXPECT_EQ(connects, (Strings{"1", "2"}));
  EXPECT_TRUE(logs.contains("🔄 Auto-connect fallback: trying Node 2"));
  EXPECT_TRUE(run->watchdogArmed()) << "a new watchdog for the fallback";
}

TEST_F(AutoConnectTest, TheWatchdogLeavesAReconnectingLinkAlone) {
  servers = {node("1"), node("2")};
  answers = {{"1", Answer::startedStalls}};
  start();
  // The link is connecting since 1 s. The change to reconnecting comes before the deadline, and
  // the next step carries the clock past it to 15 s.
  after(5s);
  setState(VpnState::reconnecting);
  after(10s);
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(connects, (Strings{"1"}));
}

TEST_F(AutoConnectTest, AStalledAttemptsLateFalseDoesNotAdvanceTheRunASecondTime) {
  servers = {node("1"), node("2"), node("3")};
  // A pending node reports no states of its own. The test sets connecting by hand, as the watchdog
  // would not act in the disconnected state.
  answers = {{"1", Answer::pending}};
  start();
  loop.advance(0ms);
  setState(VpnState::connecting);
  after(10s + 200ms);  // the watchdog's disconnect is done: node 2 goes
  ASSERT_EQ(connects, (Strings{"1", "2"}));
  // The overtaken connect of node 1 answers false only now.
  pending["1"].complete(false);
  after(10ms);
  EXPECT_EQ(connects, (Strings{"1", "2"})) << "node 3 is not tried on a stale answer";
  // A refusal normally clears the selected node. Coming from node 1 this late, it would otherwise
  // wipe out node 2.
  EXPECT_EQ(current->id, "2") << "a stale answer clears nobody's node";
  after(5s);
  EXPECT_EQ(state, VpnState::connected);
  EXPECT_FALSE(run->inProgress());
}

TEST_F(AutoConnectTest, AnErrorAndTheLateFalseOfOneAttemptAdvanceTheRunOnce) {
  servers = {node("1"), node("2"), node("3")};
  answers = {{"1", Answer::pending}};
  start();
  loop.advance(0ms);
  // An error moves the run on without a disconnect in between, so a step of zero is enough to
  // reach node 2. The connect of node 1 is still open at that point.
  setState(VpnState::error);
  loop.advance(0ms);
  ASSERT_EQ(connects, (Strings{"1", "2"}));
  pending["1"].complete(false);
  after(5s);
  EXPECT_EQ(connects, (Strings{"1", "2"}));
  EXPECT_EQ(state, VpnState::connected);
  EXPECT_EQ(current->id, "2");
}

TEST_F(AutoConnectTest, ALaterUnrelatedErrorDoesNotResumeAFinishedRun) {
  servers = {node("1"), node("2"), node("3")};
  start();
  // Node 1 is up after 2 s, which ends the run. The later error must then find no run to resume,
  // although nodes 2 and 3 were not tried.
  after(5s);
  ASSERT_EQ(state, VpnState::connected);
  EXPECT_FALSE(run->inProgress()) << "the connection that came up ended the run";
  setState(VpnState::error);
  after(30s);
  EXPECT_EQ(connects, (Strings{"1"}));
}

TEST_F(AutoConnectTest, TheUserTakingOverEndsTheRunAndItsWatchdog) {
  servers = {node("1"), node("2")};
  answers = {{"1", Answer::startedStalls}};
  start();
  after(5s);
  // Called at 5 s, with the watchdog still armed for 10 s. The next 30 s show that the timer
  // neither disconnects nor tries node 2.
  run->endRun();
  after(30s);
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(connects, (Strings{"1"}));
  EXPECT_EQ(failures, 0);
}

TEST_F(AutoConnectTest, TheAdaptiveTunnelsOwnFailureEndsTheRun) {
  servers = {node("1"), node("2")};
  answers = {{"1", Answer::startedFails}};
  // The same script without this flag goes on to node 2, as the table's error row shows.
  adaptiveFailed = true;
  start();
  after(30s);
  EXPECT_EQ(connects, (Strings{"1"}));
  EXPECT_FALSE(run->inProgress());
  EXPECT_TRUE(run->fallback().empty());
}

TEST_F(AutoConnectTest, ANewRunReplacesTheOldOne) {
  servers = {node("1"), node("2"), node("3")};
  answers = {{"1", Answer::pending}};
  start();
  loop.advance(0ms);
  // The first run's connect of node 1 stays open while the script and the list change for the
  // second run.
  answers.clear();
  answers["2"] = Answer::started;
  servers = {node("2"), node("3")};
  start();
  loop.advance(0ms);
  // This answer belongs to the replaced run. Taken for the new one, it would push it from node 2
  // to node 3 or show a failure.
  pending["1"].complete(false);
  after(10s);
  EXPECT_EQ(connects, (Strings{"1", "2"}));
  EXPECT_EQ(current->id, "2");
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace selvane::app
