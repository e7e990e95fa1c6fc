// The adaptive tunnel driver against a scripted native side, in virtual time.
#include "app/core/services/mobile_adaptive_tunnel.h"

#include <gtest/gtest.h>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/vless_config.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/app/core/services/scripted_channel_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::app;
using namespace selvane::async;
using namespace selvane::channels;
using namespace std::chrono_literals;
using selvane::platform::DataFolder;
using selvane::platform::FakeHostResolver;
using selvane::platform::HostLookupException;
using selvane::platform::Preferences;
using selvane::testing::LogCapture;
using selvane::testing::TempDir;
using Peer = selvane::testing::ScriptedChannelPeer;
using Json = nlohmann::ordered_json;

namespace {

// Takes the tunnel through start, watch, stop and restore against a scripted channel peer, and
// checks the words passed to the status callback, the calls the peer received and the records in
// the diagnostic log. A start settles the node address, sends the profile and then reads status
// and diagnostics in cycles, until a final word or stop() ends the watch. Answers queued with
// script() are used once and go ahead of the standing one set with otherwise(). Time moves only
// with the virtual loop, so delays and limits can be checked to the millisecond.
const std::string kDocument =
    VlessConfig::build("node.example.test", "tcp", 443, "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw", "reality",
                       "www.example.com", "6b", "6f1c1b84-8d3e-4c11-9c3b-6a7f7d0e5a21");

class AdaptiveTunnelTest : public ::testing::Test {
 protected:
  // The order of these members matters: the loop is built first and destroyed last, the peer is
  // built from the pair, and t0 reads the loop's clock.
  VirtualScheduler loop;
  TempDir dir;
  MessengerPair pair;
  Peer peer{pair.platform(), MobileAdaptiveTunnel::kChannel};
  FakeHostResolver resolver;
  // Held by pointer so that TearDown() can destroy it while the loop and the peer still exist.
  std::unique_ptr<MobileAdaptiveTunnel> tunnel;
  std::vector<std::string> words;
  TimePoint t0 = loop.now();

  // The data folder is switched before Preferences is reset, so that the next instance works in
  // this test's own folder and the exact log comparisons do not meet older records. There is no
  // standing answer for "status": each test that needs one sets it.
  void SetUp() override {
    DataFolder::use(dir.path());
    Preferences::resetInstance();
    tunnel = std::make_unique<MobileAdaptiveTunnel>(pair.app(), &resolver);
    peer.otherwise("start", Peer::ok());
    peer.otherwise("stop", Peer::ok());
    peer.otherwise("diagnostics", Peer::ok("[]"));
  }
  // The tunnel goes first because a live watch would keep setting new timers, and the loop would
  // not become idle before the one-minute cap.
  void TearDown() override {
    tunnel.reset();
    loop.runUntilIdle(1min);
    Preferences::resetInstance();
  }

  MobileAdaptiveTunnel::StatusCallback collect() {
    return [this](const std::string& word) { words.push_back(word); };
  }
  // The default address is an IP literal, so a plain start() needs no name lookup and no resolver
  // answer.
  Future<bool> start(std::string address = "127.0.0.50", Json backups = Json::object()) {
    return tunnel->start(kDocument, std::move(address), std::move(backups), Json::object(), collect());
  }
  std::vector<Json> log() { return loop.run(AdaptiveDiagnosticStore::read()); }
  // Flattens each record to result/stage, plus the error code if there is one, as in
  // "failed/resolve_node_address/timeout". A missing result or stage shows as "-".
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (const auto& r : log()) {
      out.push_back(r.value("result", "-") + "/" + r.value("stage", "-") +
                    (r.contains("error_code") ? "/" + r.value("error_code", "") : ""));
    }
    return out;
  }
  // The failure records only (records of equal time and content are stored once).
  std::vector<std::string> failures() {
    std::vector<std::string> out;
    for (const auto& r : results()) {
      // A match at position 0 means "starts with", so "retrying/..." records are left out.
      if (r.rfind("failed/", 0) == 0) out.push_back(r);
    }
    return out;
  }
  // Gives call times in seconds since the fixture was built, in call order; a call made 250 ms in
  // appears as 0.25.
  std::vector<double> secondsOf(const std::string& method) {
    std::vector<double> at;
    for (const auto& call : peer.calls()) {
      if (call.method == method) at.push_back(std::chrono::duration<double>(call.at - t0).count());
    }
    return at;
  }
};

}  // namespace

