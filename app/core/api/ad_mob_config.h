#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace selvane::app {

// The ad-unit identifiers the backend hands out ("/api/v1/get-ad-ids").
struct AdMobConfig {
  std::string bannerAndroid;        // "abi"
  std::string bannerIos;            // "ibi"
  std::string interstitialAndroid;  // "aii"
  std::string interstitialIos;      // "iii"
  std::string nativeAndroid;        // "ani"
  std::string nativeIos;            // "ini"
  std::string appOpenAndroid;       // "aai"
  std::string appOpenIos;           // "iai"

  // Each field is the text under its key, empty when the key is absent (or
  // null); a value of another type throws platform::json::JsonTypeError.
  static AdMobConfig fromJson(const nlohmann::ordered_json& json);

  friend bool operator==(const AdMobConfig&, const AdMobConfig&) = default;
};

}  // namespace selvane::app
