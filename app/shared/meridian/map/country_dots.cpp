/*
 * Resolves a dot index to a position or a localized country name through the dot's code and the
 * country table. Both lookups check the index before reading the code array and return an empty
 * result for a code the table lacks.
 */
#include "app/shared/meridian/map/country_dots.h"

#include "app/shared/meridian/core/country_point.h"

namespace selvane::app::meridian {

std::optional<CountryDotPosition> countryDotPosition(std::size_t index) {
  if (index >= kCountryDotCount) return std::nullopt;
  // This dot takes its place from constants, not from the table.
  if (index == kUncodedCountryDot) return CountryDotPosition{kUncodedCountryDotLat, kUncodedCountryDotLon};
  const CountryPoint* point = findCountryPoint(kCountryDotCodes[index]);
  if (!point) return std::nullopt;
  return CountryDotPosition{point->lat, point->lon};
}

std::string_view countryDotName(int index, std::string_view languageCode) {
  // The negative test must come before the cast to size_t below, which would turn -1 into a huge
  // index.
  if (index < 0 || index >= static_cast<int>(kCountryDotCount)) return {};
  const CountryPoint* point = findCountryPoint(kCountryDotCodes[static_cast<std::size_t>(index)]);
  return point ? point->name(languageCode) : std::string_view();
}

}  // namespace selvane::app::meridian
