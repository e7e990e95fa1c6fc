// The client documents of the V2Ray family: goldens for every builder, the
// builder choice by node, and the VLESS validation table.
#include <gtest/gtest.h>

#include "app/core/api/vpn_server.h"
#include "app/core/services/format_exception.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vless_config.h"
#include "tests/app/core/services/golden_json.h"

using namespace selvane::app;
using selvane::testing::matchesGolden;
using Json = nlohmann::ordered_json;

namespace {

// 32 bytes, the size of an X25519 key, take 43 characters in unpadded base64url: 256 bits at 6
// bits each, rounded up.
const std::string kPublicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";  // 43 characters
const std::string kUuid = "6f1c1b84-8d3e-4c11-9c3b-6a7f7d0e5a21";

// Builds the node from JSON, so the table below also covers how absent fields are read.
VpnServer node(const char* row) { return VpnServer::fromJson(Json::parse(row)); }

}  // namespace

TEST(V2RayDocuments, VlessRealityTlsAndPlainMatchTheirGoldens) {
  EXPECT_TRUE(matchesGolden(VlessConfig::build("127.0.0.21", "tcp", 443, kPublicKey, "reality", "www.example.com",
                                               "6ba85179e30d4fc2", kUuid),
                            "vless_reality.json"));
  // TLS is built with neither key, server name nor short id; those rules belong to REALITY alone.
  EXPECT_TRUE(matchesGolden(
      VlessConfig::build("127.0.0.22", "ws", 8443, std::nullopt, "tls", std::nullopt, std::nullopt, kUuid),
      "vless_tls.json"));
  EXPECT_TRUE(matchesGolden(
      VlessConfig::build("127.0.0.23", "grpc", 65535, std::nullopt, "none", "ignored.example", std::nullopt, kUuid),
      "vless_none.json"));
}

TEST(V2RayDocuments, VmessTrojanAndShadowsocksMatchTheirGoldens) {
  EXPECT_TRUE(matchesGolden(V2Ray::buildVmessConfig("127.0.0.31", "ws", std::nullopt, 443, "tls", std::nullopt, kUuid),
                            "vmess_ws_tls.json"));
  // Plain TCP gets a path and a host here although the builder has no place for them: without ws
  // and tls the stream settings hold just network and security.
  EXPECT_TRUE(matchesGolden(V2Ray::buildVmessConfig("127.0.0.32", "tcp", "/unused", 10086, "none", "sni.example", kUuid),
                            "vmess_tcp_plain.json"));
  EXPECT_TRUE(matchesGolden(V2Ray::buildTrojanConfig("127.0.0.33", "trojan-password", 443, "cdn.example.test"),
                            "trojan.json"));
  EXPECT_TRUE(matchesGolden(V2Ray::buildShadowsocksConfig("127.0.0.34", "aes-256-gcm", "ss-password", 8388),
                            "shadowsocks.json"));
}

TEST(V2RayDocuments, EveryLocalInboundListensOnLoopbackOnly) {
  const std::vector<std::string> documents = {
      VlessConfig::build("127.0.0.21", "tcp", 443, kPublicKey, "reality", "www.example.com", "", kUuid),
      V2Ray::buildVmessConfig("127.0.0.31", "tcp", std::nullopt, 443, "none", std::nullopt, kUuid),
      V2Ray::buildTrojanConfig("127.0.0.33", "pw", 443, std::nullopt),
      V2Ray::buildShadowsocksConfig("127.0.0.34", "aes-256-gcm", "pw", 8388),
  };
  for (const auto& text : documents) {
    const Json doc = Json::parse(text);
    // A listener on any other address would open the local proxy to the rest of the network.
    for (const auto& inbound : doc["inbounds"]) EXPECT_EQ(inbound["listen"], "127.0.0.1") << text;
  }
}

TEST(V2RayDocuments, BackendValuesAreDataNeverStructure) {
  // Quotes, braces and line ends in backend values stay inside their strings.
  const std::string hostile = "x\",\"port\":1},{\"protocol\":\"freedom\"}]}\n";
  // Pasted raw into a text template, this value would close its string early and go on as JSON of
  // its own. Here it is used as password and as host, and parsing must give back the same
  // characters, the line end included.
  const Json doc = Json::parse(V2Ray::buildTrojanConfig("127.0.0.1", hostile, 443, hostile));
  ASSERT_EQ(doc["outbounds"].size(), 1u);
  EXPECT_EQ(doc["outbounds"][0]["settings"]["servers"][0]["password"], hostile);
  EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["tlsSettings"]["serverName"], hostile);
}

