#include "platform/json/json_read.h"

#include <gtest/gtest.h>

namespace selvane::platform::json {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(JsonTextForm, WritesEveryValueAsTheBackendClientsDo) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"7", "7"},           {"7.0", "7.0"},       {"-7", "-7"},           {"100.0", "100.0"},
      {"0.1", "0.1"},       {"2.5", "2.5"},       {"-0.5", "-0.5"},       {"1e21", "1e+21"},
      {"1e20", "100000000000000000000.0"},        {"1.5e-7", "1.5e-7"},   {"0.000001", "0.000001"},
      {"123456.789", "123456.789"},               {"true", "true"},       {"null", "null"},
      {"\"x y\"", "x y"},   {"[1, \"a\", 2.5]", "[1, a, 2.5]"},           {"{\"a\": 1, \"b\": [true]}", "{a: 1, b: [true]}"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(textForm(parse(json)), text) << json;
}

TEST(JsonLenientReads, ParseToIntTakesIntegersAndDecimalTextsOnly) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"443", 443},          {"\"443\"", 443},        {"\"-5\"", -5},        {"443.0", std::nullopt},
      {"\"4x\"", std::nullopt}, {"\" 5\"", std::nullopt}, {"\"\"", std::nullopt}, {"true", std::nullopt},
      {"[1]", std::nullopt},  {"null", std::nullopt},  {"\"99999999999999999999\"", std::nullopt},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(parseToInt(parse(json)), expected) << json;
}

TEST(JsonLenientReads, TrueOrOneAndTextsTreatAbsenceAlike) {
  const Json row = parse(R"({"a": true, "b": 1, "c": "true", "d": 1.0, "e": 0, "n": null, "t": 7, "r": 7.0})");
  EXPECT_TRUE(isTrueOrOne(row, "a"));
  EXPECT_TRUE(isTrueOrOne(row, "b"));
  EXPECT_FALSE(isTrueOrOne(row, "c"));
  EXPECT_FALSE(isTrueOrOne(row, "d"));
  EXPECT_FALSE(isTrueOrOne(row, "e"));
  EXPECT_FALSE(isTrueOrOne(row, "missing"));
  EXPECT_EQ(asText(row, "t"), "7");
  EXPECT_EQ(asText(row, "r"), "7.0");
  EXPECT_EQ(asText(row, "n"), std::nullopt);
  EXPECT_EQ(asText(row, "missing"), std::nullopt);
  EXPECT_TRUE(isAbsent(row, "n"));
  EXPECT_FALSE(isAbsent(row, "e"));
  EXPECT_EQ(member(parse("[1]"), "a"), nullptr);
}

TEST(JsonStrictReads, WrongTypesFailWithTheQuotedTypeError) {
  const Json row = parse(R"({"is_full": 1, "load": "5", "ip": [1], "protocols": ["a", 2], "cfg": "x", "ok": false})");
  struct Case {
    std::function<void()> read;
    const char* text;
  };
  const std::vector<Case> cases = {
      {[&] { strictBool(row, "is_full"); }, "type 'int' is not a subtype of type 'bool?'"},
      {[&] { strictNumber(row, "load"); }, "type 'String' is not a subtype of type 'num?'"},
      {[&] { strictString(row, "ip"); }, "type 'List<dynamic>' is not a subtype of type 'String?'"},
      {[&] { strictStringList(row, "protocols"); }, "type 'int' is not a subtype of type 'String'"},
      {[&] { strictObject(row, "cfg"); }, "type 'String' is not a subtype of type 'Map<String, dynamic>?'"},
      {[&] { requireString(row, "missing"); }, "type 'Null' is not a subtype of type 'String'"},
      {[&] { requireInt(row, "ok"); }, "type 'bool' is not a subtype of type 'int'"},
      {[&] { expectObject(parse("[]")); }, "type 'List<dynamic>' is not a subtype of type 'Map<String, dynamic>'"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "no type error for " << c.text;
    } catch (const JsonTypeError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(JsonStrictReads, RightTypesAndAbsenceRead) {
  const Json row = parse(R"({"is_full": false, "load": 3, "ip": "127.0.0.1", "protocols": ["a"], "n": null})");
  EXPECT_EQ(strictBool(row, "is_full"), false);
  EXPECT_EQ(strictNumber(row, "load"), 3.0);
  EXPECT_EQ(strictString(row, "ip"), "127.0.0.1");
  EXPECT_EQ(strictStringList(row, "protocols"), std::vector<std::string>{"a"});
  EXPECT_EQ(strictBool(row, "n"), std::nullopt);
  EXPECT_EQ(strictString(row, "missing"), std::nullopt);
}

TEST(JsonDecode, KeepsIntegersApartFromRealsAndReportsBadTextAsFormatErrors) {
  const Json value = decode(R"({"a": 120, "b": 120.0})");
  EXPECT_TRUE(value["a"].is_number_integer());
  EXPECT_TRUE(value["b"].is_number_float());
  EXPECT_EQ(value.dump(), R"({"a":120,"b":120.0})");
  for (const char* bad : {"", "{", "<html>", "{\"a\": 1,}", "\"\xff\""}) {
    try {
      decode(bad);
      ADD_FAILURE() << "decoded " << bad;
    } catch (const JsonFormatError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("FormatException: ", 0), 0u) << e.what();
    }
  }
}


std::string nested(std::size_t depth, const std::string& tail = "") {
  return std::string(depth, '[') + std::string(depth, ']') + tail;
}

// Hostile texts a backend, a public-IP service or a damaged file can send:
// each is a format error, never a crash or another exception type.
TEST(JsonDecode, RefusesDeepNestingAndOutOfRangeNumbersAsFormatErrors) {
  const std::string deep = "{\"a\":" + std::string(60000, '[') + "1" + std::string(60000, ']') + ",\"b\":1}";
  const std::string cases[] = {
      deep,
      nested(kMaxDepth + 1),
      "{\"k\":" + std::string(kMaxDepth, '{') ,
      "1e999999",
      "[-1e400]",
      "{\"now\": 1e999999}",
  };
  for (const auto& text : cases) {
    for (int plain = 0; plain < 2; ++plain) {
      try {
        if (plain) {
          decodePlain(text);
        } else {
          decode(text);
        }
        ADD_FAILURE() << "decoded " << text.substr(0, 40);
      } catch (const JsonFormatError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("FormatException: ", 0), 0u) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "escaped as another type: " << e.what();
      }
    }
  }
}

TEST(JsonDecode, TakesNestingUpToTheLimitAndIgnoresBracketsInStrings) {
  EXPECT_EQ(decode(nested(kMaxDepth)).size(), 1u);
  const std::string brackets = "[\"" + std::string(1000, '[') + "\\\"{\"]";
  EXPECT_EQ(decode(brackets)[0].get<std::string>().size(), 1002u);
  EXPECT_EQ(decodePlain(R"({"a":[1,{"b":2}]})")["a"][1]["b"], 2);
}

}  // namespace
}  // namespace selvane::platform::json
