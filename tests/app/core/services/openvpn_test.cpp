/*
 * Drives an OpenVPN engine over two channels against a scripted native side and checks which calls
 * it sends, what its two callbacks receive and when its one-second poll runs. The peer's answers
 * are set before the step that needs them, and the loop is then advanced by exact spans, so sample
 * counts and durations can be compared as fixed values. The fixture's vectors collect what the
 * callbacks deliver, and clearing the peer's call list separates the phases of a test. A last test
 * checks the text and JSON forms of VpnStatus and the duration format without any engine.
 */
#include "app/core/services/openvpn.h"

#include <gtest/gtest.h>

#include "app/core/services/engine_errors.h"
#include "platform/time/date_time.h"
#include "tests/app/core/services/engine_test_support.h"
#include "tests/support/log_capture.h"

using namespace selvane;
using namespace selvane::app;
using namespace std::chrono_literals;
using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;
using platform::DateTime;
using selvane::testing::failedWith;
using selvane::testing::failureOf;

namespace {

// Tests read the callback results from the two vectors, so the order and number of entries count
// as much as their content.
class OpenVPNTest : public selvane::testing::EnginePeerTest {
 protected:
  OpenVPNTest() : EnginePeerTest(OpenVPN::kControlChannel, OpenVPN::kStageChannel) {}

  // The standing "disconnected" answer keeps initialize from starting the poll unless a test
  // replaces it first.
  void SetUp() override {
    peer.answer("stage", "disconnected");
    engine =
        std::make_unique<OpenVPN>([this](const VpnStatus& s) { statuses.push_back(s); },
                                  [this](VPNStage s, const std::string& w) { stages.emplace_back(s, w); }, pair.app());
  }
  // The engine goes before drain(), so work still left on the loop finds no live engine.
  void TearDown() override {
    engine.reset();
    drain();
  }

  // The reads that follow initialize may still be under way when its future completes, so settle()
  // lets them finish. Afterwards statuses holds one entry, the empty status, and later size checks
  // count on from there.
  void initialize() {
    auto done = engine->initialize();
    loop.run(done);
    settle();
  }

  // The traffic text of a tunnel that came up `ago` before now (local time, no zone).
  static std::string traffic(std::chrono::seconds ago, const std::string& counters = "5_6_700_800") {
    // The counters follow the time as packets in, packets out, bytes in, bytes out. The start time
    // is fixed when this is called, so durations grow as the loop advances.
    return DateTime::now().subtract(ago).toIso8601String() + "_" + counters;
  }

  // Holds the empty status from initialize as well as the polled samples.
  std::vector<VpnStatus> statuses;
  // Pairs the mapped stage with the word as it arrived, the one trace left of a word that maps to
  // unknown.
  std::vector<std::pair<VPNStage, std::string>> stages;
  // Declared after the vectors and so destroyed before them, because its callbacks write into
  // them.
  std::unique_ptr<OpenVPN> engine;
};

}  // namespace

// A word is trimmed and compared with the idle words in exact case. Otherwise it is looked up,
// ignoring case, inside the "VPNStage.x" forms in declared order, and the first form that contains
// it wins.
TEST_F(OpenVPNTest, StageWordsMapByTrimmedExactIdleWordsThenFirstContainingTextForm) {
  struct Case {
    EncodableValue answer;
    VPNStage expected;
  };
  // "connected" is also part of "VPNStage.disconnected", so its result depends on connected being
  // declared earlier. "vpn", "stage" and "." lie in the prefix shared by the forms, so they give
  // the first stage, prepare.
  const std::vector<Case> cases = {
      {EncodableValue(), VPNStage::disconnected},  // no answer
      {"", VPNStage::disconnected},
      {" \t\n ", VPNStage::disconnected},
      {"idle", VPNStage::disconnected},
      {" invalid ", VPNStage::disconnected},
      {"IDLE", VPNStage::unknown},  // the exact test fails, and no text form holds "idle"
      {"connected", VPNStage::connected},
      {"disconnected", VPNStage::disconnected},
      {"CONNECTING", VPNStage::connecting},
      {"auth", VPNStage::authenticating},  // before authentication in the declared order
      {"authentication", VPNStage::authentication},
      {"tcp", VPNStage::tcp_connect},
      {"vpn", VPNStage::prepare},
      {"stage", VPNStage::prepare},
      {".", VPNStage::prepare},
      {"  Wait_Connection ", VPNStage::wait_connection},
      {"vpnstage.exiting", VPNStage::exiting},
      {"reasserting", VPNStage::unknown},
      {"reconnecting", VPNStage::unknown},
      {"connected!", VPNStage::unknown},
  };
  for (const auto& c : cases) {
    // Replaces the standing answer of the turn before, so each read sees its own case.
    peer.answer("stage", c.answer);
    EXPECT_EQ(loop.run(engine->stage()), c.expected) << toDebugString(c.answer);
  }
  // The lookup searches these forms, so their prefix and underscores decide which words match.
  EXPECT_EQ(toString(VPNStage::wait_connection), "VPNStage.wait_connection");
  EXPECT_EQ(toString(VPNStage::unknown), "VPNStage.unknown");

  // A non-text answer fails the future, unlike an unfamiliar word, which gives unknown.
  peer.answer("stage", EncodableMap{{"stage", "connected"}});
  auto odd = engine->stage();
  loop.runUntilIdle();
  EXPECT_TRUE(failedWith<UnexpectedAnswerError>(odd)) << failureOf(odd).text;
  peer.fail("stage", "-9", "gone");
  auto refused = engine->stage();
  loop.runUntilIdle();
  EXPECT_TRUE(failedWith<channels::PlatformException>(refused)) << "stage has no fallback of its own";
}

