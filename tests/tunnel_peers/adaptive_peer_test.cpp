// The scripted adaptive tunnel on the channel: what it accepts and the
// words and records each scenario gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/adaptive_peer.h"

namespace selvane::peers {
namespace {

using Json = nlohmann::ordered_json;
using channels::EncodableMap;
using channels::EncodableValue;

// The probe and the tunnel go in as serialised text, so the outer object holds two strings of
// escaped JSON rather than nested objects. The outbound's type equals its tag except for
// "reality", whose type is "vless": route("tuic") gives tag "tuic" and type "tuic",
// route("reality") gives tag "reality" and type "vless".
std::string route(const std::string& tag) {
  const Json outbound = Json{{"tag", tag}, {"type", tag == "reality" ? "vless" : tag}};
  const Json probe = Json{{"log", {{"disabled", true}}}, {"outbounds", Json::array({outbound})}};
  const Json tunnel = Json{{"log", {{"disabled", true}}}, {"outbounds", Json::array({outbound})}};
  return Json{{"probe", probe.dump()}, {"tunnel", tunnel.dump()}}.dump();
}

// Keys follow the order of `routes`, because ordered_json keeps insertion order, and "_policy"
// comes last. For {"reality", "hysteria2"} the keys are reality, hysteria2, _policy. The failover
// test relies on this order when it expects the first backup. A name given twice would leave one
// entry.
std::string profile(const std::vector<std::string>& routes) {
  Json doc = Json::object();
  // Parsed again so that the route nests as an object; assigning the text itself would store one
  // quoted string.
  for (const auto& r : routes) doc[r] = Json::parse(route(r));
  doc["_policy"] = Json{{"auto_failover", true}, {"auto_return", true}};
  return doc.dump();
}

class AdaptivePeerTest : public ::testing::Test {
 protected:
  // The body runs after the member initialisers, so `pair` and `peer` exist here although they are
  // declared further down.
  AdaptivePeerTest() { peer->registerWith(pair.platform()); }

  // For calls that should succeed: it drives the loop until the reply is there and returns the
  // value. Tests that expect a refusal call invokeMethod themselves, so that they keep the pending
  // result and can inspect its error.
  EncodableValue call(const std::string& method, EncodableValue arguments = {}) {
    return loop.run(channel.invokeMethod(method, std::move(arguments)));
  }
  // Not a passive read for these tests: with a scenario set, each call is expected to take the
  // next word of the script, so the number of calls matters.
  std::string status() { return *call("status").text(); }
  Json diagnostics() { return Json::parse(*call("diagnostics").text()); }
  // The default address is a numeric literal because a host name is refused with
  // INVALID_ARGUMENTS.
  EncodableValue startWith(const std::string& profileText, const std::string& address = "127.10.0.5") {
    return call("start", EncodableMap{{"profile", profileText}, {"address", address}});
  }

