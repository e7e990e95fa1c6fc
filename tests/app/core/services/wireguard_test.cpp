/*
 * Runs the WireGuard engine against a scripted peer at the other end of its control and stage
 * channels, on a clock that the tests advance by hand. The peer's answers and stage words go in;
 * the status and stage callbacks, recorded in two vectors, come out together with the calls the
 * peer received. A connected stage starts a status poll once a second, and a disconnected or error
 * stage ends it and clears the start time. Apart from the early-connect and disconnect-failure
 * checks and the stage and status reads, the tests call initialize first, because connect refuses
 * to work without it.
 */
#include "app/core/services/wireguard.h"

#include <gtest/gtest.h>

#include "app/core/services/engine_errors.h"
#include "tests/app/core/services/engine_test_support.h"

using namespace selvane;
using namespace selvane::app;
using namespace std::chrono_literals;
using channels::EncodableMap;
using channels::EncodableValue;
using selvane::testing::failedWith;
using selvane::testing::failureOf;

namespace {

class WireGuardTest : public selvane::testing::EnginePeerTest {
 protected:
  WireGuardTest() : EnginePeerTest(WireGuard::kControlChannel, WireGuard::kStageChannel) {}

  // The peer gets its default answers before the engine exists, so the status and stage reads made
  // during initialize find an idle tunnel unless a test scripts something else first.
  void SetUp() override {
    peer.answer("stage", "disconnected");
    peer.answer("status", R"({"duration":"0","byte_in":"0","byte_out":"0","last_packet_receive":"0"})");
    engine =
        std::make_unique<WireGuard>([this](const WireGuardStatus& s) { statuses.push_back(s); },
                                    [this](WGStage s, const std::string& w) { stages.emplace_back(s, w); }, pair.app());
  }
  // The engine is destroyed before the loop is drained, so work still pending runs while the
  // fixture's vectors, which the callbacks write to, are alive.
  void TearDown() override {
    engine.reset();
    drain();
  }

  // settle() follows the completed call so that events still on their way are delivered before a
  // test looks at the recorded vectors.
  void initialize() {
    loop.run(engine->initialize());
    settle();
  }

  std::vector<WireGuardStatus> statuses;
  std::vector<std::pair<WGStage, std::string>> stages;
  std::unique_ptr<WireGuard> engine;
};

}  // namespace

TEST_F(WireGuardTest, StageWordsMatchExactlyInAnyLetterCase) {
  struct Case {
    EncodableValue answer;
    WGStage expected;
  };
  // Case is ignored but nothing else is: " connected" with its leading space and the shortened
  // "connect" are both unknown. A null or empty answer counts as disconnected, not as unknown.
  const std::vector<Case> cases = {
      {EncodableValue(), WGStage::disconnected},
      {"", WGStage::disconnected},
      {"preparing", WGStage::preparing},
      {"CONNECTED", WGStage::connected},
      {" connected", WGStage::unknown},
      {"Disconnecting", WGStage::disconnecting},
      {"denied", WGStage::denied},
      {"error", WGStage::error},
      {"reasserting", WGStage::unknown},
      {"unknown", WGStage::unknown},
      {"connect", WGStage::unknown},
  };
  for (const auto& c : cases) {
    peer.answer("stage", c.answer);
    EXPECT_EQ(loop.run(engine->stage()), c.expected) << toDebugString(c.answer);
  }
  EXPECT_EQ(toString(WGStage::disconnecting), "WGStage.disconnecting");
}

