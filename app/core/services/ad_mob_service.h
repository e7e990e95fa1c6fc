#pragma once

// The ads SDK under the backend's ad settings: the master switch and one per
// kind, the app-open frequency, the quiet time after initialisation and the
// cool-down after any full-screen ad. It keeps one interstitial and one
// app-open ad loaded (a preload every 30 s), shows an app-open ad when the
// root app asks on resume and an interstitial after a connection, and makes
// banner and native ad views for the screens. An ad on screen is disposed by
// its own dismissal only, never by a refresh or a newer load.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core/api/ad_mob_config.h"
#include "platform/ads/mobile_ads.h"
#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"
#include "toolkit/async/timer.h"

namespace selvane::app {

class AdMobService {
 public:
  using Json = nlohmann::ordered_json;

  struct Dependencies {
    platform::MobileAds* sdk = nullptr;
    std::function<async::Future<Json>()> adSettings;         // ApiService.getAdmobSettings
    std::function<async::Future<AdMobConfig>()> adIds;       // ApiService.getAdIds
    std::function<async::Future<std::optional<Json>>(std::string key, std::chrono::milliseconds maxAge)> cached;
    std::function<async::Future<void>(std::string key, Json value)> cache;
  };

  // The SDK's published sample units, used for any id not held.
  static constexpr const char* kSampleBanner = "ca-app-pub-3940256099942544/6300978111";
  static constexpr const char* kSampleInterstitial = "ca-app-pub-3940256099942544/1033173712";
  static constexpr const char* kSampleNative = "ca-app-pub-3940256099942544/2247696110";
  static constexpr const char* kSampleAppOpen = "ca-app-pub-3940256099942544/3419835294";

  static constexpr const char* kSettingsCacheKey = "admob_admin_settings";
  static constexpr const char* kIdsCacheKey = "admob_ad_ids";
  static constexpr std::chrono::seconds kSettingsMaxAge{900};
  static constexpr std::chrono::seconds kIdsMaxAge{600};
  static constexpr std::chrono::seconds kBackgroundWait{5};
  static constexpr std::chrono::seconds kPreloadPeriod{30};
  static constexpr int kBannerWidth = 320;
  static constexpr int kBannerHeight = 50;

  static AdMobService& instance();
  static void resetInstance();
  // Puts `service` in the process-wide instance's place (tests).
  static void setInstance(std::unique_ptr<AdMobService> service);

  AdMobService();
  explicit AdMobService(Dependencies dependencies);
  ~AdMobService();
  AdMobService(const AdMobService&) = delete;
  AdMobService& operator=(const AdMobService&) = delete;

  // (Re)initialises: the quiet time starts again. Never fails.
  async::Future<void> initialize();
  // Reads the settings again, then disposes the kept ads (ads off) or initialises.
  async::Future<void> refreshAdSettings();
  void showAppOpenAd();
  void showConnectionInterstitialAd();
  void ensureInterstitialAdReady();
  // A view for the screen to load, place and dispose; none when switched off.
  std::shared_ptr<platform::AdView> createBannerAd(platform::AdView::Loaded onLoaded,
                                                   platform::AdView::Failed onFailed);
  std::shared_ptr<platform::AdView> createNativeAd(platform::AdView::Loaded onLoaded,
                                                   platform::AdView::Failed onFailed);
  void incrementActionCounter();

  std::string bannerAdUnitId() const;
  std::string interstitialAdUnitId() const;
  std::string nativeAdUnitId() const;
  std::string appOpenAdUnitId() const;

  // The settings in force.
  struct Settings {
    bool adsEnabled = true;
    bool bannerAdsEnabled = true;
    bool interstitialAdsEnabled = true;
    bool nativeAdsEnabled = true;
    bool appOpenAdsEnabled = true;
    int appOpenAdFrequencyHours = 1;
    int initialDelaySeconds = 300;
    int cooldownSeconds = 180;
    bool operator==(const Settings&) const = default;
  };
  const Settings& settings() const;
  bool isInterstitialAdLoaded() const;
  bool isAppOpenAdLoaded() const;
  bool isShowingAppOpenAd() const;
  int actionCounter() const;
  bool isPreloading() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace selvane::app