  // Declaration order counts: the loop is built first and destroyed last, and `channel` is
  // initialised from `pair`, so it must come after it.
  async::VirtualScheduler loop;
  channels::MessengerPair pair;
  channels::MethodChannel channel{pair.app(), AdaptivePeer::kChannel};
  std::shared_ptr<AdaptivePeer> peer = std::make_shared<AdaptivePeer>(AdaptivePeer::Options{.simulated = true});
};

// Without the host's switch no script answers: a start that the real service
// would accept ends "unavailable" at once, and the record says what is missing.
TEST_F(AdaptivePeerTest, WithoutSimulationEveryStartIsUnavailableAndSaysWhy) {
  peer->setSimulated(false);
  // With the switch on, these scenarios would reach "connected"; here the same scripts must all
  // end in the same word.
  for (const char* scenario : {"succeed", "failover", "sequence connected"}) {
    SCOPED_TRACE(scenario);
    peer->setScenario(scenario);
    startWith(profile({"reality", "hysteria2", "tuic"}));
    EXPECT_EQ(status(), "unavailable");
    EXPECT_EQ(status(), "unavailable") << "it stays so";
    const Json records = diagnostics();
    // Exactly one record, although status was asked twice: repeated polling must not add another.
    ASSERT_EQ(records.size(), 1u) << records.dump();
    EXPECT_EQ(records[0]["reason"], "no_verified_route");
    EXPECT_EQ(records[0]["result"], "unavailable");
    EXPECT_NE(records[0]["core_state"].get<std::string>().find("REALITY Hysteria2 or TUIC"), std::string::npos);
    EXPECT_FALSE(records[0].contains("verified")) << "no route is ever reported verified";
    // The peer is shared by all rounds, so each one is stopped before the next scenario is set.
    call("stop");
    EXPECT_EQ(status(), "disconnected");
  }
  // What the real service refuses is still refused first.
  auto start = channel.invokeMethod("start", EncodableMap{{"profile", "{"}, {"address", "127.0.0.1"}});
  // Waits for completion without taking the result, so the error can be checked as a value instead
  // of surfacing as an exception.
  loop.runUntil([&] { return start.isCompleted(); });
  EXPECT_TRUE(start.hasError());
  EXPECT_NE(std::string(AdaptivePeer::kUnavailableMessage).find("REALITY, Hysteria2 or TUIC"), std::string::npos);
}

TEST_F(AdaptivePeerTest, EachScenarioGivesItsWordsInTurn) {
  const struct {
    const char* scenario;
    // One word for each status call. The last word is repeated on purpose, to show that a finished
    // script holds its final state: "sequence connected,disconnected" is polled three times and
    // gives connected, disconnected, disconnected.
    std::vector<std::string> words;
  } cases[] = {
      {"succeed", {"connecting", "connected", "connected"}},
      {"unavailable", {"connecting", "unavailable", "unavailable"}},
      {"stall", {"connecting", "connecting", "connecting"}},
      {"failover", {"connecting", "connected", "connected", "reconnecting", "connected", "connected"}},
      {"sequence connecting,reconnecting,connected", {"connecting", "reconnecting", "connected", "connected"}},
      {"sequence connected,disconnected", {"connected", "disconnected", "disconnected"}},
  };
  for (const auto& c : cases) {
    peer->setScenario(c.scenario);
    startWith(profile({"reality", "hysteria2"}));
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.words.size(); ++i) seen.push_back(status());
    EXPECT_EQ(seen, c.words) << c.scenario;
    call("stop");
    EXPECT_EQ(status(), "disconnected") << "stopped";
  }
}

TEST_F(AdaptivePeerTest, RecordsTellTheRouteChangesOnce) {
  peer->setScenario("failover");
  startWith(profile({"reality", "hysteria2", "tuic"}));
  // Starting alone records nothing; the records appear as status calls move the script on.
  EXPECT_EQ(diagnostics(), Json::array());
  // Five polls cover connecting, connected, connected, reconnecting, connected. That includes the
  // first connection and the move to the backup, hence two records.
  for (int i = 0; i < 5; ++i) status();
  const Json records = diagnostics();
  ASSERT_EQ(records.size(), 2u) << records.dump();
  EXPECT_EQ(records[0]["to"], "reality");
  EXPECT_EQ(records[0]["reason"], "initial_connection");
  EXPECT_EQ(records[0]["verified"], true);
  EXPECT_EQ(records[1]["from"], "reality");
  EXPECT_EQ(records[1]["to"], "hysteria2") << "the first backup the profile offers";
  EXPECT_EQ(records[1]["reason"], "active_unreachable");
  EXPECT_EQ(records[1]["time"].get<std::string>().back(), 'Z');
  // A sixth poll stays on the final "connected", so the count must still be two.
  status();
  EXPECT_EQ(diagnostics().size(), 2u) << "a step's records come once";

  // Without a backup the move fails verification and no route is left.
  startWith(profile({"reality"}));
  std::string word;
  // Same five polls as above, but the fifth word is now "unavailable" instead of "connected",
  // since the profile has nothing to move to. Only the last word is kept.
  for (int i = 0; i < 5; ++i) word = status();
  EXPECT_EQ(word, "unavailable");
  EXPECT_EQ(diagnostics().back()["reason"], "replacement_failed");
}

TEST_F(AdaptivePeerTest, AFailedStartIsAPlatformErrorWithThePhase) {
  peer->setScenario("fail");
  auto start = channel.invokeMethod("start", EncodableMap{{"profile", profile({"reality"})}, {"address", "::1"}});
  loop.runUntil([&] { return start.isCompleted(); });
  // Must hold before the try block: the checks below sit in the catch clause and run only if get()
  // throws.
  ASSERT_TRUE(start.hasError());
  try {
    start.get();
  } catch (const channels::PlatformException& e) {
    EXPECT_EQ(e.code(), "START_FAILED");
    EXPECT_EQ(channels::getText(e.details(), "phase"), "start");
    EXPECT_EQ(channels::getInt(e.details(), "code"), 5);
  }
  // A failed start leaves no half-open session behind.
  EXPECT_EQ(status(), "disconnected");
}

// Each row breaks one thing, so the code can be pinned to it. The unknown route stands beside a
// valid "reality" one, which rules out a missing primary as the cause. In the last row the key
// says "reality" but the route inside was built for "tuic".
TEST_F(AdaptivePeerTest, WhatTheRealServiceWouldRefuseIsRefused) {
  const struct {
    const char* what;
    std::string profile;
    std::string address;
    const char* code;
  } cases[] = {
      {"host name instead of an address", profile({"reality"}), "node.selvane.test", "INVALID_ARGUMENTS"},
      {"not JSON", "{", "127.0.0.1", "INVALID_PROFILE"},
      {"no primary route", profile({"hysteria2"}), "127.0.0.1", "INVALID_PROFILE"},
      {"unknown route", Json{{"reality", Json::parse(route("reality"))}, {"wireguard", "x"}}.dump(), "127.0.0.1",
       "INVALID_PROFILE"},
      {"route whose outbound is another's", Json{{"reality", Json::parse(route("tuic"))}}.dump(), "127.0.0.1",
       "INVALID_PROFILE"},
  };
  for (const auto& c : cases) {
    auto start = channel.invokeMethod("start", EncodableMap{{"profile", c.profile}, {"address", c.address}});
    loop.runUntil([&] { return start.isCompleted(); });
    ASSERT_TRUE(start.hasError()) << c.what;
    try {
      start.get();
    } catch (const channels::PlatformException& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
    }
  }
  // Checked after all the refused starts, so one that left something running would show here.
  EXPECT_FALSE(peer->running());
  // A bad scenario throws straight from the setter, not through the channel. In a sequence one
  // unknown word is enough: "connected" is valid, "flying" is not, and the whole list is refused.
  EXPECT_THROW(peer->setScenario("explode"), BadScenario);
  EXPECT_THROW(peer->setScenario("sequence connected,flying"), BadScenario);
}

}  // namespace
}  // namespace selvane::peers
