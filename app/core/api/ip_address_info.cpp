/*
 * Folds the differing key names of the lookup answers into one record and writes it out under a
 * single set of names.
 */
#include "app/core/api/ip_address_info.h"

#include "platform/json/json_read.h"

namespace selvane::app {

namespace {
namespace js = platform::json;

// The first present text among `keys`; a present value of another type fails.
std::optional<std::string> firstText(const nlohmann::ordered_json& json, std::initializer_list<const char*> keys) {
  // The order of the keys is their rank: for {"isp", "org", "as"}, an answer with both "org" and
  // "as" yields "org", and "as" is never read, so its type goes unchecked.
  for (const char* key : keys) {
    if (auto value = js::strictString(json, key)) return value;
  }
  return std::nullopt;
}
}  // namespace

IpAddressInfo IpAddressInfo::fromJson(const nlohmann::ordered_json& json) {
  js::expectObject(json);
  IpAddressInfo info;
  info.ip = firstText(json, {"ip", "query"}).value_or("Unknown");
  info.country = firstText(json, {"country", "country_name"});
  info.countryCode = firstText(json, {"countryCode", "country_code"});
  info.city = firstText(json, {"city"});
  info.isp = firstText(json, {"isp", "org", "as"});
  info.timezone = firstText(json, {"timezone"});
  return info;
}

nlohmann::ordered_json IpAddressInfo::toJson() const {
  // Absent texts become null, so the object carries all six keys whatever was found.
  auto orNull = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  return {{"ip", ip},       {"country", orNull(country)}, {"countryCode", orNull(countryCode)},
          {"city", orNull(city)}, {"isp", orNull(isp)},   {"timezone", orNull(timezone)}};
}

}  // namespace selvane::app
