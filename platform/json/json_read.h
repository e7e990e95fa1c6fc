#pragma once

// Typed reads of backend JSON. The backend's answers are read in two ways:
// strictly, where a member of the wrong type is a type error that fails the
// whole record, and leniently, where a wrong value counts as absent and the
// reader falls back to a default. "Absent" always means a missing key or null.
//
// Type errors read "type 'int' is not a subtype of type 'bool?'": the names are
// the ones the load diagnostics quote back to the user (see typeName).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::platform::json {

using Json = nlohmann::ordered_json;

// A value of one type where another was required.
class JsonTypeError : public std::runtime_error {
 public:
  JsonTypeError(std::string actualType, std::string expectedType);
  const std::string& actualType() const { return actual_; }
  const std::string& expectedType() const { return expected_; }

 private:
  std::string actual_;
  std::string expected_;
};

// Text that is not JSON (or not the JSON shape a reader needs).
// Its text form starts with "FormatException: ".
class JsonFormatError : public std::runtime_error {
 public:
  explicit JsonFormatError(const std::string& message);
  // The message without the "FormatException: " prefix.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Names of the JSON value types as the type errors spell them:
// "Null", "bool", "int", "double", "String", "List<dynamic>", "Map<String, dynamic>".
std::string typeName(const Json& value);

// Expected-type names used by the strict reads ("?" marks an optional value).
inline constexpr std::string_view kStringType = "String";
inline constexpr std::string_view kBoolType = "bool";
inline constexpr std::string_view kIntType = "int";
inline constexpr std::string_view kNumType = "num";
inline constexpr std::string_view kListType = "List<dynamic>";
inline constexpr std::string_view kMapType = "Map<String, dynamic>";

// The deepest nesting of lists and maps any JSON read from outside may have.
// Deeper text is refused before a value is built, so nothing that walks or
// copies a decoded value recursively can run out of stack.
inline constexpr std::size_t kMaxDepth = 256;

// Fails with JsonFormatError when the text nests lists and maps deeper than
// `limit`. Strings are skipped, so brackets inside them do not count.
void checkDepth(std::string_view text, std::size_t limit = kMaxDepth);

// Decodes JSON text within kMaxDepth; fails with JsonFormatError (never with a
// parser exception), a number outside the double range included.
Json decode(std::string_view text);
// The same for readers that keep keys sorted (the tunnel wire, the stores).
nlohmann::json decodePlain(std::string_view text);

// For readers that take the parser's events (nlohmann's SAX interface) instead
// of a tree: `handler` gets every event of `text`, and the text fails as
// decode fails it (the same messages and positions). The handler keeps its
// own count of open lists and maps and calls failTooDeep past kMaxDepth.
template <class Handler>
void decodeEvents(std::string_view text, Handler& handler);
// Fails as decode fails a text nested deeper than kMaxDepth.
[[noreturn]] void failTooDeep(std::string_view text);
// Inside a catch block of the parser's exception: fails as decode does.
[[noreturn]] void failParse(std::string_view text);

template <class Handler>
void decodeEvents(std::string_view text, Handler& handler) {
  try {
    Json::sax_parse(text.begin(), text.end(), &handler);
  } catch (const nlohmann::json::exception&) {
    failParse(text);
  }
}

// The member `key` of `object`; nullptr when `object` is not an object, the
// key is missing or its value is null.
const Json* member(const Json& object, std::string_view key);
inline bool isAbsent(const Json& object, std::string_view key) { return member(object, key) == nullptr; }

// ---- strict reads: absent gives nothing; any other type is a JsonTypeError ----

std::optional<std::string> strictString(const Json& object, std::string_view key);
std::optional<bool> strictBool(const Json& object, std::string_view key);
// Any number, integer or real, as a real.
std::optional<double> strictNumber(const Json& object, std::string_view key);
std::optional<std::int64_t> strictInt(const Json& object, std::string_view key);
std::optional<Json> strictObject(const Json& object, std::string_view key);
std::optional<Json> strictList(const Json& object, std::string_view key);
// A list whose items are all texts (an item of another type fails as a String).
std::optional<std::vector<std::string>> strictStringList(const Json& object, std::string_view key);

// ---- required reads: absent fails too (as "type 'Null' is not a subtype ...") ----

std::string requireString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::int64_t requireInt(const Json& object, std::string_view key);
Json requireObject(const Json& object, std::string_view key);
Json requireList(const Json& object, std::string_view key);
// `value` itself must be an object (a top-level answer body, a list item).
const Json& expectObject(const Json& value);
const Json& expectList(const Json& value);

// ---- lenient reads ----

// The text form of any value: a text unchanged, 7 as "7", 7.0 as "7.0",
// true as "true", null as "null", lists and maps as "[a, 1]" and "{k: v}".
std::string textForm(const Json& value);

// The member as text (its text form); nothing when absent.
std::optional<std::string> asText(const Json& object, std::string_view key);
// As asText, but nothing for an empty text too.
std::optional<std::string> nonEmptyText(const Json& object, std::string_view key);

// An integer unchanged; a text holding a decimal integer parsed; anything else
// (a real, a boolean, a list, absent) gives nothing, so 100.0 counts as absent.
std::optional<std::int64_t> parseToInt(const Json& value);
std::optional<std::int64_t> parseToInt(const Json& object, std::string_view key);
// The text rule of parseToInt alone: a decimal integer with an optional sign.
std::optional<std::int64_t> parseIntText(std::string_view text);

// True only for the boolean true or the integer 1 (the text "true" is false).
bool isTrueOrOne(const Json& value);
bool isTrueOrOne(const Json& object, std::string_view key);

// The text form of a real as the backend's clients write it: "7.0", "0.1",
// "1e+21", "1.5e-7", "NaN", "Infinity".
std::string realText(double value);

}  // namespace selvane::platform::json
