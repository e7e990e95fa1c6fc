/*
 * Pins down how a server record is read from JSON, written back and updated from later answers.
 * Tables of small rows run through one of two readers, fromJson for legacy rows and
 * fromJsonWithProtocols for protocol rows, and check defaults, lenient coercions and strict type
 * errors. fullRow then feeds the tests of toJson and of the round trip. The last record updates,
 * withConnectionMaterial and withRelayRoute, are compared with a longer reference path: write the
 * record, lay the answer over its JSON form, and read it again with the legacy reader. That
 * reference is only as good as the round trip, so the round-trip test has to hold before a failure
 * there means much.
 */
#include "app/core/api/vpn_server.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/core/api/server_load_diagnostic.h"
#include "platform/http/http_message.h"
#include "platform/json/json_read.h"

using selvane::app::RelayEndpoint;
using selvane::app::VpnServer;
using selvane::platform::json::JsonTypeError;
using Json = nlohmann::ordered_json;

namespace {

using Reader = VpnServer (*)(const Json&);
// Both readers are held as plain function pointers of one type, so a table row can name its reader
// and a loop can run the same checks through each.
constexpr Reader kLegacy = &VpnServer::fromJson;
constexpr Reader kProtocols = &VpnServer::fromJsonWithProtocols;

// Builds the flag emoji for a country code by turning each letter into its regional indicator
// symbol and encoding that as four UTF-8 bytes. 'G' is 6 past 'A', which gives U+1F1EC and the
// bytes F0 9F 87 AC. The letters must be upper-case ASCII: nothing here checks them, and a
// lower-case one would land on some other code point.
std::string flagOf(const char* a) {
  std::string out;
  for (const char* p = a; *p; ++p) {
    const char32_t cp = 0x1F1E6 + static_cast<char32_t>(*p - 'A');
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}
// The flag expected wherever a country code has no flag of its own, including an empty or
// malformed code.
const std::string kGlobe = "\U0001F30D";

// A node with every member set, as a catalogue would deliver it.
Json fullRow() {
  // Values come in mixed forms on purpose of coverage: udp_port, port and capacity are texts while
  // tcp_port and load_percentage are numbers, and relay_direct_fallback is the text "1". The city
  // differs from the country, so a record read from this row has "Tokyo" as its country, not
  // "Japan". The security is "tls", which keeps the credentials in the written form; tests that
  // need a REALITY node change that field afterwards.
  return Json::parse(R"({
    "id": 42, "name": "Tokyo 3", "city": "Tokyo", "ip": "127.0.0.42", "country": "Japan",
    "country_code": "jp", "flag": "ignored", "config_url": "https://example.test/42.ovpn",
    "is_active": true, "load": 0.25, "protocol": "tcp", "tcp_port": 443, "udp_port": "1195", "port": "8443",
    "vpn_username": "alice", "vpn_password": "s3cret", "use_file": 1, "connected_devices": 25, "order": 3,
    "capacity": "50", "load_percentage": 50, "is_full": false, "protocols": ["vless", "reality"],
    "vpn_protocol_type": "vless", "provider": "oneconnect", "provider_server_id": 9001,
    "provider_payload": {"ovpnConfiguration": "client\nremote x", "nested": {"k": [1, 2.5]}},
    "flag_url": "https://example.test/jp.png", "is_imported": true, "v2ray_sub_protocol": "vless",
    "v2ray_uuid": "6f1c1b84-0000-4000-8000-000000000001", "v2ray_network": "tcp", "v2ray_security": "tls",
    "v2ray_path": "/ws", "v2ray_host": "edge.example.test", "v2ray_public_key": "pk", "v2ray_short_id": "ab",
    "v2ray_port": 10443, "adaptive_backups": {"hysteria2": {"port": 8443}}, "adaptive_policy": {"auto_return": false},
    "oc_server_url": "https://oc.example.test:4443/", "oc_auth_group": "staff", "oc_servercert": "pin-sha256:x",
    "oc_username": "bob", "oc_password": "hunter2", "relay": {"host": "127.0.0.9", "port": 9443},
    "relay_backups": [{"host": "[::1]", "port": "9444"}], "relay_direct_fallback": "1"
  })");
}

}  // namespace

// Both readers must agree on an empty row, and both must agree with the member initialisers of
// VpnServer. Whoever changes a default has to change it in the readers and in the struct together,
// or the closing comparison fails.
TEST(VpnServerRecord, EmptyRowGivesTheDocumentedDefaults) {
  for (Reader reader : {kLegacy, kProtocols}) {
    const VpnServer s = reader(Json::object());
    // A missing id is read as the text form of JSON null, so it becomes the four letters "null"
    // and not an empty text. An explicit null gives the same.
    EXPECT_EQ(s.id, "null");
    EXPECT_EQ(s.name, "Unknown Node");
    EXPECT_EQ(s.ip, "");
    EXPECT_EQ(s.country, "");
    EXPECT_EQ(s.countryCode, "");
    EXPECT_EQ(s.configUrl, "");
    EXPECT_EQ(s.flag, kGlobe);
    EXPECT_TRUE(s.isActive);
    EXPECT_EQ(s.capacity, 100);
    EXPECT_EQ(s.connectedDevices, 0);
    EXPECT_EQ(s.loadPercentage, 0.0);
    EXPECT_EQ(s.load, 0.0);
    EXPECT_FALSE(s.isFull);
    EXPECT_EQ(s.protocol, "udp");
    EXPECT_EQ(s.tcpPort, "1194");
    EXPECT_EQ(s.udpPort, "1194");
    EXPECT_EQ(s.port, 1194);
    EXPECT_EQ(s.vpnProtocolType, "openvpn");
    EXPECT_EQ(s.provider, "manual");
    // Absent is not the same as empty here: a row without a protocol list gives no list, while a
    // row with "protocols": [] gives a list that is present and has no elements.
    EXPECT_FALSE(s.protocols);
    EXPECT_FALSE(s.v2raySubProtocol);
    EXPECT_FALSE(s.v2rayUuid);
    EXPECT_EQ(s.adaptiveBackups, Json::object());
    EXPECT_EQ(s.adaptivePolicy, Json::object());
    EXPECT_FALSE(s.relay);
    EXPECT_TRUE(s.relayBackups.empty());
    EXPECT_FALSE(s.relayDirectFallback);
    // A default-made record is the same as an empty row.
    EXPECT_EQ(s.toJson(), VpnServer{}.toJson());
  }
}

