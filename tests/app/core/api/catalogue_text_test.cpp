// The catalogue read from the parser's events (readServerListText) against
// the tree it replaces (decode, then ApiService::readServers): the same
// records, or the same failure, for every text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/api/api_service.h"
#include "app/core/api/vpn_server.h"
#include "devserver/catalogue.h"
#include "platform/json/json_read.h"

namespace selvane::app {
namespace {

namespace js = platform::json;
using Json = nlohmann::ordered_json;

// What a reader made of a text: each record's JSON form and credentials, or
// its failure's kind and text.
std::string outcomeOf(const std::vector<VpnServer>& servers) {
  std::string out;
  for (const VpnServer& s : servers) {
    // toJson leaves a REALITY node's credentials out: add them.
    out += s.toJson().dump() + " " + s.vpnUsername + " " + s.vpnPassword + " " + s.v2rayUuid.value_or("-") + "\n";
  }
  return out;
}

template <class Read>
std::string outcome(Read read) {
  try {
    return outcomeOf(read());
  } catch (const js::JsonFormatError& e) {
    return std::string("format error: ") + e.what();
  } catch (const js::JsonTypeError& e) {
    return std::string("type error: ") + e.what();
  }
}

std::string viaTree(const std::string& text, bool withProtocols) {
  return outcome([&] { return ApiService::readServers(js::decode(text), withProtocols); });
}

std::string viaEvents(const std::string& text, bool withProtocols) {
  return outcome([&] { return readServerListText(text, withProtocols); });
}

void expectSameOutcome(const std::string& text) {
  for (bool withProtocols : {false, true}) {
    SCOPED_TRACE(withProtocols ? "protocol rows" : "legacy rows");
    EXPECT_EQ(viaEvents(text, withProtocols), viaTree(text, withProtocols));
  }
}

TEST(CatalogueText, ReadsWhatTheTreeReadsForEveryShapeAndFault) {
  // n lists, one in the other.
  const auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const struct {
    const char* name;
    std::string text;
    const char* expected;  // the start of the outcome, where it matters
  } cases[] = {
      // The two list forms and what is not one.
      {"bare list", R"([{"id": 1, "name": "A"}, {"id": 2}])", "{\"id\":\"1\""},
      {"data list", R"({"success": true, "data": [{"id": 1}], "meta": {"data": 5}})", "{\"id\":\"1\""},
      {"empty list", "[]", ""},
      {"no data", R"({"servers": [{"id": 1}]})", "format error"},
      {"data not a list", R"({"data": {"id": 1}})", "format error"},
      {"data null", R"({"data": null})", "format error"},
      {"text", R"("[{}]")", "format error"},
      {"number", "42", "format error"},
      {"null", "null", "format error"},
      {"the last data counts", R"({"data": [{"id": 1}], "data": [{"id": 2}]})", "{\"id\":\"2\""},
      {"a later data that is none", R"({"data": [{"id": 1}], "data": 5})", "format error"},
      {"a later data mends a bad one", R"({"data": [{"ip": 5}], "data": [{"id": 3}]})", "{\"id\":\"3\""},
      // Rows and members of the wrong type.
      {"row not an object", R"([{"id": 1}, 7, {"ip": 5}])", "type error: type 'int'"},
      {"row a list", R"([[{"id": 1}]])", "type error: type 'List<dynamic>'"},
      {"row null", R"([null])", "type error: type 'Null'"},
      {"row a text", R"(["row"])", "type error: type 'String'"},
      {"strict text of another type", R"([{"ip": 127}])", "type error: type 'int' is not a subtype of type 'String?'"},
      {"strict bool given a text", R"([{"is_full": "true"}])", "type error: type 'String'"},
      {"strict number given a text", R"([{"load_percentage": "5"}])", "type error: type 'String'"},
      {"protocol list given a text", R"([{"protocols": "vless"}])", "type error: type 'String'"},
      {"protocol list item of another type", R"([{"protocols": ["a", {"b": 1}]}])", "type error: type 'Map"},
      {"protocol_config given a text", R"([{"supported_protocols": null, "protocol_config": "x"}])", nullptr},
      {"the first bad row counts", R"([{"ip": 1}, {"is_full": 2}])", "type error: type 'int' is not a subtype of type 'String?'"},
      // Duplicate members: the last one counts, null included.
      {"duplicate member", R"([{"ip": 5, "ip": "127.0.0.1", "name": "A", "name": null}])", "{\"id\":\"null\",\"name\":\"Unknown Node\""},
      {"duplicate nested member", R"([{"relay": {"host": "a", "port": 1}, "relay": "b", "protocol_config": {"x": 1, "y": 2, "x": 3}}])", nullptr},
      {"a text replaced by a list", R"([{"protocols": "a", "protocols": ["b"]}])", nullptr},
      // Unknown members, however nested, and members that only look like ours.
      {"unknown members", R"([{"extra": {"ip": 5, "data": [1, {"is_full": 3}]}, "id": 9, "IP": 5, "ip ": 5, "tags": [[[]]]}])", "{\"id\":\"9\""},
      // Every kind of value in the lenient members.
      {"texts from other values", R"([{"id": 1.5, "tcp_port": true, "udp_port": [1, "a"], "country_code": {"a": null}, "vpn_protocol_type": 7}])", nullptr},
      {"numbers as texts", R"([{"port": "443", "capacity": "50", "connected_devices": "25", "v2ray_port": "+8"}])", nullptr},
      {"relay forms", R"([{"relay": "h:1", "relay_backups": "x", "relay_direct_fallback": "1", "is_active": "false", "is_enabled": "0"}])", nullptr},
      {"nested members", R"([{"provider_payload": {"a": [1, {"b": null}]}, "adaptive_policy": {"x": 1.5e3}, "adaptive_backups": [1], "relay_backups": [{"host": "a", "port": "9"}, 5]}])", nullptr},
      {"derived protocol list", R"([{"vpn_protocol_type": "vless", "protocol_config": {"reality": {}, "adaptive_backups": {"tuic": {}}}}])", nullptr},
      // Numbers at and past their limits.
      {"huge numbers", R"([{"port": 99999999999999999999, "order": -9223372036854775809, "capacity": 18446744073709551615, "id": 1e308}])", nullptr},
      {"a number out of range", R"([{"load": 1e999999}])", "format error: FormatException: Number out of range"},
      {"a number out of range in a skipped member", R"({"meta": [-1e400], "data": []})", "format error"},
      // Escapes and the texts they make.
      {"unicode escapes", R"([{"name": "\u202eliveE\u202c \ud83c\uddef\ud83c\uddf5", "city": "Z\u00fcrich\n", "id": "\u0000"}])", nullptr},
      {"a lone surrogate", R"([{"name": "\ud800"}])", "format error"},
      {"raw control character", "[{\"name\": \"a\tb\"}]", "format error"},
      // Nesting: the limit and one past it, in a member and in a skipped value.
      {"nesting at the limit", "[{\"provider_payload\": {\"a\": " + nest(253) + "}}]", "{\"id\""},
      {"nesting past the limit in a member", "[{\"provider_payload\": " + nest(255) + "}]",
       "format error: FormatException: Nesting deeper than 256 levels (at character 277)"},
      {"nesting past the limit in a skipped value", "{\"meta\": " + nest(256) + ", \"data\": []}",
       "format error: FormatException: Nesting deeper than 256 levels (at character 265)"},
      // A text that is not JSON fails as such, whatever its rows hold.
      {"a bad row, then broken text", R"([{"ip": 5}, {"id": 1)", "format error"},
      {"trailing text", R"([{"id": 1}] x)", "format error"},
      {"empty text", "", "format error: FormatException: Unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameOutcome(c.text);
    if (c.expected) {
      EXPECT_EQ(viaEvents(c.text, true).rfind(c.expected, 0), 0u) << viaEvents(c.text, true);
    }
  }
}

// A text cut anywhere (an answer that ended early) fails as the tree's
// decode fails it, at the same character.
TEST(CatalogueText, EveryTruncationFailsAsTheDecodeFailsIt) {
  const std::string text = devserver::Catalogue::generate(3).protocolRows().dump();
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = text.substr(0, length);
    ASSERT_EQ(viaEvents(cut, true), viaTree(cut, true));
  }
}

// The backend's own catalogues in both forms, with every kind of node it serves.
TEST(CatalogueText, TheBackendsCataloguesReadTheSame) {
  const auto catalogue = devserver::Catalogue::generate(64);
  for (const Json& body : {catalogue.protocolRows(), catalogue.legacyRows()}) {
    const std::string text = body.dump();
    expectSameOutcome(text);
    EXPECT_EQ(readServerListText(text, true).size(), 64u);
  }
}

}  // namespace
}  // namespace selvane::app