// statuses grows from 1 after initialize to 2 after one second and 4 after three, and must then
// stay at 4.
TEST_F(OpenVPNTest, ConnectRoadFromInitializeToDisconnectOverTheRealChannels) {
  initialize();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], VpnStatus::empty()) << "initialize reports the empty status first";
  EXPECT_TRUE(engine->initialized());
  EXPECT_TRUE(peer.listening());
  // initialize, then the dropped status read (which asks the stage first) and the stage read.
  EXPECT_EQ(peer.methods(), (std::vector<std::string>{"initialize", "stage", "stage"}));
  // The whole map is compared, so an added or missing key fails too.
  EXPECT_EQ(peer.lastArguments("initialize"), EncodableValue(EncodableMap{
                                                  {"groupIdentifier", "group.com.app.selvanevpnbh"},
                                                  {"providerBundleIdentifier", "com.app.selvanevpnbh.VPNExtension"},
                                                  {"localizedDescription", "Selvane VPN Connection"},
                                              }));
  // The stage read found "disconnected", so there is nothing to poll.
  EXPECT_FALSE(engine->statusTimerActive());

  peer.clearCalls();
  loop.run(engine->connect("client\nremote 198.51.100.7 1194", "Tokyo 1", "alice", "s3cret"));
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"connect"});
  // The package list was not passed to connect, yet its key is sent with an empty list.
  EXPECT_EQ(peer.lastArguments("connect"), EncodableValue(EncodableMap{
                                               // No "client-cert-not-required": a client refuses that server option.
                                               {"config", "client\nremote 198.51.100.7 1194"},
                                               {"name", "Tokyo 1"},
                                               {"username", "alice"},
                                               {"password", "s3cret"},
                                               {"bypass_packages", EncodableList{}},
                                           }));

  peer.sendStage("connecting");
  settle();
  // Both answers must stand before the event, since each tick asks the stage first and reads the
  // traffic if the tunnel is connected. With "disconnected" still in place the samples would be
  // empty.
  peer.answer("stage", "connected");
  peer.answer("status", traffic(90s));
  peer.sendStage("connected");
  settle();
  EXPECT_EQ(stages, (std::vector<std::pair<VPNStage, std::string>>{{VPNStage::connecting, "connecting"},
                                                                   {VPNStage::connected, "connected"}}));
  EXPECT_EQ(engine->lastStage(), VPNStage::connected);
  EXPECT_TRUE(engine->statusTimerActive());

  peer.clearCalls();
  // The first sample comes a full second after the "connected" event, not with it.
  loop.advance(1s);
  ASSERT_EQ(statuses.size(), 2u);
  // This reference points into the vector, so it must not be used after the next advance, which
  // appends to it.
  const VpnStatus& sample = statuses.back();
  EXPECT_EQ(sample.duration, "00:01:31");  // the tunnel came up 90 s before the poll started
  EXPECT_EQ(sample.packetsIn, "5");
  EXPECT_EQ(sample.packetsOut, "6");
  EXPECT_EQ(sample.byteIn, "700");
  EXPECT_EQ(sample.byteOut, "800");
  EXPECT_EQ(peer.methods(), (std::vector<std::string>{"stage", "status"}));
  loop.advance(2s);
  EXPECT_EQ(statuses.size(), 4u) << "one sample a second";
  // 90 s at the start plus three seconds of polling make 93 s.
  EXPECT_EQ(statuses.back().duration, "00:01:33");

  peer.clearCalls();
  // The timer is checked before settle(), so the stop cannot depend on the peer having received
  // the call.
  engine->disconnect();
  EXPECT_FALSE(engine->statusTimerActive()) << "disconnect stops the poll at once";
  settle();
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"disconnect"});
  peer.sendStage("disconnected");
  // The peer still answers "connected" to a stage read, so a surviving timer would add samples
  // here.
  loop.advance(3s);
  EXPECT_EQ(stages.back(), std::make_pair(VPNStage::disconnected, std::string("disconnected")));
  EXPECT_EQ(statuses.size(), 4u) << "no sample after disconnect";
}