// One row, one reader, one check of the resulting record.
struct RowCase {
  const char* name;
  Reader reader;
  const char* row;
  // Takes the finished record and does its own expectations, so each case looks only at the fields
  // its row is about.
  std::function<void(const VpnServer&)> check;
};

// A lenient member of an unusable type or form counts as absent and its default stands, without
// failing the row. For port that means 443 and "443" are taken, while 443.0, "443 " with its
// trailing space and a number beyond 64 bits all give 1194.
TEST(VpnServerRecord, LenientValueRulesOfBothReaders) {
  const std::vector<RowCase> cases = {
      {"capacity 0 without percentage", kLegacy, R"({"capacity": 0})",
       [](const VpnServer& s) {
         // No percentage can be worked out from a capacity of 0, so it stays 0. The record still
         // counts as full, because 0 connected devices already reach a capacity of 0.
         EXPECT_EQ(s.loadPercentage, 0.0);
         EXPECT_TRUE(s.isFull);
       }},
      {"devices and capacity as texts", kLegacy, R"({"connected_devices": "25", "capacity": "50"})",
       [](const VpnServer& s) {
         // Without load_percentage in the row it is worked out from the counts: 25 of 50 devices
         // is 50 percent, and load is that percentage as a fraction, 0.5.
         EXPECT_DOUBLE_EQ(s.loadPercentage, 50.0);
         EXPECT_DOUBLE_EQ(s.load, 0.5);
         EXPECT_FALSE(s.isFull);
       }},
      {"real capacity counts as absent", kLegacy, R"({"capacity": 100.0, "connected_devices": 100})",
       [](const VpnServer& s) {
         // The 100 seen here is the default, not the 100.0 of the row. With 100 devices the record
         // is full, so reaching the capacity is enough; it need not be exceeded.
         EXPECT_EQ(s.capacity, 100);
         EXPECT_TRUE(s.isFull);
       }},
      {"port text", kLegacy, R"({"port": "443"})", [](const VpnServer& s) { EXPECT_EQ(s.port, 443); }},
      {"port real", kLegacy, R"({"port": 443.0})", [](const VpnServer& s) { EXPECT_EQ(s.port, 1194); }},
      {"port beyond 64 bits", kLegacy, R"({"port": 99999999999999999999})",
       [](const VpnServer& s) { EXPECT_EQ(s.port, 1194); }},
      {"port text with junk", kLegacy, R"({"port": "443 "})", [](const VpnServer& s) { EXPECT_EQ(s.port, 1194); }},
      {"ports as text forms", kLegacy, R"({"tcp_port": 443, "udp_port": 53.0})",
       [](const VpnServer& s) {
         // These two ports are texts and keep the text form of whatever the row held, so the real
         // 53.0 stays "53.0". The numeric port field would have dropped a real and used its
         // default.
         EXPECT_EQ(s.tcpPort, "443");
         EXPECT_EQ(s.udpPort, "53.0");
       }},
      {"id number and text forms", kLegacy, R"({"id": 7})", [](const VpnServer& s) { EXPECT_EQ(s.id, "7"); }},
      {"id null", kLegacy, R"({"id": null})", [](const VpnServer& s) { EXPECT_EQ(s.id, "null"); }},
      {"legacy: city wins the name", kLegacy, R"({"name": "N", "city": "C", "country": "K"})",
       [](const VpnServer& s) {
         // One city fills two fields in a legacy row: it goes before "name" for the name and
         // before "country" for the country.
         EXPECT_EQ(s.name, "C");
         EXPECT_EQ(s.country, "C");
       }},
      {"protocols: name wins, city still the country", kProtocols, R"({"name": "N", "city": "C", "country": "K"})",
       [](const VpnServer& s) {
         // The readers differ only in the name here. The protocol reader prefers "name", but the
         // city still goes before the country.
         EXPECT_EQ(s.name, "N");
         EXPECT_EQ(s.country, "C");
       }},
      {"empty city falls through", kLegacy, R"({"name": "N", "city": "", "country": "K"})",
       [](const VpnServer& s) {
         // An empty city counts as missing, so both fields move on to their next source instead of
         // becoming empty.
         EXPECT_EQ(s.name, "N");
         EXPECT_EQ(s.country, "K");
       }},
      {"is_enabled 0 is inactive", kLegacy, R"({"is_enabled": 0})", [](const VpnServer& s) { EXPECT_FALSE(s.isActive); }},
      {"is_enabled false is inactive", kLegacy, R"({"is_enabled": false})",
       [](const VpnServer& s) { EXPECT_FALSE(s.isActive); }},
      {"is_active 0 stays active", kLegacy, R"({"is_active": 0})", [](const VpnServer& s) { EXPECT_TRUE(s.isActive); }},
      {"is_active false", kLegacy, R"({"is_active": false})", [](const VpnServer& s) { EXPECT_FALSE(s.isActive); }},
      {"protocol rows are always active and ignore load and config_url", kProtocols,
       R"({"is_active": false, "load": 0.9, "config_url": "x", "v2ray_share_url": "vless://x",
           "connected_devices": 10, "capacity": 40})",
       [](const VpnServer& s) {
         // The row's own load of 0.9 has no say: 10 devices of 40 give 25 percent, hence 0.25. In
         // the same way "is_active": false is passed over, and the configuration URL comes from
         // the share URL.
         EXPECT_TRUE(s.isActive);
         EXPECT_DOUBLE_EQ(s.load, 0.25);
         EXPECT_EQ(s.configUrl, "vless://x");
       }},
      {"legacy config_url; share url not read", kLegacy, R"({"config_url": "c", "v2ray_share_url": "s"})",
       [](const VpnServer& s) { EXPECT_EQ(s.configUrl, "c"); }},
      {"use_file: text true is false", kLegacy, R"({"use_file": "true", "is_imported": 1})",
       [](const VpnServer& s) {
         // The text "true" does not switch use_file on, whereas the number 1 does switch
         // is_imported on. The direct fallback flag follows a rule of its own, tested further
         // down.
         EXPECT_FALSE(s.useFile);
         EXPECT_TRUE(s.isImported);
       }},
      {"flag key ignored; uk is GB", kLegacy, R"({"flag": "x", "country_code": "uk"})",
       [](const VpnServer& s) {
         // The code itself is only upper-cased and stays "UK"; the step from UK to GB happens just
         // for the flag.
         EXPECT_EQ(s.countryCode, "UK");
         EXPECT_EQ(s.flag, flagOf("GB"));
       }},
      {"provider payload not an object is dropped", kLegacy, R"({"provider_payload": "text"})",
       [](const VpnServer& s) { EXPECT_FALSE(s.providerPayload); }},
      {"sub-protocol from the type", kLegacy, R"({"vpn_protocol_type": "vmess"})",
       [](const VpnServer& s) { EXPECT_EQ(s.v2raySubProtocol, "vmess"); }},
      {"sub-protocol not taken from another type", kLegacy, R"({"vpn_protocol_type": "VLESS"})",
       [](const VpnServer& s) { EXPECT_FALSE(s.v2raySubProtocol); }},
      {"trojan password is the credential", kLegacy,
       R"({"vpn_protocol_type": "trojan", "vpn_password": "pw", "vpn_username": "u"})",
       [](const VpnServer& s) { EXPECT_EQ(s.v2rayUuid, "pw"); }},
      {"trojan without password takes the user name", kLegacy,
       R"({"vpn_protocol_type": "trojan", "vpn_password": "", "vpn_username": "u"})",
       [](const VpnServer& s) { EXPECT_EQ(s.v2rayUuid, "u"); }},
      {"sub-protocol key decides over the type", kLegacy,
       R"({"v2ray_sub_protocol": "vless", "vpn_protocol_type": "trojan", "vpn_password": "pw", "vpn_username": "u"})",
       [](const VpnServer& s) { EXPECT_EQ(s.v2rayUuid, "u"); }},
      {"vless takes the user name", kLegacy, R"({"vpn_protocol_type": "vless", "vpn_username": "uid"})",
       [](const VpnServer& s) { EXPECT_EQ(s.v2rayUuid, "uid"); }},
      {"empty uuid falls through", kLegacy, R"({"v2ray_uuid": "", "vpn_username": "uid"})",
       [](const VpnServer& s) { EXPECT_EQ(s.v2rayUuid, "uid"); }},
      {"v2ray port real is absent", kLegacy, R"({"v2ray_port": 443.5})",
       [](const VpnServer& s) { EXPECT_FALSE(s.v2rayPort); }},
      {"backups inside protocol_config", kProtocols,
       R"({"protocol_config": {"adaptive_backups": {"tuic": {}}}, "adaptive_backups": {"hysteria2": {}}})",
       [](const VpnServer& s) { EXPECT_EQ(s.adaptiveBackups, Json::parse(R"({"tuic": {}})")); }},
      {"protocol_config without backups does not fall back to the row", kLegacy,
       R"({"protocol_config": {}, "adaptive_backups": {"hysteria2": {}}})",
       [](const VpnServer& s) { EXPECT_EQ(s.adaptiveBackups, Json::object()); }},
      {"backups and policy of the wrong type are empty", kLegacy, R"({"adaptive_backups": [1], "adaptive_policy": 3})",
       [](const VpnServer& s) {
         // A wrong type here gives an empty object, not an absent value, so the two fields can be
         // used as objects without a check first.
         EXPECT_EQ(s.adaptiveBackups, Json::object());
         EXPECT_EQ(s.adaptivePolicy, Json::object());
       }},
      {"protocol list derived from protocol_config", kProtocols,
       R"({"vpn_protocol_type": "vless", "protocol_config": {"reality": {}, "hysteria2": {}}})",
       [](const VpnServer& s) {
         // The derived list begins with the record's own type and then takes the keys of
         // protocol_config in the order they were written. That order survives parsing because
         // Json is the insertion-ordered variant; a sorting JSON type would put hysteria2 before
         // reality.
         EXPECT_EQ(s.protocols, (std::vector<std::string>{"vless", "reality", "hysteria2"}));
       }},
      {"supported_protocols before protocol_config", kProtocols,
       R"({"supported_protocols": ["a"], "protocol_config": {"b": 1}})",
       [](const VpnServer& s) { EXPECT_EQ(s.protocols, std::vector<std::string>{"a"}); }},
      {"legacy rows never derive a list", kLegacy, R"({"protocol_config": {"b": 1}, "supported_protocols": ["a"]})",
       [](const VpnServer& s) { EXPECT_FALSE(s.protocols); }},
      {"relay direct fallback TRUE is false", kLegacy, R"({"relay_direct_fallback": "TRUE"})",
       [](const VpnServer& s) { EXPECT_FALSE(s.relayDirectFallback); }},
      {"relay direct fallback 1", kLegacy, R"({"relay_direct_fallback": 1})",
       [](const VpnServer& s) { EXPECT_TRUE(s.relayDirectFallback); }},
      {"relay direct fallback text 1", kLegacy, R"({"relay_direct_fallback": "1"})",
       [](const VpnServer& s) { EXPECT_TRUE(s.relayDirectFallback); }},
      {"relay direct fallback 2", kLegacy, R"({"relay_direct_fallback": 2})",
       [](const VpnServer& s) { EXPECT_FALSE(s.relayDirectFallback); }},
      {"relay with text port", kLegacy, R"({"relay": {"host": "10.0.0.1", "port": "8443"}})",
       [](const VpnServer& s) {
         // Guards the two dereferences below. A failed ASSERT leaves only this lambda, so the
         // remaining cases still run.
         ASSERT_TRUE(s.relay);
         EXPECT_EQ(s.relay->host, "10.0.0.1");
         EXPECT_EQ(s.relay->port, 8443);
       }},
      {"relay backups keep the good ones in order", kLegacy,
       R"({"relay_backups": [{"host": "x", "port": 1}, 5, {}, {"host": "[2001:db8::2]", "port": 443}, null]})",
       [](const VpnServer& s) {
         // Five elements go in and two come out: the number, the empty object and the null are
         // dropped one by one, without failing the row or disturbing the order of the others.
         ASSERT_EQ(s.relayBackups.size(), 2u);
         EXPECT_EQ(s.relayBackups[0].host, "x");
         EXPECT_EQ(s.relayBackups[1].host, "[2001:db8::2]");
       }},
      {"relay backups not a list", kLegacy, R"({"relay_backups": {"host": "x", "port": 1}})",
       [](const VpnServer& s) { EXPECT_TRUE(s.relayBackups.empty()); }},
  };
  for (const auto& c : cases) {
    // Puts the case's name into any failure reported from inside the lambda, which otherwise would
    // show only the line of the expectation.
    SCOPED_TRACE(c.name);
    c.check(c.reader(Json::parse(c.row)));
  }
}