TEST(V2RayDocuments, TheNodeDecidesTheBuilder) {
  struct Case {
    const char* name;
    const char* row;
    std::function<void(const Json&)> check;
  };
  const std::vector<Case> cases = {
      {"vmess over ws without path or host", R"({"ip": "127.0.0.5", "port": 443, "v2ray_sub_protocol": "vmess",
         "v2ray_network": "ws", "v2ray_uuid": "u-1"})",
       [](const Json& doc) {
         // The row gives neither path, host nor security. The path falls back to a slash, security
         // to tls and the TLS server name to the node's address.
         const Json& stream = doc["outbounds"][0]["streamSettings"];
         EXPECT_EQ(doc["outbounds"][0]["protocol"], "vmess");
         EXPECT_EQ(stream["wsSettings"]["path"], "/");
         EXPECT_EQ(stream["security"], "tls");  // default security
         EXPECT_EQ(stream["tlsSettings"]["serverName"], "127.0.0.5");
         EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"], "u-1");
       }},
      {"vmess neither ws nor tls", R"({"ip": "h", "v2ray_sub_protocol": "vmess", "v2ray_network": "tcp",
         "v2ray_security": "none"})",
       [](const Json& doc) {
         // Compares the whole object, so a stray wsSettings or tlsSettings would fail. The absent
         // id becomes an empty string: VMess does not refuse it as VLESS does.
         EXPECT_EQ(doc["outbounds"][0]["streamSettings"], Json::parse(R"({"network": "tcp", "security": "none"})"));
         EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"], "");
       }},
      {"v2ray port wins over the node port", R"({"ip": "h", "port": 1, "v2ray_port": 2053, "v2ray_sub_protocol":
         "trojan", "vpn_password": "pw", "v2ray_host": "sni"})",
       [](const Json& doc) {
         // Port 2053 from v2ray_port is taken over port 1. For Trojan the password comes from
         // vpn_password and the server name from v2ray_host.
         const Json& server = doc["outbounds"][0]["settings"]["servers"][0];
         EXPECT_EQ(server["port"], 2053);
         EXPECT_EQ(server["password"], "pw");
         EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["tlsSettings"]["serverName"], "sni");
       }},
      {"shadowsocks default method", R"({"ip": "h", "port": 8388, "v2ray_sub_protocol": "shadowsocks",
         "v2ray_uuid": "pw"})",
       [](const Json& doc) {
         // With no vpn_password in the row, the password is taken from v2ray_uuid.
         const Json& server = doc["outbounds"][0]["settings"]["servers"][0];
         EXPECT_EQ(server["method"], "chacha20-ietf-poly1305");
         EXPECT_EQ(server["password"], "pw");
         EXPECT_FALSE(doc["outbounds"][0].contains("streamSettings"));
       }},
      {"VMESS in capitals goes to VLESS", R"({"ip": "h", "port": 443, "v2ray_sub_protocol": "VMESS",
         "v2ray_uuid": "u", "v2ray_security": "tls"})",
       [](const Json& doc) { EXPECT_EQ(doc["outbounds"][0]["protocol"], "vless"); }},
      {"no sub-protocol is VLESS with REALITY", R"({"ip": "127.0.0.9", "port": 443, "vpn_protocol_type": "v2ray",
         "v2ray_uuid": "u", "v2ray_host": "www.example.com", "v2ray_public_key":
         "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"})",
       [](const Json& doc) {
         // The row names no security, and for VLESS that means REALITY, where VMess falls back to
         // tls. The absent short id is written as an empty string.
         const Json& stream = doc["outbounds"][0]["streamSettings"];
         EXPECT_EQ(stream["security"], "reality");
         EXPECT_EQ(stream["realitySettings"]["shortId"], "");
         EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"], "xtls-rprx-vision");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Json::parse(buildV2RayConfigJson(node(c.row))));
  }
  // VLESS validation reaches the caller.
  EXPECT_THROW(buildV2RayConfigJson(node(R"({"ip": "h", "port": 443})")), FormatException);
}

