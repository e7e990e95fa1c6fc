#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace selvane::app {

// The device's public address as the lookup services describe it.
struct IpAddressInfo {
  std::string ip = "Unknown";
  std::optional<std::string> country;
  std::optional<std::string> countryCode;
  std::optional<std::string> city;
  std::optional<std::string> isp;
  std::optional<std::string> timezone;

  // "ip" (else "query", else "Unknown"), "country" (else "country_name"),
  // "countryCode" (else "country_code"), "city", "isp" (else "org", else "as"),
  // "timezone". A present value that is not a text throws
  // platform::json::JsonTypeError.
  static IpAddressInfo fromJson(const nlohmann::ordered_json& json);
  // The keys "ip", "country", "countryCode", "city", "isp", "timezone".
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const IpAddressInfo&, const IpAddressInfo&) = default;
};

}  // namespace selvane::app
