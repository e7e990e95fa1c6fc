/*
 * Runs the OpenConnect engine against a scripted peer that plays the native side over a control
 * channel and a stage channel. Commands and queries go out on the first and are answered as each
 * test scripts them; stage words come in on the second and reach the test through the engine's
 * stage callback. The engine must be initialized before it connects. A connected stage starts a
 * timer that polls the status, and a disconnect stops it.
 */
#include "app/core/services/openconnect.h"

#include <gtest/gtest.h>

#include "app/core/services/engine_errors.h"
#include "tests/app/core/services/engine_test_support.h"

using namespace selvane;
using namespace selvane::app;
using namespace std::chrono_literals;
using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;
using selvane::testing::failedWith;
using selvane::testing::failureOf;

namespace {

class OpenConnectTest : public selvane::testing::EnginePeerTest {
 protected:
  OpenConnectTest() : EnginePeerTest(OpenConnect::kControlChannel, OpenConnect::kStageChannel) {}

  void SetUp() override {
    // Initialize asks for the stage, so the answer has to be in place before any test calls it.
    peer.answer("stage", "disconnected");
    engine = std::make_unique<OpenConnect>([this](const OpenConnectStatus& s) { statuses.push_back(s); },
                                           [this](OCStage s, const std::string& w) { stages.emplace_back(s, w); },
                                           pair.app());
  }
  void TearDown() override {
    // The engine's callbacks write into this fixture, so it goes first; draining then lets work
    // that is still queued finish.
    engine.reset();
    drain();
  }

  void initialize() {
    loop.run(engine->initialize());
    settle();
  }

  std::vector<OpenConnectStatus> statuses;
  std::vector<std::pair<OCStage, std::string>> stages;
  std::unique_ptr<OpenConnect> engine;
};

// Arguments left out stand for an absent address and an absent error, which keeps the expected
// values in the tables short.
OpenConnectStatus sample(std::string state, std::int64_t in, std::int64_t out, std::optional<std::string> ip = {},
                         std::optional<std::string> error = {}) {
  return OpenConnectStatus{std::move(state), in, out, std::move(ip), std::move(error)};
}

}  // namespace

// Queries the stage without initializing first, which is allowed. Case and surrounding space are
// ignored, and whatever is not a known word, including an error or a missing handler, becomes
// unknown.
TEST_F(OpenConnectTest, StageReadsNeverFail) {
  struct Case {
    std::function<void()> script;
    OCStage expected;
    const char* name;
  };
  const std::vector<Case> cases = {
      {[&] { peer.answer("stage", " Connected \n"); }, OCStage::connected, "trimmed, any case"},
      {[&] { peer.answer("stage", "AUTHENTICATING"); }, OCStage::authenticating, "upper case"},
      {[&] { peer.answer("stage", "reasserting"); }, OCStage::unknown, "unknown word"},
      {[&] { peer.answer("stage", EncodableValue()); }, OCStage::unknown, "no answer"},
      {[&] { peer.answer("stage", EncodableValue(true)); }, OCStage::unknown, "not a word"},
      {[&] { peer.fail("stage", "E", "boom"); }, OCStage::unknown, "platform error"},
      {[&] { peer.notImplemented("stage"); }, OCStage::unknown, "no native handler"},
  };
  for (const auto& c : cases) {
    // Each script replaces the peer's answer just before the read, so the cases do not affect each
    // other.
    c.script();
    EXPECT_EQ(loop.run(engine->stage()), c.expected) << c.name;
  }
  EXPECT_EQ(toString(OCStage::authenticating), "OCStage.authenticating");
}

