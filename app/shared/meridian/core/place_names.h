#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace selvane::app::meridian {

struct ZhCityName {
  std::string_view en;
  std::string_view zh;
};

inline constexpr std::size_t kZhCityNameCount = 239;

// Chinese names of the cities servers are named after, in table order. Some
// cities have two English keys for one Chinese name ("Xi'an" and "Xian").
extern const std::array<ZhCityName, kZhCityNameCount> kZhCityNames;

// A server's name as shown in that language. Only Chinese changes it: a leading
// country code or English country name becomes the Chinese country name
// ("US 1" in "us" reads "美国 1").
std::string meridianNodeName(std::string_view serverName, std::string_view countryCode,
                             std::string_view languageCode);

// A city's name as shown in that language: Chinese looks the name up exactly,
// then trimmed; anything not found stays as it is.
std::string meridianCityName(std::string_view cityName, std::string_view languageCode);

}  // namespace selvane::app::meridian
