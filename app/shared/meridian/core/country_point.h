#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace selvane::app::meridian {

// The languages every country row names itself in, in the order CountryPoint::names keeps them.
inline constexpr std::array<std::string_view, 7> kCountryNameLanguages{"en", "zh", "es", "fr", "de", "pt", "it"};

// Where a country sits on the map (its label point), what it is called and which region it belongs to.
struct CountryPoint {
  double lat;
  double lon;
  std::array<std::string_view, 7> names;  // by kCountryNameLanguages
  std::string_view region;                // "apac", "mea", "na", "oc", "eu", "sa" or "other"

  // The name in that language, else the English name, else "".
  std::string_view name(std::string_view languageCode) const;
};

struct CountryRow {
  std::string_view code;  // ISO 3166-1 alpha-2, upper case
  CountryPoint point;
};

inline constexpr std::size_t kCountryCount = 237;

// The built-in country table, in ascending code order.
extern const std::array<CountryRow, kCountryCount> kCountryPoints;

// The row under an upper-case two-letter code. A backend's code is only a key:
// anything else (lower case, other lengths, non-ASCII) finds nothing.
const CountryPoint* findCountryPoint(std::string_view upperCode);

}  // namespace selvane::app::meridian