TEST_F(AdaptiveTunnelTest, StartSendsTheProfileAndTheWatchIsReArmedTwoSecondsAfterEachCycle) {
  peer.otherwise("status", Peer::ok("connected").after(1s));  // each status read takes a second
  auto started = start();
  EXPECT_TRUE(loop.run(started));
  EXPECT_EQ(words, std::vector<std::string>{"connected"});
  EXPECT_FALSE(tunnel->lastError());

  const auto* call = peer.last("start");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(getText(call->arguments, "address"), "127.0.0.50");
  // The probe is JSON text inside the JSON profile, so it is parsed a second time below. Its
  // server must be the given address and not the host name in kDocument.
  const Json profile = Json::parse(*getText(call->arguments, "profile"));
  EXPECT_EQ(Json::parse(profile["reality"]["probe"].get<std::string>())["outbounds"][0]["server"], "127.0.0.50");
  EXPECT_TRUE(resolver.lookups().empty());

  // The start has used up the first second, so this runs to 7.5 s. The read begun at 6 s has
  // answered at 7 s, and the next is not due before 9 s, which makes three words.
  loop.advance(6500ms);
  // Cycles at 0 (+1 s read), 3 (+1), 6: two seconds after each cycle ended, not a fixed beat.
  EXPECT_EQ(secondsOf("status"), (std::vector<double>{0, 3, 6}));
  EXPECT_EQ(words.size(), 3u);
  EXPECT_TRUE(tunnel->pollPending());
  // Three connected cycles add nothing to the two records written by the start.
  EXPECT_EQ(results(), (std::vector<std::string>{"started/connection_start", "accepted/system_vpn_start"}));
}

TEST_F(AdaptiveTunnelTest, NodeAddressesAreResolvedOrTakenAsLiterals) {
  peer.otherwise("status", Peer::ok("connected"));
  // Two addresses are offered, and the first one is the one sent.
  resolver.answer("node.example.test", {"127.0.0.77", "::1"});
  struct Case {
    const char* address;
    const char* sent;
    bool looksUp;
  };
  // Only the host name needs a lookup. The bracketed IPv6 literal is sent without its brackets, in
  // the call argument as well as in the probe.
  for (const auto& c : std::vector<Case>{{"node.example.test", "127.0.0.77", true},
                                         {"2001:db8::2", "2001:db8::2", false},
                                         {"[2001:db8::2]", "2001:db8::2", false},
                                         {"192.0.2.1", "192.0.2.1", false}}) {
    SCOPED_TRACE(c.address);
    // The lookup list grows over all rows, so a row is judged by the change and not by the total.
    const auto lookupsBefore = resolver.lookups().size();
    EXPECT_TRUE(loop.run(start(c.address)));
    EXPECT_EQ(getText(peer.last("start")->arguments, "address"), c.sent);
    const Json probe = Json::parse(
        Json::parse(*getText(peer.last("start")->arguments, "profile"))["reality"]["probe"].get<std::string>());
    EXPECT_EQ(probe["outbounds"][0]["server"], c.sent);
    EXPECT_EQ(resolver.lookups().size() > lookupsBefore, c.looksUp);
  }
}

TEST_F(AdaptiveTunnelTest, AnAddressThatCannotBeResolvedFailsTheStartAndIsRecorded) {
  resolver.silent("slow.example.test");
  auto slow = start("slow.example.test");
  // The lookup may take 5 s: at 4999 ms the start is still pending, and the next millisecond
  // brings the time-out.
  loop.advance(4999ms);
  EXPECT_FALSE(slow.isCompleted());
  loop.advance(1ms);
  // runUntil() only waits for completion, which leaves the exception in the future for get() to
  // throw in the check below.
  loop.runUntil([&] { return slow.isCompleted(); });
  EXPECT_THROW(slow.get(), TimeoutException);

  auto unknown = start("unknown.example.test");
  loop.runUntil([&] { return unknown.isCompleted(); });
  EXPECT_THROW(unknown.get(), HostLookupException);
  EXPECT_EQ(peer.count("start"), 0);
  EXPECT_EQ(failures(), (std::vector<std::string>{"failed/resolve_node_address/timeout",
                                                   "failed/resolve_node_address/socket_error"}));
}

