// The V2Ray engine against a scripted native side, through the real channels.
#include "app/core/services/v2ray.h"

#include <gtest/gtest.h>

#include "app/core/services/engine_errors.h"
#include "tests/app/core/services/scripted_channel_peer.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/platform_exception.h"

using namespace selvane::app;
using namespace selvane::async;
using namespace selvane::channels;
using namespace std::chrono_literals;
using selvane::testing::LogCapture;
using Peer = selvane::testing::ScriptedChannelPeer;

namespace {

// Runs the engine and the scripted peer over a pair of connected messengers on virtual time. The
// engine is declared last and so destroyed first, while the loop, the channels and the two lists
// its callbacks write to still exist.
class V2RayEngineTest : public ::testing::Test {
 protected:
  VirtualScheduler loop;
  MessengerPair pair;
  Peer peer{pair.platform(), V2Ray::kControlChannel, V2Ray::kStageChannel};
  std::vector<V2RayStatus> statuses;
  std::vector<std::string> stages;  // "<stage>/<raw word>"
  std::unique_ptr<V2Ray> engine = std::make_unique<V2Ray>(
      [this](const V2RayStatus& status) { statuses.push_back(status); },
      [this](V2RayStage stage, const std::string& word) { stages.push_back(toString(stage) + "/" + word); },
      pair.app());

  void SetUp() override {
    peer.otherwise("initialize", Peer::ok());
    peer.otherwise("stage", Peer::ok("disconnected"));
    peer.otherwise("status", Peer::ok(""));
    peer.otherwise("connect", Peer::ok());
    peer.otherwise("disconnect", Peer::ok());
  }

  // The extra run lets work that is still pending after initialize settle before a test looks at
  // calls and statuses.
  void initialize() {
    loop.run(engine->initialize());
    loop.runUntilIdle(10ms);
  }

  void stage(const char* word) {
    // Sending gives false when nobody listens, so this also proves the engine is subscribed.
    ASSERT_TRUE(peer.sendStage(word));
    loop.runUntilIdle(1ms);
  }

  // Returns the error instead of throwing it, so a caller can check both its type and its message.
  // The check for an error cannot be an ASSERT, which needs a function returning void.
  template <class T>
  std::exception_ptr failureOf(const Future<T>& future) {
    loop.runUntil([&] { return future.isCompleted(); });
    EXPECT_TRUE(future.hasError());
    return future.error();
  }
};

}  // namespace

TEST_F(V2RayEngineTest, ConnectStagesStatusAndDisconnectThroughTheChannels) {
  initialize();
  ASSERT_EQ(peer.methods(), (std::vector<std::string>{"initialize", "status", "stage"}));
  EXPECT_EQ(peer.calls()[0].arguments, EncodableValue(EncodableMap{{"groupIdentifier", EncodableValue()},
                                                                   {"providerBundleIdentifier", EncodableValue()},
                                                                   {"localizedDescription", EncodableValue()}}));
  EXPECT_EQ(statuses, std::vector<V2RayStatus>{V2RayStatus::disconnected()});
  EXPECT_TRUE(peer.listening());
  EXPECT_FALSE(engine->statusTimerActive());

  const std::string document = V2Ray::buildTrojanConfig("127.0.0.40", "pw", 443, std::nullopt);
  loop.run(engine->connect(document, "Osaka 1", V2RaySubProtocol::trojan));
  const auto* connect = peer.last("connect");
  ASSERT_NE(connect, nullptr);
  // The sub-protocol travels as its bare name, without the enum prefix that toString adds, and the
  // bypass list is sent even when empty.
  EXPECT_EQ(connect->arguments, EncodableValue(EncodableMap{{"config_json", document},
                                                            {"name", "Osaka 1"},
                                                            {"sub_protocol", "trojan"},
                                                            {"bypass_packages", EncodableList{}}}));
  // The connect time is set once the command succeeds, before the native side reports connected.
  EXPECT_TRUE(engine->connectedAt());

  stage(" Connecting ");
  // Three seconds in the connecting stage bring no status poll, as the total of 4 below confirms:
  // one from initialize and three after connected.
  loop.advance(3s);
  peer.otherwise("status", Peer::ok(R"({"state": "connected", "bytes_in": 2048, "bytes_out": "512"})"));
  stage("CONNECTED");
  EXPECT_TRUE(engine->statusTimerActive());
  peer.clearCalls();
  loop.advance(3s);
  EXPECT_EQ(peer.count("status"), 3);  // one per second
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses.back().bytesIn, 2048);
  EXPECT_EQ(statuses.back().bytesOut, 512);
  EXPECT_EQ(statuses.back().toString(), "V2RayStatus(state: connected, in: 2048, out: 512)");

  stage("connected");  // the same stage again reaches nobody
  stage("disconnected");
  EXPECT_FALSE(engine->statusTimerActive());
  loop.run(engine->disconnect());
  EXPECT_EQ(peer.methods().back(), "disconnect");
  EXPECT_FALSE(engine->connectedAt());
  EXPECT_EQ(stages, (std::vector<std::string>{"V2RayStage.connecting/ Connecting ", "V2RayStage.connected/CONNECTED",
                                              "V2RayStage.disconnected/disconnected"}));
  peer.clearCalls();
  loop.advance(5s);
  EXPECT_EQ(peer.count("status"), 0) << "the poll must stop with the tunnel";
}

