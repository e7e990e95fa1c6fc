#include "platform/json/json_read.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace selvane::platform::json {
namespace {

std::string optionalName(std::string_view name) { return std::string(name) + "?"; }

[[noreturn]] void typeFailure(const Json& actual, std::string expected) {
  throw JsonTypeError(typeName(actual), std::move(expected));
}

const Json& nullValue() {
  static const Json kNull;
  return kNull;
}

bool isInteger(const Json& value) { return value.is_number_integer(); }

std::int64_t toInt64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw JsonTypeError("int", "int (64-bit)");
    return static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

}  // namespace

JsonTypeError::JsonTypeError(std::string actualType, std::string expectedType)
    : std::runtime_error("type '" + actualType + "' is not a subtype of type '" + expectedType + "'"),
      actual_(std::move(actualType)),
      expected_(std::move(expectedType)) {}

JsonFormatError::JsonFormatError(const std::string& message)
    : std::runtime_error("FormatException: " + message), message_(message) {}

std::string typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "Null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "double";
    case Json::value_t::string:
      return "String";
    case Json::value_t::array:
      return "List<dynamic>";
    case Json::value_t::object:
      return "Map<String, dynamic>";
    case Json::value_t::binary:
      return "List<int>";
  }
  return "Object";
}

void checkDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        throw JsonFormatError("Nesting deeper than " + std::to_string(limit) + " levels (at character " +
                              std::to_string(i + 1) + ")");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

namespace {

// Thrown by the depth-limited builder; turned into checkDepth's own report.
struct TooDeep {};

// The library's own tree builder, refusing to open a list or map deeper than
// kMaxDepth: the depth is checked as the text is read, with no pass of its own.
template <typename Value>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Value> {
  using Base = nlohmann::detail::json_sax_dom_parser<Value>;

 public:
  explicit DepthLimitedBuilder(Value& root) : Base(root, true) {}

  bool start_object(std::size_t size) {
    enter();
    return Base::start_object(size);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t size) {
    enter();
    return Base::start_array(size);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  void enter() {
    if (++depth_ > kMaxDepth) throw TooDeep{};
  }
  std::size_t depth_ = 0;
};

template <typename Value>
Value decodeText(std::string_view text) {
  try {
    Value result;
    DepthLimitedBuilder<Value> builder(result);
    Value::sax_parse(text.begin(), text.end(), &builder);
    return result;
  } catch (const TooDeep&) {
    failTooDeep(text);
  } catch (const nlohmann::json::exception&) {
    failParse(text);
  }
}

}  // namespace

void failTooDeep(std::string_view text) {
  // Rare: the scan names where the limit was passed.
  checkDepth(text);
  throw JsonFormatError("Nesting deeper than " + std::to_string(kMaxDepth) + " levels");
}

void failParse(std::string_view text) {
  try {
    throw;
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own text names the byte position; keep only that part.
    std::string message = "Unexpected character";
    if (e.byte > 0) message += " (at character " + std::to_string(e.byte) + ")";
    if (text.empty()) message = "Unexpected end of input (at character 1)";
    throw JsonFormatError(message);
  } catch (const nlohmann::json::exception&) {
    // A number outside the double range ("1e999999") or a similar refusal.
    throw JsonFormatError("Number out of range");
  }
}

Json decode(std::string_view text) { return decodeText<Json>(text); }

nlohmann::json decodePlain(std::string_view text) { return decodeText<nlohmann::json>(text); }

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> strictString(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) typeFailure(*v, optionalName(kStringType));
  return v->get<std::string>();
}

std::optional<bool> strictBool(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) typeFailure(*v, optionalName(kBoolType));
  return v->get<bool>();
}

std::optional<double> strictNumber(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) typeFailure(*v, optionalName(kNumType));
  return v->get<double>();
}

std::optional<std::int64_t> strictInt(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!isInteger(*v)) typeFailure(*v, optionalName(kIntType));
  return toInt64(*v);
}

std::optional<Json> strictObject(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_object()) typeFailure(*v, optionalName(kMapType));
  return *v;
}

std::optional<Json> strictList(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) typeFailure(*v, optionalName(kListType));
  return *v;
}

std::optional<std::vector<std::string>> strictStringList(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) typeFailure(*v, optionalName(kListType));
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) typeFailure(item, std::string(kStringType));
    items.push_back(item.get<std::string>());
  }
  return items;
}

namespace {
const Json& requireMember(const Json& object, std::string_view key, std::string_view expected) {
  const Json* v = member(object, key);
  if (!v) typeFailure(nullValue(), std::string(expected));
  return *v;
}
}  // namespace

std::string requireString(const Json& object, std::string_view key) {
  const Json& v = requireMember(object, key, kStringType);
  if (!v.is_string()) typeFailure(v, std::string(kStringType));
  return v.get<std::string>();
}

bool requireBool(const Json& object, std::string_view key) {
  const Json& v = requireMember(object, key, kBoolType);
  if (!v.is_boolean()) typeFailure(v, std::string(kBoolType));
  return v.get<bool>();
}

std::int64_t requireInt(const Json& object, std::string_view key) {
  const Json& v = requireMember(object, key, kIntType);
  if (!isInteger(v)) typeFailure(v, std::string(kIntType));
  return toInt64(v);
}

Json requireObject(const Json& object, std::string_view key) {
  const Json& v = requireMember(object, key, kMapType);
  if (!v.is_object()) typeFailure(v, std::string(kMapType));
  return v;
}

Json requireList(const Json& object, std::string_view key) {
  const Json& v = requireMember(object, key, kListType);
  if (!v.is_array()) typeFailure(v, std::string(kListType));
  return v;
}

const Json& expectObject(const Json& value) {
  if (!value.is_object()) typeFailure(value, std::string(kMapType));
  return value;
}

const Json& expectList(const Json& value) {
  if (!value.is_array()) typeFailure(value, std::string(kListType));
  return value;
}

std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  std::string sign = value < 0 ? "-" : "";
  // Shortest digits that read back to the same double, with their exponent.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc()) return sign + "NaN";
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const auto ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // value = 0.digits × 10^n

  std::string out;
  if (k <= n && n <= 21) {
    out = digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    out += (n - 1 >= 0) ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return sign + out;
}

std::string textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return realText(value.get<double>());
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += textForm(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": " + textForm(v);
      }
      return out + "}";
    }
    case Json::value_t::binary:
      return "[binary]";
  }
  return "";
}

std::optional<std::string> asText(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  return textForm(*v);
}

std::optional<std::string> nonEmptyText(const Json& object, std::string_view key) {
  auto text = asText(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> parseToInt(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (!value.is_string()) return std::nullopt;
  return parseIntText(value.get_ref<const std::string&>());
}

std::optional<std::int64_t> parseIntText(std::string_view text) {
  // A decimal integer with an optional sign and nothing else.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> parseToInt(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? parseToInt(*v) : std::nullopt;
}

bool isTrueOrOne(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  return false;
}

bool isTrueOrOne(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && isTrueOrOne(*v);
}

}  // namespace selvane::platform::json
