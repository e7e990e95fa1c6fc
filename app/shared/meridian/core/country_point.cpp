#include "app/shared/meridian/core/country_point.h"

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
  // Every node looks its country up on every rebuild, so two letters index a
  // table of all 26 × 26 codes directly.
  static const std::array<const CountryPoint*, 26 * 26> byCode = [] {
    std::array<const CountryPoint*, 26 * 26> table{};
    for (const CountryRow& row : kCountryPoints) {
      table[static_cast<std::size_t>((row.code[0] - 'A') * 26 + (row.code[1] - 'A'))] = &row.point;
    }
    return table;
  }();
  return byCode[static_cast<std::size_t>((upperCode[0] - 'A') * 26 + (upperCode[1] - 'A'))];
}

}  // namespace selvane::app::meridian