TEST_F(V2RayEngineTest, ADisconnectedWordWithinTwoSecondsOfConnectIsDroppedEntirely) {
  initialize();
  loop.run(engine->connect("{}", "n", V2RaySubProtocol::vless));
  // The three words arrive 1.5 s, 1.999 s and 2.000 s after connect. The sums hold only while
  // stage() itself does not move the virtual clock.
  loop.advance(1500ms);
  stage("disconnected");
  EXPECT_TRUE(stages.empty());
  // Dropped means that even the last stage stays unset, not just that the callback is spared.
  EXPECT_FALSE(engine->lastStage());
  loop.advance(499ms);  // 1.999 s: still less than two whole seconds
  stage("disconnected");
  EXPECT_TRUE(stages.empty());
  loop.advance(1ms);
  stage("disconnected");
  EXPECT_EQ(stages, std::vector<std::string>{"V2RayStage.disconnected/disconnected"});
}

TEST_F(V2RayEngineTest, StageWordsAreReadInAnyCaseWithBlanks) {
  initialize();
  // Blanks are trimmed and case is ignored. The two unknown words stand apart with disconnecting
  // between them, so the second is a real change and not a repeat.
  const std::vector<std::pair<const char*, V2RayStage>> words = {
      {"preparing", V2RayStage::preparing},   {" Connecting\t", V2RayStage::connecting},
      {"DENIED", V2RayStage::denied},         {"error", V2RayStage::error},
      {"reasserting", V2RayStage::unknown},   {"disconnecting", V2RayStage::disconnecting},
      {"authenticating", V2RayStage::unknown},  // not a V2Ray stage
      {"Connected", V2RayStage::connected},
  };
  for (const auto& [word, expected] : words) {
    stage(word);
    EXPECT_EQ(engine->lastStage(), expected) << word;
  }
  LogCapture log;
  ASSERT_TRUE(peer.sendStage(42));  // not a word: noted, ignored
  loop.runUntilIdle(1ms);
  EXPECT_TRUE(log.contains("⚠️")) << log.text();
  EXPECT_EQ(engine->lastStage(), V2RayStage::connected);
}