TEST_F(OpenConnectTest, ConnectRoadFromInitializeToDisconnectOverTheRealChannels) {
  initialize();
  // The status was never scripted, and initialize still reports one: without a usable answer it is
  // the disconnected one.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], OpenConnectStatus::disconnected());
  EXPECT_EQ(peer.methods(), (std::vector<std::string>{"initialize", "status", "stage"}));

  peer.clearCalls();
  loop.run(engine->connect("https://198.51.100.4:443", "Paris 3", "oc-user", "oc-pass", "staff", "pin-sha256:abc"));
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"connect"});
  // Options the caller left out are sent as explicit nulls, and the package list as an empty list,
  // so the native side finds all the keys on each connect.
  EXPECT_EQ(peer.lastArguments("connect"), EncodableValue(EncodableMap{
                                               {"server_url", "https://198.51.100.4:443"},
                                               {"name", "Paris 3"},
                                               {"username", "oc-user"},
                                               {"password", "oc-pass"},
                                               {"cert_path", EncodableValue()},
                                               {"cert_password", EncodableValue()},
                                               {"ca_path", EncodableValue()},
                                               {"auth_group", "staff"},
                                               {"servercert", "pin-sha256:abc"},
                                               {"auth_method", "password"},
                                               {"bypass_packages", EncodableList{}},
                                           }));
  ASSERT_TRUE(engine->connectedAt());

  // The service's report of the connection it replaces comes right after the connect.
  loop.advance(1500ms);
  peer.sendStage("disconnected");
  settle();
  EXPECT_TRUE(stages.empty()) << "a disconnected within 2 s of the connect is dropped entirely";
  // The dropped word is not remembered as the last stage either.
  EXPECT_FALSE(engine->lastStage());

  // One counter is a number and the other a text; both must end up as integers.
  peer.answer("status", R"({"state":"connected","bytes_in":2048,"bytes_out":"512","tunnel_ip":"10.8.0.2"})");
  for (const char* word : {"connecting", "authenticating", " CONNECTED "}) peer.sendStage(word);
  settle();
  // The callback gets the raw word beside the parsed stage, so the spaces and capitals of the last
  // one are still there.
  EXPECT_EQ(stages, (std::vector<std::pair<OCStage, std::string>>{{OCStage::connecting, "connecting"},
                                                                  {OCStage::authenticating, "authenticating"},
                                                                  {OCStage::connected, " CONNECTED "}}));
  EXPECT_TRUE(engine->statusTimerActive());
  loop.advance(2s);
  // One status came from initialize, and two more have arrived since the connected stage.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses.back(), sample("connected", 2048, 512, "10.8.0.2"));

  peer.clearCalls();
  loop.run(engine->disconnect());
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"disconnect"});
  // The timer and the connect time are cleared by the command itself, before the native side
  // confirms anything.
  EXPECT_FALSE(engine->statusTimerActive());
  EXPECT_FALSE(engine->connectedAt());
  peer.sendStage("disconnected");
  // Two seconds have passed since the connected stage, so this report is passed on.
  settle();
  EXPECT_EQ(stages.back().first, OCStage::disconnected);
}

// The limit is exclusive: at 1999 ms a disconnected is dropped, and at exactly 2000 ms it counts.
// A dropped one must also leave the timer running, or a live connection would lose its status
// updates.
TEST_F(OpenConnectTest, TheDisconnectGraceIsTwoWholeSecondsFromTheConnect) {
  initialize();
  peer.answer("status", R"({"state":"connected"})");
  loop.run(engine->connect("https://h", "n"));
  peer.sendStage("connected");
  settle();  // the connected event restarts the clock
  ASSERT_TRUE(engine->statusTimerActive());
  loop.advance(1999ms);
  peer.sendStage("disconnected");
  settle();
  EXPECT_TRUE(engine->statusTimerActive()) << "1.999 s: still the old connection's report";
  EXPECT_EQ(stages.back().first, OCStage::connected);
  loop.advance(1ms);
  peer.sendStage("disconnected");
  settle();
  EXPECT_FALSE(engine->statusTimerActive()) << "2 s: the connection ended";
  EXPECT_EQ(stages.back().first, OCStage::disconnected);
}

