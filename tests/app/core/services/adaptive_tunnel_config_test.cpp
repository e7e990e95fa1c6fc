// The adaptive tunnel's profile: the golden profile, the policy and backup
// rules, and the primary-endpoint check.
#include "app/core/services/adaptive_tunnel_config.h"

#include <gtest/gtest.h>

#include "app/core/services/format_exception.h"
#include "app/core/services/vless_config.h"
#include "tests/app/core/services/golden_json.h"

using namespace selvane::app;
using selvane::testing::matchesGolden;
using Json = nlohmann::ordered_json;

namespace {

// Builds tunnel profiles from a valid primary document and a valid pair of backups, then varies
// one thing at a time to see which routes survive or which error is raised. The helpers supply
// those valid inputs and take a finished profile apart, either into its route names or into one
// readable document. Two attitudes to bad input are pinned down. A profile silently leaves out a
// backup it cannot use, whereas a bad primary, or a bad entry given directly to the backup
// builder, raises a FormatException.
const std::string kTunnelPublicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";

// The one primary that the profile builder accepts in these tests; the rejection cases parse it
// and damage a single part.
std::string realityDocument() {
  return VlessConfig::build("node.example.test", "tcp", 443, kTunnelPublicKey, "reality", "www.example.com",
                            "6ba85179e30d4fc2", "6f1c1b84-8d3e-4c11-9c3b-6a7f7d0e5a21");
}

// One port is a text and the other a number on purpose: both forms are accepted. Callers get a
// fresh copy to alter.
Json validBackups() {
  return Json::parse(R"({
    "hysteria2": {"port": "8443", "server_name": "hy.example.com", "password": "hy-password"},
    "tuic": {"port": 9443, "server_name": "tuic.example.com", "password": "tuic-password",
             "uuid": "0b1c2d3e-0000-4000-8000-00000000000a"}
  })");
}

// The profile with its nested probe and tunnel texts opened up, so the golden
// reads as one document. Each nested value must be a text.
Json opened(const std::string& profileText) {
  Json profile = Json::parse(profileText);
  for (auto& [key, route] : profile.items()) {
    // The policy entry has no probe or tunnel, and indexing it for them would insert nulls.
    if (key == "_policy") continue;
    for (const char* part : {"probe", "tunnel"}) {
      EXPECT_TRUE(route[part].is_string()) << key << "." << part;
      // Overwrites a key that already exists, so the loop over the profile stays valid. If the
      // part were not a text, get() would throw and end the test right after the recorded failure.
      route[part] = Json::parse(route[part].get<std::string>());
    }
  }
  return profile;
}

// The JSON type keeps insertion order, so comparing these names checks the order of the routes as
// well as their presence.
std::vector<std::string> routes(const std::string& profileText) {
  std::vector<std::string> names;
  const Json profile = Json::parse(profileText);
  for (const auto& [key, value] : profile.items()) names.push_back(key);
  return names;
}

}  // namespace

TEST(AdaptiveTunnelProfile, TheFullProfileMatchesItsGolden) {
  const std::string profile =
      AdaptiveTunnelConfig::nativeProfile(realityDocument(), "127.0.0.50", validBackups(), Json::object());
  // Compares the opened form, so a difference inside a nested probe or tunnel shows as fields and
  // not as one long escaped text.
  EXPECT_TRUE(matchesGolden(opened(profile), "adaptive_profile.json"));
}

