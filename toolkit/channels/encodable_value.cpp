/*
 * Gives channel values one total order and builds equality, map lookup and debug text on top of
 * it. Both EncodableValueLess and operator== go through compareValues, which compares kinds first
 * and then calls the scalar, sequence or map comparison, recursing for nested lists and maps. The
 * get functions search an EncodableMap with that same order, so two values that compare as 0 are
 * the same key. Their overloads on a value first read it as a map and give an absent result when
 * it is none. Nothing here keeps state between calls.
 */
#include "toolkit/channels/encodable_value.h"

#include <compare>
#include <cstdio>

namespace selvane::channels {
namespace {

// Turns an ordering into the -1, 0 or 1 that the compare functions here share.
int sign(std::strong_ordering order) {
  if (order < 0) return -1;
  if (order > 0) return 1;
  return 0;
}

// Declared ahead because lists and maps hold values themselves, so the comparisons below recurse
// into this one.
int compareValues(const EncodableValue& a, const EncodableValue& b);

template <class T>
int compareScalars(const T& a, const T& b) {
  // A plain < would answer false both ways for NaN against any number, making NaN equal to
  // everything and breaking the map's order. strong_order ranks NaN too, and puts -0.0 before 0.0.
  if constexpr (std::is_floating_point_v<T>) {
    return sign(std::strong_order(a, b));
  } else {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
}

template <class T>
int compareSequences(const std::vector<T>& a, const std::vector<T>& b) {
  // Length decides before content, so [9] sorts before [1, 2]. It also means one index is valid
  // for both vectors in the loop.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int c = 0;
    if constexpr (std::is_same_v<T, EncodableValue>) {
      c = compareValues(a[i], b[i]);
    } else {
      c = compareScalars(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  return 0;
}

int compareMaps(const EncodableMap& a, const EncodableMap& b) {
  // The size check lets the loop below test one iterator and still advance both in step.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Both are sorted by the same order, so entry-by-entry comparison is total.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (int c = compareValues(ia->first, ib->first); c != 0) return c;
    if (int c = compareValues(ia->second, ib->second); c != 0) return c;
  }
  return 0;
}

int compareValues(const EncodableValue& a, const EncodableValue& b) {
  // The kind's position in EncodableVariant ranks first, so an int32 5 and an int64 5 are
  // different keys, and an int32 9 sorts before an int64 1. Reordering the variant's alternatives
  // therefore changes the order of maps.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  return std::visit(
      [&b](const auto& left) -> int {
        using T = std::decay_t<decltype(left)>;
        // Not null here: the index check above has shown that b holds the same alternative as a.
        const T& right = *std::get_if<T>(&b.variant());
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return compareMaps(left, right);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Compares bytes, with no regard to locale or case, so "B" sorts before "a".
          int c = left.compare(right);
          return c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else if constexpr (requires { left.size(); }) {
          return compareSequences(left, right);
        } else {
          return compareScalars(left, right);
        }
      },
      a.variant());
}

void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so a"b comes out as "a\"b". Other
    // characters, line breaks included, go through as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Appends to one shared string while recursing through lists and maps, so nesting builds no
// intermediate strings. Map entries come out in key order, not in the order they were inserted.
void appendDebug(std::string& out, const EncodableValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          char buffer[32];
          // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
          // 0.10000000000000001. The longest such text, with sign and exponent, fits the buffer.
          std::snprintf(buffer, sizeof buffer, "%.17g", v);
          out += buffer;
        } else if constexpr (std::is_integral_v<T>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out += '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out += ", ";
            first = false;
            appendDebug(out, key);
            out += ": ";
            appendDebug(out, item);
          }
          out += '}';
        } else {
          out += '[';
          bool first = true;
          for (const auto& item : v) {
            if (!first) out += ", ";
            first = false;
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, EncodableValue>) {
              appendDebug(out, item);
            } else if constexpr (std::is_floating_point_v<std::decay_t<decltype(item)>>) {
              char buffer[32];
              // Nine significant digits tell any two floats apart: 0.1f prints as 0.100000001.
              // Items of a double list take this shorter form as well.
              std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(item));
              out += buffer;
            } else {
              // Byte list items are promoted to int here, so a byte 65 prints as 65 and not as a
              // letter.
              out += std::to_string(item);
            }
          }
          out += ']';
        }
      },
      value.variant());
}

}  // namespace

bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  return compareValues(a, b) < 0;
}

// Exact equality, consistent with the map order: doubles compare by their IEEE
// total order, so NaN equals the same NaN and 0.0 differs from -0.0.
bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return compareValues(a, b) == 0;
}

// The width is checked, not converted from other kinds: a double or a bool gives nullopt, even a
// double that holds a whole number.
std::optional<std::int64_t> EncodableValue::asInt() const {
  if (const auto* v = getIf<std::int32_t>()) return *v;
  if (const auto* v = getIf<std::int64_t>()) return *v;
  return std::nullopt;
}

// Names are looked up by variant index, so the table must follow the order of EncodableVariant's
// alternatives. The static_assert checks the count alone; swapping two alternatives would still
// compile and give wrong names.
const char* EncodableValue::kindName() const {
  static constexpr const char* kNames[] = {"null", "bool",      "int32",       "int64",      "double",
                                           "text", "byte list", "int32 list",  "int64 list", "double list",
                                           "list", "map",       "float32 list"};
  static_assert(std::size(kNames) == std::variant_size_v<EncodableVariant>);
  return kNames[index()];
}

// The key is wrapped as a text value, so entries under keys of another kind are not found. A key
// that holds null gives a pointer to that null value, unlike a missing key, which gives nullptr.
// The pointer refers into the map and ends with the entry.
const EncodableValue* getValue(const EncodableMap& map, std::string_view key) {
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : &it->second;
}

const EncodableValue* getValue(const EncodableValue& map, std::string_view key) {
  const auto* entries = map.map();
  return entries ? getValue(*entries, key) : nullptr;
}

std::optional<std::string> getText(const EncodableMap& map, std::string_view key) {
  const auto* value = getValue(map, key);
  // Covers a missing key, a null and another kind alike, while an empty text still counts as
  // present.
  if (!value || !value->text()) return std::nullopt;
  return *value->text();
}

std::optional<std::string> getText(const EncodableValue& map, std::string_view key) {
  const auto* entries = map.map();
  return entries ? getText(*entries, key) : std::nullopt;
}

std::optional<std::int64_t> getInt(const EncodableMap& map, std::string_view key) {
  const auto* value = getValue(map, key);
  return value ? value->asInt() : std::nullopt;
}

std::optional<std::int64_t> getInt(const EncodableValue& map, std::string_view key) {
  const auto* entries = map.map();
  return entries ? getInt(*entries, key) : std::nullopt;
}

std::optional<bool> getBool(const EncodableMap& map, std::string_view key) {
  const auto* value = getValue(map, key);
  if (!value || !value->is<bool>()) return std::nullopt;
  return *value->getIf<bool>();
}

std::optional<bool> getBool(const EncodableValue& map, std::string_view key) {
  const auto* entries = map.map();
  return entries ? getBool(*entries, key) : std::nullopt;
}

std::optional<double> getDouble(const EncodableMap& map, std::string_view key) {
  const auto* value = getValue(map, key);
  // Integers are not widened: a sender that wrote the int32 3 where a double is expected reads as
  // absent here.
  if (!value || !value->is<double>()) return std::nullopt;
  return *value->getIf<double>();
}

std::optional<double> getDouble(const EncodableValue& map, std::string_view key) {
  const auto* entries = map.map();
  return entries ? getDouble(*entries, key) : std::nullopt;
}

std::string toDebugString(const EncodableValue& value) {
  std::string out;
  appendDebug(out, value);
  return out;
}

}  // namespace selvane::channels