TEST_F(WireGuardTest, ConnectRoadFromInitializeToDisconnectOverTheRealChannels) {
  initialize();
  // Initialize reports one status by itself, the empty one, even with no tunnel up. Later counts
  // of statuses start from this 1.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], WireGuardStatus::empty());
  EXPECT_EQ(peer.methods(), (std::vector<std::string>{"initialize", "status", "stage"}));
  // The three identifiers were not given, yet they are sent as explicit nulls, so the peer finds
  // each key in the map.
  EXPECT_EQ(peer.lastArguments("initialize"),
            EncodableValue(EncodableMap{{"groupIdentifier", EncodableValue()},
                                        {"providerBundleIdentifier", EncodableValue()},
                                        {"localizedDescription", EncodableValue()}}));

  peer.clearCalls();
  const auto started = platform::DateTime::now();
  loop.run(engine->connect("[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = 203.0.113.9:51820", "Seoul 2"));
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"connect"});
  EXPECT_EQ(peer.lastArguments("connect"),
            EncodableValue(EncodableMap{{"config", "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = 203.0.113.9:51820"},
                                        {"tunnelName", "Seoul 2"}}));
  // Connect sets the start time itself, before any stage word has arrived. The exact comparison
  // works because the clock stands still unless a test advances it.
  EXPECT_EQ(engine->connectedAt(), started);

  // The tunnel reports its own short duration; the app counts from the connected event.
  peer.answer("status", R"({"duration":"5","byte_in":"4096","byte_out":"1024","last_packet_receive":"1767225600"})");
  for (const char* word : {"preparing", "connecting", "connected"}) peer.sendStage(word);
  settle();
  EXPECT_EQ(stages, (std::vector<std::pair<WGStage, std::string>>{{WGStage::preparing, "preparing"},
                                                                  {WGStage::connecting, "connecting"},
                                                                  {WGStage::connected, "connected"}}));
  EXPECT_TRUE(engine->statusTimerActive());
  loop.advance(30s);
  // One status from initialize plus one for each of the 30 seconds makes 31.
  ASSERT_EQ(statuses.size(), 31u);
  // The tunnel keeps answering 5, but with a start time known the duration is the time since then,
  // 30 s. The byte counts and the last packet time are taken from the tunnel's answer as they are.
  EXPECT_EQ(statuses.back().duration, 30s);
  EXPECT_EQ(statuses.back().byteIn, "4096");
  EXPECT_EQ(statuses.back().byteOut, "1024");
  EXPECT_EQ(statuses.back().lastPacketReceive, "1767225600");

  peer.sendStage("connected");  // while the poll runs: no restart, no new start time
  settle();
  const auto connectedAt = engine->connectedAt();
  loop.advance(1s);
  EXPECT_EQ(engine->connectedAt(), connectedAt);

  peer.clearCalls();
  // Disconnect only sends the request. The poll and the start time stay until the peer reports
  // disconnected, so a caller must not take the completed call for a closed tunnel.
  loop.run(engine->disconnect());
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"disconnect"});
  EXPECT_TRUE(engine->statusTimerActive()) << "the stage that follows stops the poll";
  peer.sendStage("disconnecting");
  peer.sendStage("disconnected");
  settle();
  EXPECT_FALSE(engine->statusTimerActive());
  EXPECT_FALSE(engine->connectedAt());
  EXPECT_EQ(stages.back().first, WGStage::disconnected);
}

TEST_F(WireGuardTest, AnErrorStageStopsThePollAndUnknownWordsLeaveItAlone) {
  initialize();
  peer.sendStage("connected");
  settle();
  ASSERT_TRUE(engine->statusTimerActive());
  ASSERT_TRUE(engine->connectedAt());
  // A word the engine does not know still reaches the listener, as unknown, but it must not end a
  // poll for a tunnel that may well be up.
  peer.sendStage("reasserting");
  settle();
  EXPECT_TRUE(engine->statusTimerActive());
  EXPECT_EQ(stages.back().first, WGStage::unknown);
  peer.sendStage("error");
  settle();
  EXPECT_FALSE(engine->statusTimerActive());
  EXPECT_FALSE(engine->connectedAt());
}

TEST_F(WireGuardTest, InitializeWithARunningTunnelKeepsTheTunnelsDuration) {
  // The tunnel is already up when the app starts. Initialize learns this from the stage answer and
  // starts the poll, but it cannot know when the tunnel came up, so connectedAt stays empty.
  peer.answer("stage", "connected");
  peer.answer("status", R"({"duration":120,"byte_in":"1"})");
  initialize();
  EXPECT_TRUE(engine->statusTimerActive());
  EXPECT_FALSE(engine->connectedAt());
  loop.advance(1s);
  ASSERT_EQ(statuses.size(), 2u);
  // Without a start time there is nothing to count from, so the tunnel's own 120 is passed on.
  // Compare the 5 that is overridden after a connect.
  EXPECT_EQ(statuses.back().duration, 120s);
}

TEST_F(WireGuardTest, ConnectFailuresCarryTheChannelFailuresTextForm) {
  // Connect before initialize fails inside the engine: the peer sees no call at all.
  auto early = engine->connect("[Peer]", "n");
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(early).text, "Exception: WireGuard needs to be initialized");
  EXPECT_TRUE(peer.calls().empty());

  initialize();
  struct Case {
    std::function<void()> script;
    std::string text;
  };
  // The text is "Exception: " followed by the channel failure's own text form, with null standing
  // for the absent details. A method the peer does not implement has a different text, which names
  // the channel.
  const std::vector<Case> cases = {
      {[&] { peer.fail("connect", "INVALID_CONFIG", "WireGuard config required"); },
       "Exception: PlatformException(INVALID_CONFIG, WireGuard config required, null)"},
      {[&] { peer.fail("connect", "CONNECT_FAILED", "The operation couldn't be completed."); },
       "Exception: PlatformException(CONNECT_FAILED, The operation couldn't be completed., null)"},
      {[&] { peer.notImplemented("connect"); },
       std::string("Exception: No implementation found for method connect on channel ") + WireGuard::kControlChannel},
  };
  for (const auto& c : cases) {
    c.script();
    // The empty config is not refused by the engine. It goes to the peer, whose scripted failure
    // is what comes back.
    auto call = engine->connect("", "n");
    loop.runUntilIdle();
    EXPECT_TRUE(failedWith<EngineException>(call));
    EXPECT_EQ(failureOf(call).text, c.text);
  }
}