TEST_F(AdaptiveTunnelTest, ARefusedStartIsRecordedWithItsPhaseAndPassedOn) {
  // The details decide how the failure is filed: phase "save" gives the stage system_vpn_save, and
  // domain and code are joined to NEVPNErrorDomain_5. Without details, as in the next start, the
  // stage is system_vpn_start and the channel's own error code is used.
  peer.script("start", Peer::fail("START_FAILED", "Permission denied",
                                  EncodableMap{{"phase", "save"}, {"domain", "NEVPNErrorDomain"}, {"code", 5}}));
  auto refused = start();
  loop.runUntil([&] { return refused.isCompleted(); });
  EXPECT_THROW(refused.get(), PlatformException);

  peer.script("start", Peer::fail("START_FAILED", "no details"));
  auto plain = start();
  loop.runUntil([&] { return plain.isCompleted(); });
  EXPECT_THROW(plain.get(), PlatformException);

  peer.script("start", Peer::missing());
  auto missing = start();
  loop.runUntil([&] { return missing.isCompleted(); });
  EXPECT_THROW(missing.get(), MissingPluginException);

  EXPECT_EQ(failures(), (std::vector<std::string>{"failed/system_vpn_save/NEVPNErrorDomain_5",
                                                   "failed/system_vpn_start/START_FAILED",
                                                   "failed/resolve_node_address/missing_plugin"}));
  // None of the failed starts went on to a watch.
  EXPECT_EQ(peer.count("status"), 0);
}

TEST_F(AdaptiveTunnelTest, StatusWordsOfTheWatch) {
  // The answers are given to successive status reads, words are what the callback must receive
  // first, and started is the result of start().
  struct Case {
    const char* name;
    std::vector<Peer::Answer> answers;
    std::vector<std::string> words;
    bool started;
    std::vector<std::string> failures;  // status-read records
  };
  // A failed, timed-out or unusable read does not end the watch. It is reported as "connecting"
  // before the first connection and as "reconnecting" once the tunnel was connected or already
  // reconnecting. Only "disconnected" and "unavailable" make the start return false.
  const std::vector<Case> cases = {
      {"connected, time-out, connected",
       {Peer::ok("connected"), Peer::silent(), Peer::ok("connected")},
       {"connected", "reconnecting", "connected"},
       true,
       {"retrying/status_read/channel_timeout"}},
      {"absent first answer", {Peer::ok()}, {"connecting"}, true, {}},
      {"errors while connecting",
       {Peer::fail("BUSY"), Peer::missing(), Peer::ok("connected")},
       {"connecting", "connecting", "connected"},
       true,
       {"retrying/status_read/BUSY", "retrying/status_read/missing_plugin"}},
      {"reconnecting stays reconnecting", {Peer::ok("reconnecting"), Peer::ok(7)}, {"reconnecting", "reconnecting"}, true, {}},
      {"disconnected first", {Peer::ok("disconnected")}, {"disconnected"}, false, {}},
      {"unavailable first", {Peer::ok("unavailable")}, {"unavailable"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    words.clear();
    // The log keeps the records of earlier cases, so the search below begins at this index.
    const auto recordsBefore = results().size();
    for (const auto& answer : c.answers) peer.script("status", answer);
    peer.otherwise("status", Peer::silent());
    EXPECT_EQ(loop.run(start()), c.started);
    loop.advance(6s * c.answers.size());  // each cycle: at most a 4 s read, then 2 s
    ASSERT_GE(words.size(), c.words.size());
    // Only the beginning is compared, since further cycles may run into the standing silence and
    // add words of their own.
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + c.words.size()), c.words);
    const auto r = results();
    for (const auto& failure : c.failures) {
      EXPECT_NE(std::find(r.begin() + recordsBefore, r.end(), failure), r.end()) << failure;
    }
    // The standing answer is silence, which would let stop() run into its time limit; this answer
    // lets it finish and leaves no watch for the next case.
    peer.script("status", Peer::ok("disconnected"));
    loop.run(tunnel->stop());
  }
}