TEST(V2RayDocuments, VlessValidationTable) {
  // The defaults form a valid REALITY endpoint, so a row names just what it changes and a failure
  // has a known cause. Designated initializers must follow the order of these fields.
  struct Case {
    const char* name;
    std::string address = "127.0.0.1";
    std::string network = "tcp";
    std::int64_t port = 443;
    std::optional<std::string> publicKey = kPublicKey;
    std::string security = "reality";
    std::optional<std::string> serverName = "www.example.com";
    std::optional<std::string> shortId = "ab";
    std::string userId = kUuid;
    const char* error = nullptr;  // nothing: builds
  };
  const char* incomplete = "Incomplete VLESS endpoint.";
  const char* unsupported = "Unsupported VLESS security mode.";
  const char* reality = "Incomplete or invalid Reality endpoint.";
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  add({.name = "valid reality"});
  // Zero, 65536 and negative ports are refused, while 65535 still builds.
  add({.name = "port 0", .port = 0, .error = incomplete});
  add({.name = "port 65536", .port = 65536, .error = incomplete});
  add({.name = "port 65535", .port = 65535});
  add({.name = "negative port", .port = -443, .error = incomplete});
  add({.name = "empty user id", .userId = "", .error = incomplete});
  add({.name = "empty address", .address = "", .error = incomplete});
  // Two faults at once: the empty user id is reported before the unknown security mode, which
  // fixes the order of the checks.
  add({.name = "incomplete before unsupported", .security = "bogus", .userId = "", .error = incomplete});
  add({.name = "REALITY in capitals", .security = "REALITY", .error = unsupported});
  add({.name = "xtls", .security = "xtls", .error = unsupported});
  // REALITY is accepted over tcp but refused over ws.
  add({.name = "reality over ws", .network = "ws", .error = reality});
  add({.name = "single label", .serverName = "localhost", .error = reality});
  add({.name = "no server name", .serverName = std::nullopt, .error = reality});
  // Three labels of 63 with their dots make 192, plus 58 and the 4 of .com is 254, one over the
  // limit. The next row uses 57 and lands on 253. No label is longer than 63, so only the total
  // decides.
  add({.name = "254 characters", .serverName = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                               std::string(63, 'c') + "." + std::string(58, 'd') + ".com",
       .error = reality});
  add({.name = "253 characters", .serverName = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                               std::string(63, 'c') + "." + std::string(57, 'd') + ".com"});
  add({.name = "upper-case name", .serverName = "WWW.Example.COM"});
  add({.name = "hyphen at label end", .serverName = "bad-.example.com", .error = reality});
  add({.name = "digit top label", .serverName = "example.c0m", .error = reality});
  // A pattern whose end anchor also matches before a final line break would let this through.
  add({.name = "trailing line end", .serverName = "www.example.com\n", .error = reality});
  add({.name = "trailing dot", .serverName = "www.example.com.", .error = reality});
  add({.name = "42-character key", .publicKey = kPublicKey.substr(1), .error = reality});
  add({.name = "44-character key", .publicKey = kPublicKey + "A", .error = reality});
  // Dropping one character and adding the padding sign keeps the length at 43, so this row tests
  // the alphabet and not the length.
  add({.name = "key with padding", .publicKey = kPublicKey.substr(1) + "=", .error = reality});
  add({.name = "no key", .publicKey = std::nullopt, .error = reality});
  add({.name = "odd short id", .shortId = "abc", .error = reality});
  // An even count of hex digits, so the limit of 16 is what refuses it; the row above fails for
  // being odd.
  add({.name = "18 digits", .shortId = "0123456789abcdef01", .error = reality});
  add({.name = "16 digits", .shortId = "0123456789ABCDEF"});
  add({.name = "non-hex short id", .shortId = "zz", .error = reality});
  add({.name = "absent short id", .shortId = std::nullopt});
  // None of the REALITY rules apply to tls: ws, no key, no name and a short id that is not hex all
  // pass.
  add({.name = "tls needs none of it", .network = "ws", .publicKey = std::nullopt, .security = "tls",
       .serverName = std::nullopt, .shortId = "odd"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Json doc = Json::parse(VlessConfig::build(c.address, c.network, c.port, c.publicKey, c.security,
                                                      c.serverName, c.shortId, c.userId));
      // Reaching this line means the builder accepted the input, so a row that expects an error
      // fails here.
      EXPECT_EQ(c.error, nullptr) << "built a document";
      if (c.security == "reality") {
        EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["realitySettings"]["shortId"], c.shortId.value_or(""));
      }
    } catch (const FormatException& e) {
      // Has to be an ASSERT: it leaves the test before the lines below use a null error text as a
      // string.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(std::string(e.what()), std::string("FormatException: ") + c.error);
    }
  }
}
