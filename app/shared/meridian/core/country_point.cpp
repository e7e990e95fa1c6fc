#include "app/shared/meridian/core/country_point.h"

#include <algorithm>

namespace selvane::app::meridian {

std::string_view CountryPoint::name(std::string_view languageCode) const {
  for (std::size_t i = 0; i < kCountryNameLanguages.size(); ++i) {
    if (kCountryNameLanguages[i] == languageCode && !names[i].empty()) return names[i];
  }
  return names[0];
}

const CountryPoint* findCountryPoint(std::string_view upperCode) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (upperCode.size() != 2 || !upper(upperCode[0]) || !upper(upperCode[1])) return nullptr;
  const auto it = std::lower_bound(kCountryPoints.begin(), kCountryPoints.end(), upperCode,
                                   [](const CountryRow& row, std::string_view code) { return row.code < code; });
  if (it == kCountryPoints.end() || it->code != upperCode) return nullptr;
  return &it->point;
}

}  // namespace selvane::app::meridian
