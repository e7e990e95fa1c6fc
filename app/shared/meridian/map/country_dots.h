#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace selvane::app::meridian {

inline constexpr std::size_t kCountryDotCount = 174;
// The dot without a country code (Northern Cyprus) and where it lies.
inline constexpr std::size_t kUncodedCountryDot = 158;
inline constexpr double kUncodedCountryDotLat = 35.216;
inline constexpr double kUncodedCountryDotLon = 33.692;

// The country dots of the world map by index, one per country outline; each
// lies at its country's point in the country table.
inline constexpr std::array<std::string_view, kCountryDotCount> kCountryDotCodes{
    "FJ", "TZ", "CA", "US", "KZ", "UZ", "PG", "ID", "AR", "CL",  // 0–9
    "CD", "SO", "KE", "SD", "TD", "HT", "DO", "RU", "BS", "FK",  // 10–19
    "NO", "GL", "TF", "TL", "ZA", "LS", "MX", "UY", "BR", "BO",  // 20–29
    "PE", "CO", "PA", "CR", "NI", "HN", "SV", "GT", "BZ", "VE",  // 30–39
    "GY", "SR", "FR", "EC", "PR", "JM", "CU", "ZW", "BW", "NA",  // 40–49
    "SN", "ML", "MR", "BJ", "NE", "NG", "CM", "TG", "GH", "CI",  // 50–59
    "GN", "GW", "LR", "SL", "BF", "CF", "CG", "GA", "GQ", "ZM",  // 60–69
    "MW", "MZ", "SZ", "AO", "BI", "IL", "LB", "MG", "GM", "TN",  // 70–79
    "DZ", "JO", "AE", "QA", "KW", "IQ", "OM", "VU", "KH", "TH",  // 80–89
    "LA", "MM", "VN", "KP", "KR", "MN", "IN", "BD", "BT", "NP",  // 90–99
    "PK", "AF", "TJ", "KG", "TM", "IR", "SY", "AM", "SE", "BY",  // 100–109
    "UA", "PL", "AT", "HU", "MD", "RO", "LT", "LV", "EE", "DE",  // 110–119
    "BG", "GR", "TR", "AL", "HR", "CH", "LU", "BE", "NL", "PT",  // 120–129
    "ES", "IE", "NC", "SB", "NZ", "AU", "LK", "CN", "TW", "IT",  // 130–139
    "DK", "GB", "IS", "AZ", "GE", "PH", "MY", "BN", "SI", "FI",  // 140–149
    "SK", "CZ", "ER", "JP", "PY", "YE", "SA", "AQ", "", "CY",  // 150–159
    "MA", "EG", "LY", "ET", "DJ", "UG", "RW", "BA", "MK", "RS",  // 160–169
    "ME", "XK", "TT", "SS",  // 170–173
};

struct CountryDotPosition {
  double lat;
  double lon;
};

// Where dot `index` lies; nothing for an index outside the list.
std::optional<CountryDotPosition> countryDotPosition(std::size_t index);

// The localized name of the country of dot `index`; "" for an index outside
// 0..173, for the dot without a code, or for a code the table lacks.
std::string_view countryDotName(int index, std::string_view languageCode);

}  // namespace selvane::app::meridian