// Unlike the lenient members, these fail the whole row. The messages are compared word for word:
// the question mark after the expected type belongs to members that may be null, while list
// elements and the row itself lack it, which is why a null in either place is an error.
TEST(VpnServerRecord, StrictMembersOfTheWrongTypeFailTheRowWithTheirTypeError) {
  struct Case {
    Reader reader;
    const char* row;
    const char* error;
  };
  const std::vector<Case> cases = {
      {kLegacy, R"({"is_full": 1})", "type 'int' is not a subtype of type 'bool?'"},
      {kLegacy, R"({"load_percentage": "50"})", "type 'String' is not a subtype of type 'num?'"},
      {kLegacy, R"({"load": "0.5"})", "type 'String' is not a subtype of type 'num?'"},
      {kLegacy, R"({"ip": 127})", "type 'int' is not a subtype of type 'String?'"},
      {kLegacy, R"({"config_url": false})", "type 'bool' is not a subtype of type 'String?'"},
      {kProtocols, R"({"v2ray_share_url": []})", "type 'List<dynamic>' is not a subtype of type 'String?'"},
      {kLegacy, R"({"protocol": 6})", "type 'int' is not a subtype of type 'String?'"},
      {kLegacy, R"({"vpn_username": {}})", "type 'Map<String, dynamic>' is not a subtype of type 'String?'"},
      {kLegacy, R"({"vpn_password": 1.5})", "type 'double' is not a subtype of type 'String?'"},
      {kLegacy, R"({"protocols": "vless"})", "type 'String' is not a subtype of type 'List<dynamic>?'"},
      {kLegacy, R"({"protocols": ["vless", 1]})", "type 'int' is not a subtype of type 'String'"},
      {kProtocols, R"({"supported_protocols": [null]})", "type 'Null' is not a subtype of type 'String'"},
      {kProtocols, R"({"protocol_config": ["reality"]})",
       "type 'List<dynamic>' is not a subtype of type 'Map<String, dynamic>?'"},
      {kLegacy, R"([])", "type 'List<dynamic>' is not a subtype of type 'Map<String, dynamic>'"},
      {kProtocols, R"("row")", "type 'String' is not a subtype of type 'Map<String, dynamic>'"},
      {kLegacy, R"(null)", "type 'Null' is not a subtype of type 'Map<String, dynamic>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    try {
      c.reader(Json::parse(c.row));
      // Reached only when the reader accepted the row. It records a failure and lets the loop go
      // on, so one accepted row does not hide the cases after it.
      ADD_FAILURE() << "no type error";
    } catch (const JsonTypeError& e) {
      // Only JsonTypeError is caught. Any other exception leaves the loop and fails the test, so a
      // reader that fails for a different reason does not pass.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The legacy reader does not take a protocol_config apart, so it cannot fail on one.
  EXPECT_NO_THROW(VpnServer::fromJson(Json::parse(R"({"protocol_config": 5})")));
  // Null strict members count as absent.
  EXPECT_NO_THROW(VpnServer::fromJson(Json::parse(R"({"is_full": null, "ip": null, "protocols": null})")));
}

// A malformed endpoint gives no value at all; nothing is repaired or thrown. A host with a leading
// space is refused, not trimmed, and a port must be a whole number from 1 to 65535 or a text of
// exactly such a number. So 443.0 fails although its value is whole, and 18446744073709551615 must
// be refused without being narrowed into range.
TEST(VpnServerRecord, RelayEndpointAcceptsOnlyWellFormedHostsAndPorts) {
  struct Case {
    const char* value;
    std::optional<std::pair<std::string, int>> expected;
  };
  const std::vector<Case> cases = {
      {R"({"host": "relay-1.example.test", "port": 443})", std::pair<std::string, int>{"relay-1.example.test", 443}},
      {R"({"host": "[2001:db8::2]", "port": "65535"})", std::pair<std::string, int>{"[2001:db8::2]", 65535}},
      {R"({"host": "2001:db8::2", "port": 1})", std::pair<std::string, int>{"2001:db8::2", 1}},
      {R"({"host": "a b", "port": 1})", std::nullopt},
      {R"({"host": "x", "port": 65536})", std::nullopt},
      {R"({"host": "x", "port": 0})", std::nullopt},
      {R"({"host": "x", "port": -1})", std::nullopt},
      {R"({"host": "x", "port": 443.0})", std::nullopt},
      {R"({"host": "x", "port": "443.0"})", std::nullopt},
      {R"({"host": "x", "port": " 443"})", std::nullopt},
      {R"({"host": "x"})", std::nullopt},
      {R"({"host": "", "port": 1})", std::nullopt},
      {R"({"port": 1})", std::nullopt},
      {R"({"host": " x", "port": 1})", std::nullopt},  // not trimmed
      {R"({"host": "x\n", "port": 1})", std::nullopt},
      {R"({"host": "x;rm -rf /", "port": 1})", std::nullopt},
      {R"({"host": "h\u0000", "port": 1})", std::nullopt},
      {R"({"host": "ünï", "port": 1})", std::nullopt},
      {R"({"host": "x", "port": 18446744073709551615})", std::nullopt},
      {R"({"host": {"a": 1}, "port": 1})", std::nullopt},
      {R"(["x", 1])", std::nullopt},
      {R"("x:1")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto endpoint = RelayEndpoint::fromJson(Json::parse(c.value));
    // Once both sides are known to agree on having a value, testing the endpoint alone is enough
    // to dereference both of them.
    ASSERT_EQ(endpoint.has_value(), c.expected.has_value());
    if (endpoint) {
      EXPECT_EQ(endpoint->host, c.expected->first);
      EXPECT_EQ(endpoint->port, c.expected->second);
      EXPECT_EQ(RelayEndpoint::fromJson(endpoint->toJson())->host, endpoint->host);
      // Compares the serialised text, so the host must come first and the port must be written as
      // a number even when it was read from a text such as "65535".
      EXPECT_EQ(endpoint->toJson().dump(), Json({{"host", endpoint->host}, {"port", endpoint->port}}).dump());
    }
  }
}

// Case does not matter, but two letters alone are not enough: bq, CW, EU and XK give the globe.
// The last entry, "é", is two bytes long in UTF-8, so it has the length of a code without being
// one.
TEST(VpnServerRecord, FlagsFollowTheAssignedCountryCodes) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"gb", flagOf("GB")}, {"uk", flagOf("GB")}, {"DE", flagOf("DE")}, {"ax", flagOf("AX")},
      {"zw", flagOf("ZW")}, {"bq", kGlobe},       {"CW", kGlobe},       {"EU", kGlobe},
      {"XK", kGlobe},       {"", kGlobe},         {"USA", kGlobe},      {"u", kGlobe},
      {"1A", kGlobe},       {"é", kGlobe},
  };
  for (const auto& [code, flag] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(VpnServer::fromJson(Json{{"country_code", code}}).flag, flag);
  }
  // A numeric code is read as its text form and upper-cased.
  EXPECT_EQ(VpnServer::fromJson(Json{{"country_code", 12}}).countryCode, "12");
}

