// What the v2ray peer makes of the app's client documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tunnel_peers/v2ray_document.h"

namespace selvane::peers {
namespace {

using Json = nlohmann::ordered_json;

// The smallest document the planner accepts around a given outbound: one SOCKS inbound on
// loopback, port 10808. Tests alter a copy to break a single rule.
Json clientDocument(Json outbound) {
  return Json{{"log", {{"loglevel", "warning"}}},
              {"inbounds", Json::array({Json{{"listen", "127.0.0.1"},
                                             {"port", 10808},
                                             {"protocol", "socks"},
                                             {"settings", {{"auth", "noauth"}, {"udp", true}}}}})},
              {"outbounds", Json::array({outbound})}};
}

// The three parameters are what decides whether the engine can run the route; address, port and
// user are fixed filler. An empty `flow` still writes the key, so "" must be read as no flow.
Json vlessWith(const std::string& security, const std::string& network, const std::string& flow) {
  return Json{{"protocol", "vless"},
              {"settings",
               {{"vnext", Json::array({Json{{"address", "127.10.0.6"},
                                            {"port", 8443},
                                            {"users", Json::array({Json{{"id", "u"}, {"encryption", "none"},
                                                                        {"flow", flow}}})}}})}}},
              {"streamSettings", {{"network", network}, {"security", security}}}};
}

// The message must name the kind, since the user sees which feature is missing. The REALITY row
// also carries the vision flow, yet REALITY must be named. The TUIC row has no settings at all, so
// the protocol has to be judged before its settings are needed.
TEST(V2RayDocument, KindsThisEngineCannotRunAreRefusedByName) {
  const struct {
    const char* what;
    Json outbound;
    const char* named;
  } cases[] = {
      {"REALITY", vlessWith("reality", "tcp", "xtls-rprx-vision"), "REALITY"},
      {"gRPC transport", vlessWith("tls", "grpc", ""), "gRPC"},
      {"vision flow over TLS", vlessWith("tls", "tcp", "xtls-rprx-vision"), "xtls-rprx-vision"},
      {"Hysteria2", Json{{"protocol", "hysteria2"}, {"settings", Json::object()}}, "Hysteria2"},
      {"TUIC", Json{{"protocol", "tuic"}}, "TUIC"},
      {"Shadowsocks 2022",
       Json{{"protocol", "shadowsocks"},
            {"settings", {{"servers", Json::array({Json{{"method", "2022-blake3-aes-128-gcm"}, {"password", "p"}}})}}}},
       "Shadowsocks 2022"},
      {"an unknown protocol", Json{{"protocol", "wireguard"}}, "wireguard"},
  };
  for (const auto& c : cases) {
    try {
      planV2Ray(clientDocument(c.outbound).dump(), std::nullopt, 20000);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const UnsupportedDocument& e) {
      // Another exception type would escape the catch and fail the test, so the class is checked
      // along with the text.
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(V2RayDocument, BrokenDocumentsAreInvalidNotUnsupported) {
  // The texts fail at different depths: no JSON, JSON that is not an object, an object without a
  // route, and a full document whose first "{" is replaced by "[", which breaks the syntax alone.
  for (const std::string& text : {std::string("not json"), std::string("[]"), std::string(R"({"outbounds":[]})"),
                                 clientDocument(vlessWith("tls", "ws", "")).dump().replace(0, 1, "[")}) {
    EXPECT_THROW(planV2Ray(text, std::nullopt, 20000), InvalidDocument) << text;
  }
  Json noSocks = clientDocument(vlessWith("tls", "ws", ""));
  // The only inbound is now HTTP, so there is no SOCKS proxy for the peer to use. That counts as
  // invalid, while the relay inbound further down counts as unsupported.
  noSocks["inbounds"][0]["protocol"] = "http";
  EXPECT_THROW(planV2Ray(noSocks.dump(), std::nullopt, 20000), InvalidDocument);
}

TEST(V2RayDocument, TheProxyStaysOnLoopbackAndGainsTheStatisticsService) {
  Json doc = clientDocument(vlessWith("tls", "ws", ""));
  // An inbound without "listen" would make the engine accept connections on every interface, so
  // the plan has to write the loopback address itself.
  doc["inbounds"][0].erase("listen");
  doc["log"]["access"] = "/tmp/elsewhere.log";
  // The second argument overrides the SOCKS port, the third is the port for the statistics
  // service.
  const V2RayPlan plan = planV2Ray(doc.dump(), 23456, 23457);
  EXPECT_EQ(plan.socksPort, 23456) << "the port the peer was told to use";
  EXPECT_EQ(plan.apiPort, 23457);
  const Json out = Json::parse(plan.document);
  EXPECT_EQ(out["inbounds"][0]["listen"], "127.0.0.1");
  EXPECT_EQ(out["inbounds"][0]["port"], 23456);
  // The tag links the plan to the traffic figures: the engine names its counters after the
  // inbound's tag, and parseStats picks them out by it.
  EXPECT_EQ(out["inbounds"][0]["tag"], plan.socksTag);
  EXPECT_FALSE(out["log"].contains("access")) << "the engine writes no files of the document's choosing";
  ASSERT_EQ(out["inbounds"].size(), 2u);
  EXPECT_EQ(out["inbounds"][1]["listen"], "127.0.0.1");
  EXPECT_EQ(out["inbounds"][1]["port"], 23457);
  EXPECT_EQ(out["api"]["services"], Json::array({"StatsService"}));
  EXPECT_EQ(out["policy"]["system"]["statsInboundDownlink"], true);
  // Rules are tried in order, so this one stands first, before a rule of the document could catch
  // the statistics requests. Its target must equal the API tag, or they would not reach the
  // service.
  EXPECT_EQ(out["routing"]["rules"][0]["outboundTag"], out["api"]["tag"]);
  EXPECT_EQ(out["outbounds"], doc["outbounds"]) << "the route itself is the app's";

  // Without an override the app's own port stands.
  EXPECT_EQ(planV2Ray(clientDocument(vlessWith("none", "tcp", "")).dump(), std::nullopt, 1).socksPort, 10808);

  // A document without a log section gains one and still its statistics inbound.
  Json quiet = clientDocument(vlessWith("none", "tcp", ""));
  quiet.erase("log");
  const Json planned = Json::parse(planV2Ray(quiet.dump(), std::nullopt, 2).document);
  EXPECT_EQ(planned["log"]["loglevel"], "warning");
  ASSERT_EQ(planned["inbounds"].size(), 2u);
  EXPECT_EQ(planned["inbounds"][1]["port"], 2);

  Json open = clientDocument(vlessWith("tls", "ws", ""));
  // An explicit open address is refused, whereas a missing one is filled in with loopback.
  open["inbounds"][0]["listen"] = "0.0.0.0";
  EXPECT_THROW(planV2Ray(open.dump(), std::nullopt, 1), UnsupportedDocument) << "no proxy for the network";
  Json relay = clientDocument(vlessWith("tls", "ws", ""));
  relay["inbounds"][0]["protocol"] = "dokodemo-door";
  EXPECT_THROW(planV2Ray(relay.dump(), std::nullopt, 1), UnsupportedDocument);
  Json file = clientDocument(vlessWith("tls", "ws", ""));
  // The certificate is given as a path, which the engine would open on this machine.
  file["outbounds"][0]["streamSettings"]["tlsSettings"] =
      Json{{"certificates", Json::array({Json{{"certificateFile", "/etc/ssl/private/host.pem"}}})}};
  EXPECT_THROW(planV2Ray(file.dump(), std::nullopt, 1), UnsupportedDocument) << "no local file leaves with it";
}

TEST(V2RayDocument, TrafficIsReadFromTheStatisticsAnswer) {
  // Four counters, of which two belong to "proxy-in-0". The third is the statistics inbound's own
  // traffic, and the last has no value line, which must not upset the reading of the others.
  const std::string answer =
      "stat: <\n  name: \"inbound>>>proxy-in-0>>>traffic>>>uplink\"\n  value: 93\n>\n"
      "stat: <\n  name: \"inbound>>>proxy-in-0>>>traffic>>>downlink\"\n  value: 12045\n>\n"
      "stat: <\n  name: \"inbound>>>selvane-stats>>>traffic>>>downlink\"\n  value: 54\n>\n"
      "stat: <\n  name: \"inbound>>>other>>>traffic>>>uplink\"\n>\n";
  const Traffic traffic = parseStats(answer, "proxy-in-0");
  // Directions are seen from the user: downlink becomes `in`, uplink becomes `out`. The 54 of the
  // other inbound is left out, so the result is 12045 and not 12099.
  EXPECT_EQ(traffic.in, 12045);
  EXPECT_EQ(traffic.out, 93);
  EXPECT_EQ(parseStats("", "proxy-in-0").in, 0);
  // The name matches but "x" is not a number, so the counter reads as 0 instead of throwing.
  EXPECT_EQ(parseStats("name: \"inbound>>>proxy-in-0>>>traffic>>>uplink\" value: x", "proxy-in-0").out, 0);
}

}  // namespace
}  // namespace selvane::peers
