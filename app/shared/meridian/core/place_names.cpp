/*
 * Puts server and city names into Chinese and hands them back unchanged for any other language
 * code. A server name is matched by its leading country code or English country name, a city name
 * as a whole against a map built from kZhCityNames. A step that finds no match falls back to the
 * name as given.
 */
#include "app/shared/meridian/core/place_names.h"

#include <QString>
#include <unordered_map>

#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/core/text_case.h"

namespace selvane::app::meridian {
namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

std::string meridianNodeName(std::string_view serverName, std::string_view countryCode,
                             std::string_view languageCode) {
  if (languageCode != "zh") return std::string(serverName);
  const std::string key = countryKey(countryCode);
  if (key.empty()) return std::string(serverName);
  const QString code = qs(key);
  const CountryPoint* row = findCountryPoint(key);
  const std::string_view zhName = row ? row->name("zh") : std::string_view();
  // Catches a missing table row too, so row is non-null where its English name is read below.
  if (zhName.empty()) return std::string(serverName);

  // Lengths and the cut count UTF-16 units of the upper-cased texts, so a name
  // whose case mapping changes its length is left alone rather than cut wrongly.
  const QString server = qs(serverName);
  const QString upperServer = server.toUpper();
  if (upperServer == code) return std::string(zhName);
  qsizetype prefix = 0;
  if (upperServer.startsWith(code + u' ')) {
    prefix = code.size();
  } else {
    const QString english = qs(row->name("en"));
    // An empty English name would otherwise match any server name that starts with a space.
    if (english.isEmpty() || !upperServer.startsWith(english.toUpper() + u' ')) return std::string(serverName);
    prefix = english.size();
  }
  // The cut stops before the separating space: "US 1" has prefix 2, so " 1" follows the Chinese
  // name.
  return std::string(zhName) + utf8(server.mid(prefix));
}

std::string meridianCityName(std::string_view cityName, std::string_view languageCode) {
  if (languageCode != "zh") return std::string(cityName);
  static const std::unordered_map<std::string_view, std::string_view> byName = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    // emplace keeps the first entry if an English key repeats.
    for (const ZhCityName& city : kZhCityNames) map.emplace(city.en, city.zh);
    return map;
  }();
  if (const auto it = byName.find(cityName); it != byName.end()) return std::string(it->second);
  const std::string trimmed = utf8(qs(cityName).trimmed());
  if (const auto it = byName.find(trimmed); it != byName.end()) return std::string(it->second);
  return std::string(cityName);
}

}  // namespace selvane::app::meridian