TEST(VpnServerRecord, ToJsonWritesEveryKeyInItsOrder) {
  const Json written = VpnServer::fromJson(fullRow()).toJson();
  std::vector<std::string> keys;
  // Iteration follows insertion order, so this collects the keys exactly as toJson wrote them, and
  // the comparison below fails on a moved key as well as on a missing one.
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "id", "name", "city", "ip", "country", "country_code", "flag", "latency", "config_url", "is_active", "load",
      "capacity", "load_percentage", "is_full", "protocol", "tcp_port", "udp_port", "port", "vpn_username",
      "vpn_password", "use_file", "connected_devices", "order", "protocols", "vpn_protocol_type",
      "v2ray_sub_protocol", "v2ray_uuid", "v2ray_port", "v2ray_network", "v2ray_security", "v2ray_path",
      "v2ray_host", "v2ray_public_key", "v2ray_short_id", "relay", "relay_backups", "relay_direct_fallback",
      "provider", "provider_server_id", "provider_payload", "flag_url", "is_imported", "adaptive_backups",
      "adaptive_policy", "oc_server_url", "oc_auth_group", "oc_servercert", "oc_username", "oc_password"};
  EXPECT_EQ(keys, expected);
  // The city is written as null because a reader lets a city win over the country. Writing any
  // text here would overwrite the country when the record is read back.
  EXPECT_TRUE(written["city"].is_null());
  EXPECT_EQ(written["relay"], Json::parse(R"({"host": "127.0.0.9", "port": 9443})"));
  EXPECT_EQ(written["relay_backups"], Json::parse(R"([{"host": "[::1]", "port": 9444}])"));
  // The row gave tcp_port as the number 443; the record holds it as text and writes it as text.
  EXPECT_TRUE(written["tcp_port"].is_string());
  EXPECT_TRUE(written["load"].is_number_float());

  const Json empty = VpnServer{}.toJson();
  // An absent field is written as null instead of being left out, so even a default-made record
  // has the full set of keys. The lookups below depend on that, as indexing a const object needs
  // the key to exist.
  EXPECT_EQ(empty.size(), expected.size());
  for (const char* key : {"protocols", "v2ray_uuid", "relay", "provider_payload", "oc_password", "flag_url"}) {
    EXPECT_TRUE(empty[key].is_null()) << key;
  }
  // The exceptions to null: an empty backup list is written as [] and an empty policy as {}.
  EXPECT_EQ(empty["relay_backups"], Json::array());
  EXPECT_EQ(empty["adaptive_policy"], Json::object());
}