TEST_F(V2RayEngineTest, RefusalsBecomeTheirErrorsAndReadsFallBack) {
  // Before initialize nothing is sent.
  const auto early = engine->connect("{}", "n", V2RaySubProtocol::vless);
  try {
    std::rethrow_exception(failureOf(early));
  } catch (const BadStateError& e) {
    EXPECT_EQ(e.message(), "V2Ray must be initialized first.");
  }
  EXPECT_TRUE(peer.calls().empty());

  initialize();
  struct Case {
    const char* name;
    Peer::Answer answer;
    std::optional<std::string> message;
  };
  // Both commands turn a platform error into an ArgumentError carrying its message. Where there
  // was none, the message stays nullopt and is not made up from the code E.
  const std::vector<Case> refusals = {
      {"platform error", Peer::fail("VPN_PERMISSION", "User refused the VPN profile"), "User refused the VPN profile"},
      {"platform error without message", Peer::fail("E"), std::nullopt},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    for (const char* method : {"connect", "disconnect"}) {
      peer.script(method, c.answer);
      const auto call = std::string(method) == "connect" ? engine->connect("{}", "n", V2RaySubProtocol::vmess)
                                                         : engine->disconnect();
      try {
        std::rethrow_exception(failureOf(call));
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
  // No native handler at all: commands fail as refusals, reads fall back.
  peer.script("connect", Peer::missing());
  EXPECT_THROW(std::rethrow_exception(failureOf(engine->connect("{}", "n", V2RaySubProtocol::vless))), ArgumentError);
  // A status that cannot be read counts as disconnected and a stage as unknown; for the stage this
  // covers a missing handler, a platform error and a null answer. The last answer shows that
  // blanks and case are ignored here as well.
  peer.script("status", Peer::missing());
  EXPECT_EQ(loop.run(engine->status()), V2RayStatus::disconnected());
  peer.script("stage", Peer::missing());
  EXPECT_EQ(loop.run(engine->stage()), V2RayStage::unknown);
  peer.script("stage", Peer::fail("E", "broken"));
  EXPECT_EQ(loop.run(engine->stage()), V2RayStage::unknown);
  peer.script("stage", Peer::ok());
  EXPECT_EQ(loop.run(engine->stage()), V2RayStage::unknown);
  peer.script("stage", Peer::ok(" Denied "));
  EXPECT_EQ(loop.run(engine->stage()), V2RayStage::denied);

  // A refused initialize fails the operation.
  peer.script("initialize", Peer::fail("INIT", "no provider"));
  // A PlatformException from initialize comes through as it is, unlike one from connect or
  // disconnect.
  EXPECT_THROW(std::rethrow_exception(failureOf(engine->initialize())), PlatformException);
}

TEST_F(V2RayEngineTest, StatusAnswersOfEveryShape) {
  struct Case {
    Peer::Answer answer;
    V2RayStatus expected;
  };
  auto status = [](const char* state, std::int64_t in, std::int64_t out, std::optional<std::string> error = {}) {
    V2RayStatus s;
    s.state = state;
    s.bytesIn = in;
    s.bytesOut = out;
    s.error = std::move(error);
    return s;
  };
  // Inside an object each field is read on its own: the text 1024 becomes a number, while 10.5 and
  // a value too large for 64 bits become 0; the number 7 becomes the text 7, and -5 is kept.
  // Anything other than a string holding a JSON object counts as disconnected, and so does a
  // platform error.
  const std::vector<Case> cases = {
      {Peer::ok("{}"), status("unknown", 0, 0)},
      {Peer::ok(R"({"bytes_in": "1024", "bytes_out": 10.5})"), status("unknown", 1024, 0)},
      {Peer::ok(R"({"state": 7, "error": null, "bytes_in": -5})"), status("7", -5, 0)},
      {Peer::ok(R"({"state": "error", "error": "tls: handshake failure"})"), status("error", 0, 0, "tls: handshake failure")},
      {Peer::ok(R"({"bytes_in": 99999999999999999999})"), status("unknown", 0, 0)},
      {Peer::ok("[]"), V2RayStatus::disconnected()},
      {Peer::ok("not json"), V2RayStatus::disconnected()},
      {Peer::ok(""), V2RayStatus::disconnected()},
      {Peer::ok(), V2RayStatus::disconnected()},
      {Peer::ok(12), V2RayStatus::disconnected()},
      {Peer::fail("E"), V2RayStatus::disconnected()},
  };
  for (const auto& c : cases) {
    // The status is asked here without initialize, which connect would refuse.
    peer.script("status", c.answer);
    EXPECT_EQ(loop.run(engine->status()), c.expected) << c.expected.toString();
  }
}

TEST_F(V2RayEngineTest, InitializeOnARunningTunnelStartsThePollAndResubscribes) {
  // The engine learns of the running tunnel from this answer alone; no stage event is sent before
  // the timer is checked.
  peer.script("stage", Peer::ok("connected"));
  initialize();
  EXPECT_TRUE(engine->statusTimerActive());
  initialize();  // every connect initializes again: one live subscription
  EXPECT_EQ(peer.listens(), 2);
  // Two listens were made, yet the word arrives once, so the first subscription has ended. The
  // connected read by initialize did not go to the stage callback either.
  stage("error");
  EXPECT_EQ(stages, std::vector<std::string>{"V2RayStage.error/error"});
}

TEST_F(V2RayEngineTest, ADestroyedEngineStopsPollingAndHearsNothing) {
  peer.script("stage", Peer::ok("connected"));
  initialize();
  ASSERT_TRUE(engine->statusTimerActive());
  engine.reset();
  // Gives the cancel time to reach the peer; calls made up to here are then cleared, so any later
  // one would come from a poll that survived.
  loop.runUntilIdle(10ms);
  peer.clearCalls();
  EXPECT_FALSE(peer.sendStage("error"));  // the subscription was cancelled
  // At one poll a second, a live timer would leave five status calls here.
  loop.advance(5s);
  EXPECT_TRUE(peer.calls().empty());
  EXPECT_TRUE(stages.empty());
}

TEST(V2RaySubProtocolNames, NamesAndTheChoiceByNode) {
  EXPECT_EQ(toString(V2RaySubProtocol::shadowsocks), "V2RaySubProtocol.shadowsocks");
  EXPECT_EQ(toString(V2RayStage::denied), "V2RayStage.denied");
  // An absent or empty name means VLESS. Names must match exactly, so Trojan with a capital
  // becomes VLESS too, while the word unknown has a member of its own.
  EXPECT_EQ(subProtocolOf(std::nullopt), V2RaySubProtocol::vless);
  EXPECT_EQ(subProtocolOf("trojan"), V2RaySubProtocol::trojan);
  EXPECT_EQ(subProtocolOf("unknown"), V2RaySubProtocol::unknown);
  EXPECT_EQ(subProtocolOf("Trojan"), V2RaySubProtocol::vless);
  EXPECT_EQ(subProtocolOf(""), V2RaySubProtocol::vless);
}