// Only a JSON object is read field by field. An object without a state gives unknown, while an
// answer that is no object at all gives the disconnected status.
TEST_F(OpenConnectTest, StatusAnswersFromAHostileService) {
  struct Case {
    std::function<void()> script;
    OpenConnectStatus expected;
    const char* name;
  };
  // The value is captured by copy because the script runs later, when the argument no longer
  // exists.
  const auto answer = [&](EncodableValue v) { return [this, v] { peer.answer("status", v); }; };
  // Counters accept whole numbers, also as text and also negative: "1024" gives 1024 and "-3"
  // gives -3. A fraction gives 0 in either form. A state of 7 becomes the text "7".
  const std::vector<Case> cases = {
      {answer("{}"), sample("unknown", 0, 0), "empty object"},
      {answer(EncodableValue()), OpenConnectStatus::disconnected(), "no answer"},
      {answer(""), OpenConnectStatus::disconnected(), "empty text"},
      {answer("[1]"), OpenConnectStatus::disconnected(), "an array"},
      {answer("{\"state\":"), OpenConnectStatus::disconnected(), "broken JSON"},
      {answer(EncodableValue(3)), OpenConnectStatus::disconnected(), "not text"},
      {answer(R"({"bytes_in":"1024","bytes_out":10.5})"), sample("unknown", 1024, 0), "counter forms"},
      {answer(R"({"bytes_in":"10.5","bytes_out":"-3"})"), sample("unknown", 0, -3), "text counters"},
      {answer(R"({"state":7,"tunnel_ip":null,"error":"auth failed"})"), sample("7", 0, 0, std::nullopt, "auth failed"),
       "values through their text form"},
      {[&] { peer.fail("status", "E", "down"); }, OpenConnectStatus::disconnected(), "platform error"},
      {[&] { peer.notImplemented("status"); }, OpenConnectStatus::disconnected(), "no native handler"},
  };
  for (const auto& c : cases) {
    c.script();
    EXPECT_EQ(loop.run(engine->status()), c.expected) << c.name;
  }
  EXPECT_EQ(sample("connected", 1, 2, "10.0.0.2").toString(),
            "OpenConnectStatus(state: connected, tunnelIp: 10.0.0.2, in: 1, out: 2)");
  // A missing address is written as null.
  EXPECT_EQ(OpenConnectStatus::disconnected().toString(),
            "OpenConnectStatus(state: disconnected, tunnelIp: null, in: 0, out: 0)");
}

// The text "true" is not enough, and errors count as not running, so the caller gets a plain bool
// in each of these cases.
TEST_F(OpenConnectTest, IsServiceRunningOnlyOnAPlainTrue) {
  struct Case {
    std::function<void()> script;
    bool expected;
    const char* name;
  };
  const std::vector<Case> cases = {
      {[&] { peer.answer("isRunning", true); }, true, "true"},
      {[&] { peer.answer("isRunning", false); }, false, "false"},
      {[&] { peer.answer("isRunning", EncodableValue()); }, false, "no answer"},
      {[&] { peer.answer("isRunning", "true"); }, false, "a text"},
      {[&] { peer.fail("isRunning", "E", "x"); }, false, "platform error"},
      {[&] { peer.notImplemented("isRunning"); }, false, "no native handler"},
  };
  for (const auto& c : cases) {
    c.script();
    EXPECT_EQ(loop.run(engine->isServiceRunning()), c.expected) << c.name;
  }
}

// Three kinds of failure are told apart: a connect before initialize is a bad state, a refusal of
// connect or disconnect becomes an argument error, and a failing initialize keeps its platform
// exception.
TEST_F(OpenConnectTest, CommandFailuresBecomeArgumentErrors) {
  auto early = engine->connect("https://h", "n");
  loop.runUntilIdle();
  EXPECT_TRUE(failedWith<BadStateError>(early));
  EXPECT_EQ(failureOf(early).text, "Bad state: OpenConnect must be initialized first.");
  // The check happens before anything is sent to the native side.
  EXPECT_TRUE(peer.calls().empty());

  initialize();
  peer.fail("connect", "AUTH", "Login failed");
  auto refused = engine->connect("https://h", "n");
  peer.notImplemented("disconnect");
  auto missing = engine->disconnect();
  loop.runUntilIdle();
  // The text carries the platform's message and leaves out its code, AUTH.
  EXPECT_EQ(failureOf(refused).text, "Invalid argument(s): Login failed");
  EXPECT_TRUE(failedWith<ArgumentError>(missing));
  EXPECT_EQ(failureOf(missing).text, std::string("Invalid argument(s): No implementation found for method "
                                                 "disconnect on channel ") +
                                         OpenConnect::kControlChannel);

  // Initialize runs before every connect and subscribes afresh each time.
  initialize();
  // This is the second successful initialize in this test, so the stage channel has been listened
  // to twice.
  EXPECT_EQ(peer.listenCount(), 2);
  peer.fail("initialize", "E", "no service");
  auto failed = engine->initialize();
  loop.runUntilIdle();
  EXPECT_TRUE(failedWith<channels::PlatformException>(failed));
}