// Whichever reader made the record, the legacy reader reads it back. This works for protocol rows
// too, since the written form has no city and the name therefore comes from "name".
TEST(VpnServerRecord, WrittenRecordsReadBackUnchangedExceptRealityCredentials) {
  for (Reader reader : {kLegacy, kProtocols}) {
    VpnServer original = reader(fullRow());
    original.latency = 87;  // measured latencies never survive a write
    const VpnServer again = VpnServer::fromJson(original.toJson());
    EXPECT_EQ(again.latency, 0);
    VpnServer expected = original;
    // toJson writes a latency key that the reader does not take up, so the expected record must
    // have it at 0 or the two written forms would differ by 87 against 0.
    expected.latency = 0;
    EXPECT_EQ(again.toJson(), expected.toJson());
    EXPECT_EQ(again.name, original.name);
    EXPECT_EQ(again.country, original.country);
    EXPECT_EQ(again.vpnUsername, "alice");
    EXPECT_EQ(again.ocPassword, "hunter2");
    EXPECT_EQ(again.providerPayload, original.providerPayload);
  }

  // A name different from the country survives (the written "city" is null).
  VpnServer named;
  named.name = "Frankfurt 2";
  named.country = "Germany";
  EXPECT_EQ(VpnServer::fromJson(named.toJson()).country, "Germany");

  VpnServer reality = VpnServer::fromJson(fullRow());
  // Set on the finished record, as the row itself says "tls". From here on toJson has to blank the
  // user name and password and write the uuid as null.
  reality.v2raySecurity = "reality";
  const Json written = reality.toJson();
  EXPECT_EQ(written["vpn_username"], "");
  EXPECT_EQ(written["vpn_password"], "");
  EXPECT_TRUE(written["v2ray_uuid"].is_null());
  // Searches the whole written text, so the password may not turn up under some other key either.
  EXPECT_EQ(written.dump().find("s3cret"), std::string::npos);
  const VpnServer back = VpnServer::fromJson(written);
  EXPECT_EQ(back.vpnUsername, "");
  EXPECT_EQ(back.vpnPassword, "");
  EXPECT_EQ(back.v2rayUuid, "");  // falls back to the empty user name
}