TEST_F(AdaptiveTunnelTest, UnavailableSetsTheErrorAndEndsTheWatch) {
  // A verified transition reported by the service decides the active protocol, here the target
  // "hysteria2", even though no route is left.
  peer.script("diagnostics", Peer::ok(R"([{"time": "t", "reason": "initial_backup", "from": "reality",
                                          "to": "hysteria2", "verified": true}])"));
  peer.script("status", Peer::ok("unavailable"));
  EXPECT_FALSE(loop.run(start()));
  EXPECT_EQ(tunnel->lastError(), MobileAdaptiveTunnel::kNoRouteError);
  EXPECT_FALSE(tunnel->pollPending());
  // A live watch would read again after two seconds, so a count of one after ten seconds shows
  // that it has ended.
  loop.advance(10s);
  EXPECT_EQ(peer.count("status"), 1);
  EXPECT_EQ(tunnel->activeProtocol(), "hysteria2");
  const auto r = results();
  EXPECT_EQ(r.back(), "no_verified_route/route_verification");
  EXPECT_EQ(log().back()["to"], "hysteria2");
  // The service's own record went to the log too.
  EXPECT_EQ(log()[2]["reason"], "initial_backup");

  // A later start clears the error and reads the protocol back from the log.
  peer.script("status", Peer::ok("connected"));
  auto again = start();
  loop.runUntil([&] { return again.isCompleted(); });
  EXPECT_TRUE(again.get());
  EXPECT_FALSE(tunnel->lastError());
  // The service now sends an empty list, so this value can only come from the record stored during
  // the first start.
  EXPECT_EQ(tunnel->activeProtocol(), "hysteria2");
  ASSERT_TRUE(tunnel->latestTransition());
  EXPECT_EQ((*tunnel->latestTransition())["to"], "hysteria2");
}

TEST_F(AdaptiveTunnelTest, StopDuringACycleEndsItWithoutACallback) {
  peer.otherwise("status", Peer::ok("connected"));
  EXPECT_TRUE(loop.run(start()));
  words.clear();
  // The next cycle begins 2 s after the first, reads its status and then waits for diagnostics
  // until 5 s. Stopping at 2.5 s therefore lands in the middle of it.
  peer.otherwise("diagnostics", Peer::ok("[]").after(3s));
  loop.advance(2500ms);  // the next cycle now waits for its diagnostics
  ASSERT_EQ(peer.count("diagnostics"), 2);
  peer.script("status", Peer::ok("disconnected"));
  loop.run(tunnel->stop());
  // Runs past the moment when the late diagnostics answer arrives; it must neither report a word,
  // nor set a new timer, nor bring back a protocol.
  loop.advance(10s);
  EXPECT_TRUE(words.empty());
  EXPECT_FALSE(tunnel->pollPending());
  EXPECT_FALSE(tunnel->activeProtocol());
}