TEST(AdaptiveTunnelProfile, PolicyAndBackupsDecideTheRoutes) {
  struct Case {
    const char* name;
    Json backups;
    Json policy;
    std::vector<std::string> routes;
    // Both flags default to true, so a row spells them out only when the policy turns one off.
    bool autoFailover = true;
    bool autoReturn = true;
  };
  // _policy is listed last because it is a key of the profile like the routes, and it is there
  // even when no backup is.
  const std::vector<std::string> all = {"reality", "hysteria2", "tuic", "_policy"};
  const std::vector<std::string> primaryOnly = {"reality", "_policy"};
  Json badHyPort = validBackups();
  badHyPort["hysteria2"]["port"] = 0;
  Json emptyPassword = validBackups();
  emptyPassword["hysteria2"]["password"] = "";
  Json noUuid = validBackups();
  noUuid["tuic"].erase("uuid");
  Json realPort = validBackups();
  // 9443.0 parses as a floating-point number. It is refused although its value is whole, while the
  // text "8443" is accepted.
  realPort["tuic"]["port"] = 9443.0;
  Json notMaps = Json::parse(R"({"hysteria2": "x", "tuic": [1]})");
  // Only a real JSON false switches something off: 0 and the text "false" leave both flags on.
  // Turning failover off also removes the backups, even valid ones, while turning return off
  // changes just its flag. Backups or a policy of the wrong type count as empty.
  const std::vector<Case> cases = {
      {"no policy keys", validBackups(), Json::object(), all},
      {"failover off", validBackups(), Json::parse(R"({"auto_failover": false})"), primaryOnly, false, true},
      {"failover 0 is not false", validBackups(), Json::parse(R"({"auto_failover": 0, "auto_return": "false"})"), all},
      {"return off", validBackups(), Json::parse(R"({"auto_return": false})"), all, true, false},
      {"tuic not allowed", validBackups(), Json::parse(R"({"allow_tuic": false})"),
       {"reality", "hysteria2", "_policy"}},
      {"hysteria2 not allowed", validBackups(), Json::parse(R"({"allow_hysteria2": false})"),
       {"reality", "tuic", "_policy"}},
      {"hysteria2 port 0 drops it", badHyPort, Json::object(), {"reality", "tuic", "_policy"}},
      {"empty password drops it", emptyPassword, Json::object(), {"reality", "tuic", "_policy"}},
      {"tuic without uuid drops it", noUuid, Json::object(), {"reality", "hysteria2", "_policy"}},
      {"real port 9443.0 is not a whole number", realPort, Json::object(), {"reality", "hysteria2", "_policy"}},
      {"entries that are not maps", notMaps, Json::object(), primaryOnly},
      {"no backups", Json::object(), Json::object(), primaryOnly},
      {"backups not an object", Json::array(), Json(nullptr), primaryOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string profile = AdaptiveTunnelConfig::nativeProfile(realityDocument(), "127.0.0.50", c.backups, c.policy);
    EXPECT_EQ(routes(profile), c.routes);
    const Json policy = Json::parse(profile)["_policy"];
    EXPECT_EQ(policy, Json({{"auto_failover", c.autoFailover}, {"auto_return", c.autoReturn}}));
  }
}

TEST(AdaptiveTunnelProfile, OnlyARealityVisionEndpointCanBeThePrimary) {
  const std::string invalid = "Invalid adaptive primary endpoint.";
  const std::string uuid = "6f1c1b84-8d3e-4c11-9c3b-6a7f7d0e5a21";
  Json wrongFlow = Json::parse(realityDocument());
  // Everything else stays valid, so the empty flow alone has to cause the rejection.
  wrongFlow["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"] = "";
  Json twoOutbounds = Json::parse(realityDocument());
  // Both outbounds are valid by themselves; it is having two that is refused.
  twoOutbounds["outbounds"].push_back(twoOutbounds["outbounds"][0]);
  Json noReality = Json::parse(realityDocument());
  noReality["outbounds"][0]["streamSettings"].erase("realitySettings");
  // The list runs from well-formed endpoints of another kind, through the damaged copies, to texts
  // that are not the expected JSON at all. All of them must end in the same message, so a parser
  // error may not escape.
  const std::vector<std::string> documents = {
      VlessConfig::build("h", "tcp", 443, std::nullopt, "tls", "www.example.com", std::nullopt, uuid),
      VlessConfig::build("h", "ws", 443, std::nullopt, "none", std::nullopt, std::nullopt, uuid),
      wrongFlow.dump(),
      twoOutbounds.dump(),
      noReality.dump(),
      "not json",
      "[]",
      R"({"outbounds": {}})",
      R"({"outbounds": [{"protocol": "vless", "settings": {"vnext": []}}]})",
  };
  for (const auto& document : documents) {
    try {
      AdaptiveTunnelConfig::nativeProfile(document, "127.0.0.1", validBackups(), Json::object());
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << "accepted " << document;
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), invalid) << document;
    }
  }
}