// The type is matched exactly and with its case, so "VLESS" is no V2Ray node. A OneConnect node is
// recognised by its type or by its provider, which is why an openvpn type with the provider
// "oneconnect" counts.
TEST(VpnServerRecord, DerivedProtocolFamilies) {
  struct Case {
    const char* type;
    const char* provider;
    bool v2ray;
    bool oneConnect;
  };
  for (const auto& c : std::vector<Case>{{"v2ray", "manual", true, false},
                                         {"vless", "manual", true, false},
                                         {"vmess", "manual", true, false},
                                         {"trojan", "manual", true, false},
                                         {"VLESS", "manual", false, false},
                                         {"shadowsocks", "manual", false, false},
                                         {"oneconnect", "manual", false, true},
                                         {"openvpn", "oneconnect", false, true},
                                         {"openvpn", "OneConnect", false, false}}) {
    VpnServer s;
    s.vpnProtocolType = c.type;
    s.provider = c.provider;
    EXPECT_EQ(s.isV2Ray(), c.v2ray) << c.type;
    EXPECT_EQ(s.isOneConnect(), c.oneConnect) << c.type << "/" << c.provider;
  }
}

TEST(VpnServerRecord, HostileRowsNeverCrashAndStayBounded) {
  // Deeply nested and oversized members go where they are copied unchanged,
  // and nowhere else.
  Json deep = Json::object();
  Json* cursor = &deep;
  // Each step stores an empty object under "n" and moves the cursor into it, 200 levels down. The
  // pointer stays good because every object receives just this one member and so never moves its
  // contents.
  for (int i = 0; i < 200; ++i) cursor = &((*cursor)["n"] = Json::object());
  Json row = {{"provider_payload", deep}, {"adaptive_policy", deep}, {"name", std::string(100000, 'x')}};
  Json backups = Json::array();
  // Odd positions hold a well-formed endpoint whose port is the position itself, 1 to 4999; even
  // ones hold a bare number. Of the 5000 elements the 2500 odd ones must remain.
  for (int i = 0; i < 5000; ++i) backups.push_back(i % 2 ? Json{{"host", "h" + std::to_string(i)}, {"port", i}} : Json(i));
  row["relay_backups"] = backups;
  row["protocols"] = Json::array();
  row["id"] = Json::parse("1e308");
  // The texts sit on the edge of the 64-bit range: this one is the lowest value that fits, while
  // the order below is one above the highest and so falls back to 0.
  row["connected_devices"] = "-9223372036854775808";
  row["capacity"] = "-1";
  row["order"] = "9223372036854775808";
  const VpnServer s = VpnServer::fromJson(row);
  EXPECT_EQ(s.providerPayload, deep);
  EXPECT_EQ(s.relayBackups.size(), 2500u);
  EXPECT_EQ(s.protocols, std::vector<std::string>{});
  EXPECT_EQ(s.id, "1e+308");
  EXPECT_EQ(s.loadPercentage, 0.0);  // capacity below 1
  EXPECT_EQ(s.connectedDevices, INT64_MIN);
  // Not full, because the lowest 64-bit number of devices is still below the capacity of -1.
  EXPECT_FALSE(s.isFull);
  EXPECT_EQ(s.order, 0);  // beyond 64 bits counts as absent
  EXPECT_EQ(s.name.size(), 100000u);

  // Text forms of odd ids and codes.
  EXPECT_EQ(VpnServer::fromJson(Json{{"id", 1.5}}).id, "1.5");
  EXPECT_EQ(VpnServer::fromJson(Json{{"id", true}}).id, "true");
  // A list used as an id takes a readable text form in which inner texts carry no quotes, unlike
  // JSON.
  EXPECT_EQ(VpnServer::fromJson(Json{{"id", Json::array({1, "a"})}}).id, "[1, a]");
  EXPECT_EQ(VpnServer::fromJson(Json::parse(R"({"id": 5.0})")).id, "5.0");
}