TEST_F(WireGuardTest, StatusAnswersFromAHostileTunnel) {
  struct Case {
    EncodableValue answer;
    std::optional<WireGuardStatus> expected;  // nothing: the read fails
  };
  const auto sample = [](int seconds, std::string last, std::string in, std::string out) {
    return WireGuardStatus{std::chrono::seconds(seconds), std::move(last), std::move(in), std::move(out)};
  };
  // A duration counts only as a whole number or a string of one: "75" gives 75, while "12.5",
  // 12.0, true and a value too large all give 0 without failing the read. The other fields take
  // any value as text, so 1.5 becomes "1.5", and null or a missing field becomes "0". The read
  // fails only if the answer is not text holding a JSON object, with null and the empty string
  // read as an empty status.
  const std::vector<Case> cases = {
      {EncodableValue(), WireGuardStatus::empty()},
      {"", WireGuardStatus::empty()},
      {"{}", WireGuardStatus::empty()},
      {R"({"duration":"75","byte_in":10})", sample(75, "0", "10", "0")},
      {R"({"duration":12})", sample(12, "0", "0", "0")},
      {R"({"duration":"12.5"})", sample(0, "0", "0", "0")},
      {R"({"duration":12.0})", sample(0, "0", "0", "0")},
      {R"({"duration":true,"byte_in":null,"byte_out":1.5})", sample(0, "0", "0", "1.5")},
      {R"({"duration":"99999999999999999999999"})", sample(0, "0", "0", "0")},
      {R"({"byte_in":{"a":1},"byte_out":[1,"x"]})", sample(0, "0", "{a: 1}", "[1, x]")},
      {"[1,2]", std::nullopt},
      {"not json", std::nullopt},
      {R"({"duration":)", std::nullopt},
      {EncodableValue(7), std::nullopt},
  };
  for (const auto& c : cases) {
    peer.answer("status", c.answer);
    auto read = engine->status();
    loop.runUntilIdle();
    if (c.expected) {
      // Checked before get(), which would throw on a failed read and hide which answer caused it.
      ASSERT_FALSE(read.hasError()) << toDebugString(c.answer) << ": " << failureOf(read).text;
      EXPECT_EQ(read.get(), *c.expected) << toDebugString(c.answer) << " gave " << read.get().toString();
    } else {
      EXPECT_TRUE(read.hasError()) << toDebugString(c.answer);
    }
  }
  EXPECT_EQ(sample(75, "0", "10", "0").toString(),
            R"({"duration":"75","last_packet_receive":"0","byte_in":"10","byte_out":"0"})");
}

TEST_F(WireGuardTest, AFailedTickIsSkippedAndThePollGoesOn) {
  initialize();
  peer.sendStage("connected");
  settle();
  // An empty list is valid JSON but not an object, so the status read fails on both ticks and no
  // status is added to the one from initialize.
  peer.answer("status", "[]");
  loop.advance(2s);
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(engine->statusTimerActive());
  peer.answer("status", R"({"byte_in":"7"})");
  loop.advance(1s);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses.back().byteIn, "7");
  // The duration is 3 s after a single good tick, because it is measured from the start time and
  // not by counting answers: two skipped seconds plus this one.
  EXPECT_EQ(statuses.back().duration, 3s);
}

TEST_F(WireGuardTest, DisconnectFailuresReachTheCaller) {
  peer.fail("disconnect", "X", "refused");
  auto refused = engine->disconnect();
  loop.runUntilIdle();
  // The channel's exception arrives as it is, unlike in connect, which turns it into an
  // EngineException.
  EXPECT_TRUE(failedWith<channels::PlatformException>(refused));
  // The peer takes the call and never answers, so after a minute of virtual time the result is
  // still open.
  peer.silence("disconnect");
  auto silent = engine->disconnect();
  loop.advance(60s);
  EXPECT_FALSE(silent.isCompleted()) << "no time-out of its own: the owner bounds the wait";
}