TEST(AdaptiveTunnelProfile, BackupDocumentsOfTheUdpRoutes) {
  // Given only the tuic entry, the builder makes a single inbound, a single rule and a final route
  // to it, with nothing for the absent hysteria2.
  const Json tuicOnly = Json::parse(UdpBackupConfig::build("127.0.0.51", Json{{"tuic", validBackups()["tuic"]}}));
  ASSERT_EQ(tuicOnly["inbounds"].size(), 1u);
  EXPECT_EQ(tuicOnly["inbounds"][0], Json::parse(R"({"type": "mixed", "tag": "tuic-in", "listen": "127.0.0.1",
                                                     "listen_port": 10810})"));
  EXPECT_EQ(tuicOnly["route"]["final"], "tuic");
  EXPECT_EQ(tuicOnly["route"]["rules"], Json::parse(R"([{"inbound": ["tuic-in"], "action": "route", "outbound": "tuic"}])"));

  struct Failure {
    Json backups;
    const char* message;
  };
  // Each entry breaks one requirement: 70000 is above the highest port 65535, a port is missing, a
  // name is a number, a UUID is empty. The UUID has a message of its own. A null entry and an
  // unknown name are not reported as invalid; they simply leave no endpoint.
  const std::vector<Failure> failures = {
      {Json::parse(R"({"hysteria2": {"port": 70000, "server_name": "s", "password": "p"}})"),
       "Invalid hysteria2 backup endpoint."},
      {Json::parse(R"({"hysteria2": {"server_name": "s", "password": "p"}})"), "Invalid hysteria2 backup endpoint."},
      {Json::parse(R"({"tuic": {"port": 1, "server_name": 5, "password": "p", "uuid": "u"}})"),
       "Invalid tuic backup endpoint."},
      {Json::parse(R"({"tuic": {"port": 1, "server_name": "s", "password": "p", "uuid": ""}})"), "Missing TUIC UUID."},
      {Json::parse(R"({"hysteria2": null, "vless": {}})"), "No UDP backup endpoints."},
      {Json::object(), "No UDP backup endpoints."},
  };
  for (const auto& f : failures) {
    try {
      UdpBackupConfig::build("127.0.0.51", f.backups);
      ADD_FAILURE() << "built " << f.backups.dump();
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), f.message) << f.backups.dump();
    }
  }
}

TEST(AdaptiveTunnelProfile, TheDnsResolverIsASetting) {
  // The resolver is shared by the whole process, so it is saved here and put back for later tests.
  const auto previous = AdaptiveTunnelConfig::dnsResolver();
  AdaptiveTunnelConfig::setDnsResolver({"9.9.9.9", "dns.quad9.net"});
  // Built between the two setter calls and kept as parsed JSON, so the checks can run after the
  // old resolver is back.
  const Json tunnel = Json::parse(AdaptiveTunnelConfig::tunnelConfig(Json{{"tag", "hysteria2"}, {"type", "hysteria2"}}));
  AdaptiveTunnelConfig::setDnsResolver(previous);
  EXPECT_EQ(tunnel["dns"]["servers"][0]["server"], "9.9.9.9");
  EXPECT_EQ(tunnel["dns"]["servers"][0]["tls"]["server_name"], "dns.quad9.net");
  // DNS queries leave through the outbound that was passed in, under its tag, as does the final
  // route.
  EXPECT_EQ(tunnel["dns"]["servers"][0]["detour"], "hysteria2");
  EXPECT_EQ(tunnel["route"]["final"], "hysteria2");
  EXPECT_EQ(toString(TunnelProtocol::tuic), "TunnelProtocol.tuic");
}