// The catalogue failure report quotes the answer's media type; a hostile
// Content-Type of tens of thousands of characters is read without a
// backtracking pattern (which ran out of stack) and left out of the evidence.
TEST(ServerLoadDiagnostic, AHugeContentTypeIsReadSafelyAndLeftOut) {
  namespace http = selvane::platform::http;
  http::HttpResponse answer;
  answer.statusCode = 200;
  answer.body = "<html>";
  // Only a media type with both halves present, no space inside and a moderate length is quoted.
  // The first case shows that a parameter such as the charset does not prevent it.
  const struct {
    std::string type;
    bool quoted;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"application/" + std::string(40000, 'x'), false},
      {std::string(40000, 'a') + "/json", false},
      {"text/ html", false},
      {"/json", false},
  };
  for (const auto& c : cases) {
    // Replaces the whole header set, so one answer object serves every case without keeping the
    // previous type.
    answer.headers = http::HttpHeaders{{"Content-Type", c.type}};
    const auto d = selvane::app::ServerLoadDiagnostic::capture(
        std::make_exception_ptr(JsonTypeError("String", "List<dynamic>")), 1, 5, "/api/v1/list", answer, "parse");
    // The evidence is cut to 200 characters in the failure message, since a failing case could
    // otherwise print 40000 of them.
    EXPECT_EQ(d.evidence.find("content-type=") != std::string::npos, c.quoted) << d.evidence.substr(0, 200);
  }
}

namespace {

// The documented meaning of a connection answer: its members laid over the
// record's JSON form, read back.
VpnServer overlaid(const VpnServer& node, const Json& answer) {
  // Starting from toJson has an effect on REALITY nodes: their credentials are already blank in
  // the row, so an answer that brings none leaves the record without them, and
  // withConnectionMaterial must do the same. The answer has to be an object, since its keys become
  // keys of the row.
  Json row = node.toJson();
  for (const auto& [key, value] : answer.items()) row[key] = value;
  return VpnServer::fromJson(row);
}

void expectSameRecord(const VpnServer& got, const VpnServer& want) {
  EXPECT_EQ(got.toJson(), want.toJson());
  // toJson leaves a REALITY node's credentials out: compare them apart.
  EXPECT_EQ(got.vpnUsername, want.vpnUsername);
  EXPECT_EQ(got.vpnPassword, want.vpnPassword);
  EXPECT_EQ(got.v2rayUuid, want.v2rayUuid);
}

}  // namespace

// A REALITY answer reaches the record member by member, with the reader's
// rules, and gives what laying it over the record's JSON form gives.
TEST(VpnServerRecord, AConnectionAnswerIsTakenAsAReaderTakesItsMembers) {
  VpnServer reality = VpnServer::fromJson(fullRow());
  reality.v2raySecurity = "reality";
  VpnServer trojan = VpnServer::fromJson(fullRow());
  trojan.vpnProtocolType = "trojan";
  // With the sub-protocol cleared, the type decides where the credential comes from. Given an
  // answer with a null uuid and the user name "carol", this node takes its password "s3cret" as
  // the credential, while the vless nodes take "carol".
  trojan.v2raySubProtocol.reset();
  const std::vector<std::pair<const char*, VpnServer>> nodes = {
      {"legacy row", VpnServer::fromJson(fullRow())},
      {"protocol row", VpnServer::fromJsonWithProtocols(fullRow())},
      {"reality", reality},
      {"trojan", trojan},
      {"empty record", VpnServer{}}};
  // A member set to null is different from one left out: null clears the node's value and lets the
  // fallbacks apply, while a missing member leaves the node's value in place. The later answers
  // cover values the reader drops or converts, such as a backup with a bad host, a policy that is
  // a number and ports given as text.
  const std::vector<Json> answers = {
      Json::object(),
      Json{{"v2ray_uuid", "6f1c1b84-0000-4000-8000-0000000000aa"}},
      Json{{"v2ray_uuid", nullptr}, {"vpn_username", "carol"}},
      Json{{"vpn_protocol_type", "trojan"}, {"v2ray_sub_protocol", nullptr}, {"vpn_password", "pw"}},
      Json{{"vpn_protocol_type", "vmess"}},
      Json::parse(R"({"node_id": "51", "ip": "127.0.0.51", "port": 443, "vpn_protocol_type": "vless",
        "v2ray_sub_protocol": "vless", "v2ray_uuid": "u-51", "vpn_username": "u-51", "vpn_password": "",
        "v2ray_network": "tcp", "v2ray_security": "reality", "v2ray_public_key": "k", "v2ray_short_id": "6b",
        "v2ray_host": "www.selvane.test", "v2ray_port": 443, "relay": null, "relay_backups": [],
        "relay_direct_fallback": false})"),
      Json{{"relay", {{"host", "127.0.0.8"}, {"port", 8443}}}, {"relay_direct_fallback", true}},
      Json{{"relay_backups", Json::array({Json{{"host", "bad host"}, {"port", 1}}, Json{{"host", "a.test"}, {"port", "7"}}})}},
      Json{{"protocol_config", {{"adaptive_backups", {{"tuic", {{"port", 1}}}}}}}, {"adaptive_policy", 3}},
      Json{{"adaptive_backups", nullptr}, {"ip", nullptr}, {"port", "9000"}, {"tcp_port", 443}, {"oc_password", nullptr},
           {"use_file", "1"}, {"config_url", "https://example.test/new.ovpn"}, {"protocol", "udp"}}};
  // Each of the five nodes meets each of the ten answers, because the result depends on both: the
  // same answer fills a credential differently depending on the type the node already has.
  for (const auto& [name, node] : nodes) {
    for (const Json& answer : answers) {
      SCOPED_TRACE(std::string(name) + " " + answer.dump());
      expectSameRecord(node.withConnectionMaterial(answer), overlaid(node, answer));
    }
  }

  // What is not connection material stays the record's own, measured latency too.
  VpnServer measured = VpnServer::fromJson(fullRow());
  // Kept out of the table above, since the reference path goes through JSON and would reset the
  // latency to 0.
  measured.latency = 87;
  const VpnServer taken = measured.withConnectionMaterial(Json{{"name", "Elsewhere"}, {"load", 0.9}, {"ip", "127.0.0.7"}});
  EXPECT_EQ(taken.name, measured.name);
  EXPECT_EQ(taken.load, measured.load);
  EXPECT_EQ(taken.latency, 87);
  EXPECT_EQ(taken.ip, "127.0.0.7");

  // A strictly typed member of another type, or an answer that is not an object, fails.
  EXPECT_THROW(measured.withConnectionMaterial(Json{{"ip", 5}}), JsonTypeError);
  EXPECT_THROW(measured.withConnectionMaterial(Json::array()), JsonTypeError);
}

