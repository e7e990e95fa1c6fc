/*
 * Turns the backend's ad-unit answer into a config, reading every field through one strict text
 * reader.
 */
#include "app/core/api/ad_mob_config.h"

#include "platform/json/json_read.h"

namespace selvane::app {

AdMobConfig AdMobConfig::fromJson(const nlohmann::ordered_json& json) {
  namespace js = platform::json;
  js::expectObject(json);
  // After value_or an absent identifier and one sent as empty text look the same to callers.
  auto text = [&](const char* key) { return js::strictString(json, key).value_or(""); };
  AdMobConfig config;
  config.bannerAndroid = text("abi");
  config.bannerIos = text("ibi");
  config.interstitialAndroid = text("aii");
  config.interstitialIos = text("iii");
  config.nativeAndroid = text("ani");
  config.nativeIos = text("ini");
  config.appOpenAndroid = text("aai");
  config.appOpenIos = text("iai");
  return config;
}

}  // namespace selvane::app
