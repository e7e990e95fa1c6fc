#pragma once

// The values that travel over channels: what the standard message codec can
// carry, as one C++ type.
//
// Maps are ordered by key (a total order over every kind of value, see
// EncodableValueLess), not by insertion: lookups stay logarithmic however many
// entries a hostile message declares, and equal maps compare equal whatever
// order their sender wrote them in. Nothing on the wire depends on key order.
//
// Integers keep the width they were made with: an int32_t travels as a 32-bit
// integer and an int64_t as a 64-bit one, so a value round-trips exactly.
// Readers should not care which width arrives; asInt() and getInt() accept both.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace selvane::channels {

class EncodableValue;

// A strict total order over values: first by kind, then by content. Doubles
// follow the IEEE total order, so NaN keys cannot upset a map.
struct EncodableValueLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableValueLess>;

using EncodableVariant = std::variant<std::monostate,             // null
                                      bool,                       //
                                      std::int32_t,               //
                                      std::int64_t,               //
                                      double,                     //
                                      std::string,                // UTF-8 text
                                      std::vector<std::uint8_t>,  // byte list
                                      std::vector<std::int32_t>,  //
                                      std::vector<std::int64_t>,  //
                                      std::vector<double>,        //
                                      EncodableList,              //
                                      EncodableMap,               //
                                      std::vector<float>>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;

  EncodableValue() = default;
  EncodableValue(std::nullptr_t) {}
  // Without these a string literal would pick bool or fail to convert.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(std::string_view text) : EncodableVariant(std::string(text)) {}

  const EncodableVariant& variant() const { return *this; }
  EncodableVariant& variant() { return *this; }

  bool isNull() const { return std::holds_alternative<std::monostate>(variant()); }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(variant());
  }
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&variant());
  }
  template <class T>
  T* getIf() {
    return std::get_if<T>(&variant());
  }

  // The text, when this value is one.
  const std::string* text() const { return getIf<std::string>(); }
  const EncodableMap* map() const { return getIf<EncodableMap>(); }
  const EncodableList* list() const { return getIf<EncodableList>(); }
  // A 32- or 64-bit integer, widened.
  std::optional<std::int64_t> asInt() const;

  // The kind's name, for error messages ("null", "text", "map" ...).
  const char* kindName() const;
};

bool operator==(const EncodableValue& a, const EncodableValue& b);

// ---- reading string-keyed maps -----------------------------------------------
// A key counts as present only when the map holds it with a value of the asked
// kind: a missing key, a null and a value of another kind all read as absent.
// The overloads on a value read it as a map; a value that is no map reads as
// absent for every key.

const EncodableValue* getValue(const EncodableMap& map, std::string_view key);
const EncodableValue* getValue(const EncodableValue& map, std::string_view key);

std::optional<std::string> getText(const EncodableMap& map, std::string_view key);
std::optional<std::string> getText(const EncodableValue& map, std::string_view key);

std::optional<std::int64_t> getInt(const EncodableMap& map, std::string_view key);
std::optional<std::int64_t> getInt(const EncodableValue& map, std::string_view key);

std::optional<bool> getBool(const EncodableMap& map, std::string_view key);
std::optional<bool> getBool(const EncodableValue& map, std::string_view key);

std::optional<double> getDouble(const EncodableMap& map, std::string_view key);
std::optional<double> getDouble(const EncodableValue& map, std::string_view key);

// A short, readable form for logs and test failures; texts are quoted.
std::string toDebugString(const EncodableValue& value);

}  // namespace selvane::channels