// Every other node takes only the relay route, and a member the answer
// lacks clears its field.
TEST(VpnServerRecord, ARelayRouteAnswerReplacesTheWholeRoute) {
  const VpnServer node = VpnServer::fromJson(fullRow());
  // The node must start with a relay and with backups, or the cases that expect them to be cleared
  // would prove nothing.
  ASSERT_TRUE(node.relay);
  ASSERT_FALSE(node.relayBackups.empty());
  const Json kRoute = Json{{"relay", {{"host", "127.0.0.8"}, {"port", 8443}}},
                           {"relay_backups", Json::array({Json{{"host", "a.test"}, {"port", "7"}}})},
                           {"relay_direct_fallback", "true"}};
  // Besides an empty and a complete route, the list has a relay port out of range, backups that
  // are not a list, and answers that are no object at all. None of these throws: the affected
  // parts of the route simply end up empty, unlike in withConnectionMaterial, which fails on a
  // non-object.
  for (const Json& answer : {Json::object(), kRoute, Json{{"relay", {{"host", "x.test"}, {"port", 70000}}}},
                             Json{{"relay_backups", 5}, {"ip", "127.0.0.7"}}, Json("not an object"), Json()}) {
    SCOPED_TRACE(answer.dump());
    Json row = node.toJson();
    for (const char* key : {"relay", "relay_backups", "relay_direct_fallback"}) {
      // A missing member becomes an explicit null, so the old value is overwritten and not kept.
      // Testing for an object first keeps the lookup away from a text or null answer.
      row[key] = answer.is_object() && answer.contains(key) ? answer[key] : Json(nullptr);
    }
    expectSameRecord(node.withRelayRoute(answer), VpnServer::fromJson(row));
    EXPECT_EQ(node.withRelayRoute(answer).ip, node.ip) << "nothing but the route changes";
  }
  const VpnServer routed = node.withRelayRoute(kRoute);
  EXPECT_EQ(routed.relay->host, "127.0.0.8");
  ASSERT_EQ(routed.relayBackups.size(), 1u);
  // The route gave the lower-case text "true", which this flag accepts; "TRUE" and the number 2 do
  // not switch it on.
  EXPECT_TRUE(routed.relayDirectFallback);
}

// A record's optional texts: absent and empty stay apart through copies,
// moves and comparisons, as with std::optional<std::string>.
TEST(VpnServerRecord, OptionalTextsKeepAbsentAndEmptyApart) {
  using selvane::app::OptionalText;
  // The last value is 302 characters long and has a zero byte before its final letter, so a text
  // whose length were found by searching for the terminator would come back cut short.
  const std::vector<std::optional<std::string>> values = {std::nullopt, std::string(), std::string("tls"),
                                                          std::string(300, 'k') + std::string("\0z", 2)};
  for (const auto& a : values) {
    const OptionalText text(a);
    OptionalText copy = text;
    // Moves from the copy, not from the text itself, so the checks that follow can ask the same of
    // the untouched original and of the moved-to object.
    OptionalText moved = std::move(copy);
    for (const OptionalText* t : {&text, static_cast<const OptionalText*>(&moved)}) {
      EXPECT_EQ(t->has_value(), a.has_value());
      EXPECT_EQ(static_cast<std::optional<std::string>>(*t), a);
      EXPECT_EQ(t->value_or("none"), a.value_or("none"));
    }
    // Compares each value with each, which includes absent against empty: those two must be
    // unequal in both directions.
    for (const auto& b : values) EXPECT_EQ(text == OptionalText(b), a == b) << a.value_or("-") << b.value_or("-");
    EXPECT_EQ(text == "", a == std::string());
    moved = text;
    OptionalText& same = moved;
    // Assigns the object to itself through a second name. An assignment that released the old text
    // before copying the new one would lose it here.
    moved = same;
    EXPECT_TRUE(moved == a);
    moved.reset();
    EXPECT_TRUE(moved == std::nullopt);
    EXPECT_EQ(text.has_value(), a.has_value()) << "a copy is its own";
  }
  // A record's empty credential reads back as present and empty.
  VpnServer s = VpnServer::fromJson(Json{{"v2ray_uuid", ""}, {"vpn_username", ""}});
  // The empty uuid falls through to the user name, which is empty as well but present, so the
  // credential is present too. Being written as "" and not as null, it is still present after the
  // next read.
  EXPECT_TRUE(s.v2rayUuid.has_value());
  EXPECT_EQ(VpnServer::fromJson(s.toJson()).v2rayUuid, "");
  EXPECT_FALSE(VpnServer::fromJson(Json{{"v2ray_network", nullptr}}).v2rayNetwork);
}