// Repeated stages are held back from the callback but still act on the timer, so the two effects
// are counted separately.
TEST_F(OpenVPNTest, StageEventsDriveThePollAndReachTheCallbackOncePerChange) {
  initialize();
  peer.answer("stage", "connected");
  peer.answer("status", traffic(1s));

  peer.sendStage("connected");
  settle();
  loop.advance(500ms);
  peer.sendStage("connected");  // restarts the one-second beat
  settle();
  // Without the restart a tick would fall at 1000 ms. At 1400 ms there is none, and it comes at
  // 1500 ms, one second after the second event.
  loop.advance(900ms);
  EXPECT_EQ(statuses.size(), 1u) << "the restarted timer has not ticked yet";
  loop.advance(100ms);
  EXPECT_EQ(statuses.size(), 2u);
  EXPECT_EQ(stages.size(), 1u) << "a repeated stage reaches the callback once";

  peer.sendStage("reasserting");  // unknown: reported, the poll goes on
  settle();
  EXPECT_EQ(stages.back().first, VPNStage::unknown);
  EXPECT_EQ(stages.back().second, "reasserting");
  EXPECT_TRUE(engine->statusTimerActive());

  // The stage answer stays "connected", so it is the event alone that ends the poll.
  peer.sendStage("disconnected");
  settle();
  EXPECT_FALSE(engine->statusTimerActive());
  const auto seen = statuses.size();
  loop.advance(5s);
  EXPECT_EQ(statuses.size(), seen);

  // Words that are not texts and error events are noted and change nothing.
  selvane::testing::LogCapture log;
  // Had either been passed on as a stage, the last entry would no longer be disconnected.
  peer.sendStage(EncodableValue(42));
  peer.sendStageError("E", "broken sink");
  settle();
  EXPECT_EQ(stages.back().first, VPNStage::disconnected);
  EXPECT_TRUE(log.contains("⚠️")) << log.text();
}

// The running tunnel is found by the stage read, so the answers must be in place before
// initialize.
TEST_F(OpenVPNTest, InitializeFindsARunningTunnelAndStartsThePoll) {
  peer.answer("stage", "connected");
  peer.answer("status", traffic(10s));
  initialize();
  // The traffic question comes last because it waits for the answer to the first stage question,
  // and by then the second one has gone out.
  EXPECT_EQ(peer.methods(), (std::vector<std::string>{"initialize", "stage", "stage", "status"}));
  EXPECT_TRUE(engine->statusTimerActive());
  EXPECT_EQ(statuses.size(), 1u) << "the status read after initialize is dropped";
  loop.advance(1s);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses.back().duration, "00:00:11");
  EXPECT_TRUE(stages.empty()) << "no stage event arrived, so the callback stays quiet";
}

// One engine serves both cases. A call list with nothing but "initialize" shows that the stage and
// status reads were left out.
TEST_F(OpenVPNTest, InitializeFailuresFailTheFutureAndSkipTheReads) {
  struct Case {
    const char* name;
    std::function<void()> script;
  };
  const std::vector<Case> cases = {
      {"platform error", [&] { peer.fail("initialize", "-4", "load failed", "load failed"); }},
      {"not implemented", [&] { peer.notImplemented("initialize"); }},
  };
  for (const auto& c : cases) {
    c.script();
    peer.clearCalls();
    auto done = engine->initialize();
    loop.runUntilIdle();
    EXPECT_TRUE(done.hasError()) << c.name;
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"initialize"}) << c.name;
    // The flag therefore tells that initialize was called, not that it succeeded.
    EXPECT_TRUE(engine->initialized()) << c.name << ": set before the call, as the bridge is told";
  }
}