TEST_F(AdaptiveTunnelTest, StopWaitsForDisconnectedAndIsBoundedEvenWhenTheServiceIsSilent) {
  // Two answers of another word, then "disconnected": done after 2 × 250 ms.
  peer.script("status", Peer::ok("disconnecting"));
  peer.script("status", Peer::ok("connected"));
  peer.script("status", Peer::ok("disconnected"));
  loop.run(tunnel->stop());
  EXPECT_EQ(peer.count("status"), 3);
  EXPECT_EQ(secondsOf("status").back(), 0.5);

  // seconds is the upper limit for the whole stop: 10 when the stop call itself gets no answer, 15
  // when the call succeeds but "disconnected" does not follow.
  struct Case {
    const char* name;
    Peer::Answer stop;
    Peer::Answer status;
    double seconds;
  };
  for (const auto& c : std::vector<Case>{{"never disconnected", Peer::ok(), Peer::ok("connected"), 15},
                                         {"silent status", Peer::ok(), Peer::silent(), 15},
                                         {"silent stop", Peer::silent(), Peer::ok("disconnected"), 10}}) {
    SCOPED_TRACE(c.name);
    peer.script("stop", c.stop);
    // Status is read repeatedly while stopping, so it needs a standing answer, whereas the stop
    // call is made once per row.
    peer.otherwise("status", c.status);
    const TimePoint began = loop.now();
    auto stop = tunnel->stop();
    // The cap turns a stop that does not complete into a failed assertion instead of an endless
    // run.
    loop.runUntil([&] { return stop.isCompleted(); }, 1min);
    ASSERT_TRUE(stop.isCompleted());
    try {
      stop.get();
      ADD_FAILURE() << "stopped";
    } catch (const TimeoutException& e) {
      EXPECT_STREQ(e.what(), "The VPN service did not stop.");
    }
    // The extra 0.3 s leaves room for one more 250 ms wait between status reads.
    EXPECT_LE(std::chrono::duration<double>(loop.now() - began).count(), c.seconds + 0.3);
  }
  // A refusal by the service reaches the caller as the platform's own exception, unlike the
  // time-outs above, which share one message.
  peer.script("stop", Peer::fail("STOP", "refused"));
  auto refused = tunnel->stop();
  loop.runUntil([&] { return refused.isCompleted(); });
  EXPECT_THROW(refused.get(), PlatformException);
}

TEST_F(AdaptiveTunnelTest, RestoreReattachesToATunnelThatIsStillUp) {
  peer.script("status", Peer::ok("reconnecting"));
  peer.otherwise("status", Peer::ok("connected"));
  EXPECT_EQ(loop.run(tunnel->restore(collect())), "reconnecting");
  EXPECT_EQ(words, std::vector<std::string>{"reconnecting"});
  EXPECT_EQ(peer.count("status"), 1) << "the first cycle reuses the restore's answer";
  // The watch goes on at its usual pace: the second cycle starts 2 s after the first and makes a
  // status read of its own.
  loop.advance(2500ms);
  EXPECT_EQ(words, (std::vector<std::string>{"reconnecting", "connected"}));

  // None of these answers leaves a tunnel to attach to: two final words, an absent value, two
  // errors and silence. Each gives nullopt instead of an exception, without a callback or a
  // pending poll.
  for (auto answer : {Peer::ok("unavailable"), Peer::ok("disconnected"), Peer::ok(), Peer::missing(),
                      Peer::fail("E"), Peer::silent()}) {
    words.clear();
    peer.script("status", answer);
    auto restored = tunnel->restore(collect());
    loop.runUntil([&] { return restored.isCompleted(); }, 1min);
    EXPECT_EQ(restored.get(), std::nullopt);
    EXPECT_TRUE(words.empty());
    EXPECT_FALSE(tunnel->pollPending());
  }
}

TEST_F(AdaptiveTunnelTest, AFailingDiagnosticLogNeverFailsAConnect) {
  peer.otherwise("status", Peer::ok("connected"));
  peer.otherwise("diagnostics", Peer::ok(R"([{"time": "t", "reason": "initial_connection", "to": "reality",
                                              "verified": true}])"));
  LogCapture captured;
  // Writes are refused before the start, so the records of the start and of its cycles all meet
  // the failure.
  Preferences::instance().refuseWrites("disk full");
  EXPECT_TRUE(loop.run(start()));
  // Cycles run at 0, 2 and 4 s, which gives the three words expected below; the failing log
  // neither ends nor delays the watch.
  loop.advance(5s);
  Preferences::instance().refuseWrites(std::nullopt);
  EXPECT_TRUE(captured.contains("⚠️ Adaptive diagnostic")) << captured.text();
  // The log could not store the transition, so the protocol must have been taken from the
  // service's answer directly.
  EXPECT_EQ(tunnel->activeProtocol(), "reality");
  EXPECT_EQ(words.size(), 3u);
  // Nothing of the profile or its secrets reached the log.
  EXPECT_FALSE(captured.contains("6f1c1b84")) << captured.text();
  EXPECT_FALSE(captured.contains("Z84J2Iel")) << captured.text();
}