// Platform errors from connect become ArgumentError, while other failures keep their type.
TEST_F(OpenVPNTest, ConnectFailuresAndTheCertificateFlag) {
  auto early = engine->connect("client", "n");
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(early).text, "Exception: OpenVPN need to be initialized");
  EXPECT_TRUE(failedWith<EngineException>(early));
  EXPECT_TRUE(peer.calls().empty()) << "nothing is sent before initialize";

  initialize();
  // Only the message reaches the text; the code and the details do not appear in it.
  peer.fail("connect", "99", "permission denied", "Config is empty");
  auto refused = engine->connect("client", "n");
  loop.runUntilIdle();
  EXPECT_TRUE(failedWith<ArgumentError>(refused));
  EXPECT_EQ(failureOf(refused).text, "Invalid argument(s): permission denied");

  // With no message the colon goes as well.
  peer.fail("connect", "-1", std::nullopt);
  auto bare = engine->connect("client", "n");
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(bare).text, "Invalid argument(s)");

  peer.notImplemented("connect");
  auto missing = engine->connect("client", "n");
  loop.runUntilIdle();
  EXPECT_TRUE(failedWith<channels::MissingPluginException>(missing)) << "other failures pass unchanged";

  // Replaces the "not implemented" answer, so the next connect can succeed.
  peer.answer("connect", EncodableValue());
  // The final true is the certificate flag, and the config must still arrive exactly as given.
  loop.run(engine->connect("client\n<cert>x</cert>", "n", std::nullopt, std::nullopt, {"com.a"}, true));
  EXPECT_EQ(getText(peer.lastArguments("connect"), "config"), "client\n<cert>x</cert>");
  // An absent username is sent as null under its key rather than left out.
  EXPECT_TRUE(getValue(peer.lastArguments("connect"), "username")->isNull());
  EXPECT_EQ(*getValue(peer.lastArguments("connect"), "bypass_packages"), EncodableValue(EncodableList{"com.a"}));
}

// A missing or unreadable time gives the empty status, a readable time with four counters gives a
// sample, and a readable time with fewer counters fails the read.
TEST_F(OpenVPNTest, TrafficTextsFromAHostileTunnel) {
  // The expected durations hold only while less than a second passes after these two readings.
  const std::string now = DateTime::now().toIso8601String();
  const std::string blankForm = DateTime::now().subtract(65s).toString();  // "2026-01-01 00:00:00.000"
  struct Case {
    EncodableValue answer;
    std::optional<VpnStatus> expected;  // nothing: the read fails
  };
  VpnStatus counters;
  // Parsed back from the text, so the expected time has the same precision as the one the engine
  // reads.
  counters.connectedOn = DateTime::parse(now);
  counters.duration = "00:00:00";
  counters.packetsIn = "5";
  counters.packetsOut = "6";
  counters.byteIn = "700";
  counters.byteOut = "800";
  VpnStatus blank = counters;
  blank.connectedOn = DateTime::parse(blankForm);
  blank.duration = "00:01:05";
  // Counters stay texts and are not checked as numbers, so an empty, negative or oversized one
  // passes through. In the matching answer the double underscore encloses the empty first counter.
  VpnStatus odd = counters;
  odd.packetsIn = "";
  odd.packetsOut = "x";
  odd.byteIn = "-1";
  odd.byteOut = "99999999999999999999999";

  // The text is cut at underscores: the first piece is the time, the next four are the counters
  // and the rest is ignored. A string of underscores alone has an empty first piece, hence the
  // empty status.
  const std::vector<Case> cases = {
      {EncodableValue(), VpnStatus::empty()},
      {"", VpnStatus::empty()},
      {"garbage", VpnStatus::empty()},
      {"not a time_5_6_700_800", VpnStatus::empty()},
      {"2026-02-30T10:00:00_5_6_700_800", VpnStatus::empty()},
      {std::string(100000, '_'), VpnStatus::empty()},
      {now + "_5_6_700_800", counters},
      {now + "_5_6_700_800_extra_fields", counters},
      {blankForm + "_5_6_700_800", blank},
      {now + "__x_-1_99999999999999999999999", odd},
      {now + "_5_6", std::nullopt},
      {now, std::nullopt},
      {EncodableValue(12), std::nullopt},
  };
  // status() asks the stage first, so the traffic cases are reached only with this answer
  // standing.
  peer.answer("stage", "connected");
  for (const auto& c : cases) {
    peer.answer("status", c.answer);
    auto read = engine->status();
    loop.runUntilIdle();
    if (c.expected) {
      // The cut keeps the 100000-character case from flooding the message.
      ASSERT_FALSE(read.hasError()) << toDebugString(c.answer).substr(0, 80) << ": " << failureOf(read).text;
      EXPECT_EQ(read.get(), *c.expected) << read.get().toString();
    } else {
      EXPECT_TRUE(read.hasError()) << toDebugString(c.answer).substr(0, 80);
    }
  }

  // Not connected: the empty status without asking for the traffic.
  peer.answer("stage", "disconnecting");
  // The traffic answer is still the number 12, which would fail the read if it were asked for.
  peer.clearCalls();
  EXPECT_EQ(loop.run(engine->status()), VpnStatus::empty());
  EXPECT_EQ(peer.methods(), std::vector<std::string>{"stage"});
}

// Each tick stands alone: its failure is dropped, and the next neither waits for it nor is
// cancelled by it.
TEST_F(OpenVPNTest, FailedOrSlowTicksNeitherStopNorHoldBackThePoll) {
  initialize();
  peer.answer("stage", "connected");
  peer.fail("status", "E", "app group unreadable");
  peer.sendStage("connected");
  settle();
  loop.advance(3s);
  EXPECT_EQ(statuses.size(), 1u) << "failed ticks give no sample";
  EXPECT_TRUE(engine->statusTimerActive());

  peer.answer("status", traffic(0s));
  loop.advance(1s);
  EXPECT_EQ(statuses.size(), 2u) << "the next tick polls again";

  // A tunnel that stops answering: every second a new read goes out regardless.
  peer.silence("status");
  peer.clearCalls();
  loop.advance(5s);
  // Five ticks give five reads although none of them is answered.
  EXPECT_EQ(peer.count("status"), 5);
  EXPECT_EQ(statuses.size(), 2u);
}

// Destroys the engine at two awkward moments, with a traffic read in flight and with initialize
// unanswered.
TEST_F(OpenVPNTest, AReplacedEngineStopsPollingAndHearsNothingMore) {
  initialize();
  peer.answer("stage", "connected");
  // The delay is longer than a tick: the read sent at 1 s is answered at 2.5 s, well after the
  // engine is gone.
  peer.answerAfter("status", 1500ms, traffic(0s));
  peer.sendStage("connected");
  settle();
  loop.advance(1s);  // one read in flight
  engine.reset();
  peer.clearCalls();
  loop.advance(5s);
  EXPECT_EQ(peer.count("status"), 0) << "the poll died with the engine";
  EXPECT_EQ(statuses.size(), 1u) << "the late answer reached no one";
  EXPECT_FALSE(peer.listening()) << "the stage subscription was cancelled";

  // An engine destroyed while its initialize waits does not read afterwards.
  engine =
      std::make_unique<OpenVPN>([this](const VpnStatus& s) { statuses.push_back(s); },
                                [this](VPNStage s, const std::string& w) { stages.emplace_back(s, w); }, pair.app());
  peer.answerAfter("initialize", 2s, "disconnected");
  auto pending = engine->initialize();
  // Lets the call reach the peer before the engine goes, so clearing the list below removes it and
  // any later entry would be a new read.
  settle();
  engine.reset();
  peer.clearCalls();
  loop.advance(3s);
  // The caller's future must complete even though the engine did not live to see the answer.
  EXPECT_TRUE(pending.isCompleted());
  EXPECT_TRUE(peer.calls().empty());
}

// Bytes come before packets in both forms, the reverse of the traffic text.
TEST(VpnStatusTest, TextAndJsonFormsKeepTheFieldOrder) {
  async::VirtualScheduler loop;
  VpnStatus status = VpnStatus::empty();
  EXPECT_EQ(status.toString(),
            "{connected_on: null, duration: 00:00:00, byte_in: 0, byte_out: 0, packets_in: 0, packets_out: 0}");
  status.connectedOn = DateTime::local(2026, 3, 5, 10, 20, 30);
  // An unset counter becomes null in both forms, while a set one is a quoted text in JSON.
  status.byteIn.reset();
  EXPECT_EQ(status.toString(),
            "{connected_on: 2026-03-05 10:20:30.000, duration: 00:00:00, byte_in: null, byte_out: 0, packets_in: 0, "
            "packets_out: 0}");
  EXPECT_EQ(status.toJson().dump(),
            R"({"connected_on":"2026-03-05T10:20:30.000","duration":"00:00:00","byte_in":null,"byte_out":"0",)"
            R"("packets_in":"0","packets_out":"0"})");

  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Hours are not wrapped into days: 90061 s is 25 h, 1 min and 1 s. A negative span loses its
  // sign, so -61 gives 00:01:01.
  for (const auto& c : std::vector<Case>{{0, "00:00:00"},
                                         {59, "00:00:59"},
                                         {3725, "01:02:05"},
                                         {90061, "25:01:01"},
                                         {360000, "100:00:00"},
                                         {-61, "00:01:01"}}) {
    EXPECT_EQ(formatHms(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
  // 1.999999 s is cut to one second, not rounded up to two.
  EXPECT_EQ(formatHms(std::chrono::microseconds(1999999)), "00:00:01") << "whole seconds only";
}
