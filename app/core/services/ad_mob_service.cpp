/*
 * Loads, shows and replaces ads according to settings and unit IDs that come from a cache or the
 * backend. Initialisation starts the SDK, sets sample IDs and returns, while a background task
 * reads settings, then IDs, then loads the first ads and starts the preload timer. A full-screen
 * ad moves from its kept slot to the on-screen list when shown, and its end releases it and loads
 * the next one. All of this works on one shared State, which callbacks hold weakly so that late
 * results do nothing once it is gone.
 */
#include "app/core/services/ad_mob_service.h"

#include <algorithm>
#include <vector>

#include "app/core/api/api_service.h"
#include "app/core/services/api_cache_service.h"
#include "platform/instance_slot.h"
#include "platform/logging/log.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

using Json = AdMobService::Json;
using platform::FullScreenAd;
using std::chrono::duration_cast;

// Held by shared pointer so that a running coroutine or callback can outlast the service object,
// which owns only a reference.
struct AdMobService::State : std::enable_shared_from_this<State> {
  Dependencies deps;
  Settings settings;
  std::optional<std::string> bannerId, interstitialId, nativeId, appOpenId;
  std::shared_ptr<FullScreenAd> interstitialAd;
  // Showing needs both this flag and the ad pointer. The flag alone decides whether the preload
  // timer asks for another load.
  bool interstitialLoaded = false;
  std::shared_ptr<FullScreenAd> appOpenAd;
  bool appOpenLoaded = false;
  bool showingAppOpen = false;
  // Empty until the first initialisation; canShowAd() applies no initial delay while it is empty.
  std::optional<async::TimePoint> initializedAt;
  std::optional<async::TimePoint> lastAppOpenAdTime;
  std::optional<async::TimePoint> lastAdShownTime;
  int actionCounter = 0;
  async::Timer preloadTimer;
  // Ads on screen: only their own dismissal (or failure to show) ends them.
  std::vector<std::shared_ptr<FullScreenAd>> onScreen;

  platform::MobileAds& sdk() { return deps.sdk ? *deps.sdk : platform::MobileAds::instance(); }
};

namespace {

using AdMobStatePtr = std::shared_ptr<AdMobService::State>;
using WeakAdMobState = std::weak_ptr<AdMobService::State>;

// An absent ID and an empty one are treated alike: both give the sample, so no empty unit ID is
// passed to a load.
std::string idOr(const std::optional<std::string>& id, const char* sample) {
  return id && !id->empty() ? *id : sample;
}

void setSampleIds(AdMobService::State& s) {
  s.bannerId = AdMobService::kSampleBanner;
  s.interstitialId = AdMobService::kSampleInterstitial;
  s.nativeId = AdMobService::kSampleNative;
  s.appOpenId = AdMobService::kSampleAppOpen;
}

// Rounds down to whole seconds: 179.9 s counts as 179, which is still inside a 180 s cooldown.
std::int64_t wholeSecondsSince(async::TimePoint then) {
  return duration_cast<std::chrono::seconds>(async::now() - then).count();
}

// Does nothing when ads or interstitials are switched off. The result arrives later in the
// callback; a failed load only clears the flag, which lets the preload timer try again at its next
// tick.
void loadInterstitial(const AdMobStatePtr& state) {
  if (!state->settings.adsEnabled || !state->settings.interstitialAdsEnabled) return;
  WeakAdMobState weak = state;
  state->sdk()
      .loadInterstitial(idOr(state->interstitialId, AdMobService::kSampleInterstitial))
      .onComplete([weak](const async::Future<std::shared_ptr<FullScreenAd>>& done) {
        auto s = weak.lock();
        if (!s) return;
        if (done.hasError()) {
          s->interstitialLoaded = false;
          return;
        }
        s->interstitialAd = done.get();
        s->interstitialLoaded = true;
      });
}

// Works as loadInterstitial() does, under the app-open switch and with its own slot and flag.
void loadAppOpen(const AdMobStatePtr& state) {
  if (!state->settings.adsEnabled || !state->settings.appOpenAdsEnabled) return;
  WeakAdMobState weak = state;
  state->sdk()
      .loadAppOpen(idOr(state->appOpenId, AdMobService::kSampleAppOpen))
      .onComplete([weak](const async::Future<std::shared_ptr<FullScreenAd>>& done) {
        auto s = weak.lock();
        if (!s) return;
        if (done.hasError()) {
          s->appOpenLoaded = false;
          return;
        }
        s->appOpenAd = done.get();
        s->appOpenLoaded = true;
      });
}

// Touches the two kept slots only. Ads in onScreen are left to their own end callbacks, so a
// refresh cannot pull an ad from under the user.
void disposeKeptAds(AdMobService::State& s) {
  if (s.interstitialAd) s.interstitialAd->dispose();
  if (s.appOpenAd) s.appOpenAd->dispose();
  s.interstitialAd.reset();
  s.appOpenAd.reset();
  s.interstitialLoaded = false;
  s.appOpenLoaded = false;
}

// Reads the reply's keys in order; a value of another type ends the reading there.
void applySettings(AdMobService::Settings& settings, const Json& reply) {
  if (!reply.is_object()) throw std::runtime_error("ad settings are not an object");
  // The result says whether reading may go on, not the flag's value. A missing or null key sets
  // the field to true, even if it was false before. For example, with "ads_enabled" false and
  // "banner_ads_enabled" a text, ads go off, reading stops, and a later "cooldown_seconds" of 60
  // is not applied.
  auto flag = [&](const char* key, bool& field) {
    if (!reply.contains(key) || reply[key].is_null()) {
      field = true;
      return true;
    }
    if (!reply[key].is_boolean()) return false;
    field = reply[key].get<bool>();
    return true;
  };
  // With a null `field` the value is checked but not stored. A wrong type there still stops the
  // keys that follow it.
  auto number = [&](const char* key, int fallback, int* field) {
    if (!reply.contains(key) || reply[key].is_null()) {
      if (field) *field = fallback;
      return true;
    }
    if (!reply[key].is_number_integer()) return false;
    if (field) *field = reply[key].get<int>();
    return true;
  };
  (void)(flag("ads_enabled", settings.adsEnabled) && flag("banner_ads_enabled", settings.bannerAdsEnabled) &&
      flag("interstitial_ads_enabled", settings.interstitialAdsEnabled) &&
      flag("native_ads_enabled", settings.nativeAdsEnabled) &&
      flag("app_open_ads_enabled", settings.appOpenAdsEnabled) &&
      number("app_open_ad_frequency_hours", 1, &settings.appOpenAdFrequencyHours) &&
      number("interstitial_ad_frequency_minutes", 5, nullptr) &&
      number("initial_delay_seconds", 300, &settings.initialDelaySeconds) &&
      number("cooldown_seconds", 180, &settings.cooldownSeconds) &&
      number("interstitial_trigger_count", 3, nullptr));
}

// Tries the cache first, then the backend, whose reply is stored for next time. Errors do not
// leave this function, so callers find the outcome in the settings themselves.
async::Future<void> checkAdSettings(WeakAdMobState weak) {
  auto state = weak.lock();
  if (!state) co_return;
  auto deps = state->deps;
  // The strong reference is dropped before the waits so that this task does not keep the state
  // alive. The copied dependencies stay usable meanwhile.
  state.reset();
  try {
    std::optional<Json> reply = co_await deps.cached(AdMobService::kSettingsCacheKey, AdMobService::kSettingsMaxAge);
    if (!reply) {
      reply = co_await deps.adSettings();
      try {
        // A failed store is only logged, as the fetched reply is still good to apply.
        co_await deps.cache(AdMobService::kSettingsCacheKey, *reply);
      } catch (...) {
        platform::logWarn("Ad settings not cached: " + describeException(std::current_exception()));
      }
    }
    if (auto s = weak.lock()) applySettings(s->settings, *reply);
  } catch (...) {
    // Every field keeps its value.
  }
}

// A missing or null entry gives an empty text, which later becomes the sample ID for that kind
// alone. An entry of another type throws, and loadAdMobIds() then sets all four to samples.
std::string cachedText(const Json& map, const char* key) {
  if (!map.contains(key) || map[key].is_null()) return "";
  if (!map[key].is_string()) throw std::runtime_error(std::string("cached ad id ") + key + " is not a text");
  return map[key].get<std::string>();
}

Json idsForCache(const AdMobConfig& config) {
  return Json{{"banner_android", config.bannerAndroid},
              {"banner_ios", config.bannerIos},
              {"interstitial_android", config.interstitialAndroid},
              {"interstitial_ios", config.interstitialIos},
              {"native_android", config.nativeAndroid},
              {"native_ios", config.nativeIos},
              {"app_open_android", config.appOpenAndroid},
              {"app_open_ios", config.appOpenIos}};
}

// Gathers the IDs in locals and writes them to the state only after the last wait, so other code
// does not see a partly loaded set.
async::Future<void> loadAdMobIds(WeakAdMobState weak) {
  auto state = weak.lock();
  if (!state) co_return;
  auto deps = state->deps;
  state.reset();
  std::string banner, interstitial, native, appOpen;
  bool ok = true;
  try {
    std::optional<Json> cached = co_await deps.cached(AdMobService::kIdsCacheKey, AdMobService::kIdsMaxAge);
    if (!cached) {
      const AdMobConfig config = co_await deps.adIds();
      const Json copy = idsForCache(config);
      try {
        co_await deps.cache(AdMobService::kIdsCacheKey, copy);
      } catch (...) {
        platform::logWarn("Ad unit IDs not cached: " + describeException(std::current_exception()));
      }
      banner = config.bannerIos;
      interstitial = config.interstitialIos;
      native = config.nativeIos;
      appOpen = config.appOpenIos;
    } else {
      banner = cachedText(*cached, "banner_ios");
      interstitial = cachedText(*cached, "interstitial_ios");
      native = cachedText(*cached, "native_ios");
      appOpen = cachedText(*cached, "app_open_ios");
    }
  } catch (...) {
    platform::logWarn("Ad unit IDs not loaded, the sample IDs serve: " + describeException(std::current_exception()));
    ok = false;
  }
  auto s = weak.lock();
  if (!s) co_return;
  if (!ok) {
    setSampleIds(*s);
    co_return;
  }
  // Each ID falls back by itself: an empty banner ID gives the sample banner while the other three
  // keep their loaded values.
  s->bannerId = idOr(banner, AdMobService::kSampleBanner);
  s->interstitialId = idOr(interstitial, AdMobService::kSampleInterstitial);
  s->nativeId = idOr(native, AdMobService::kSampleNative);
  s->appOpenId = idOr(appOpen, AdMobService::kSampleAppOpen);
}

void schedulePreloading(const AdMobStatePtr& state) {
  // Initialisation can run again, as on a settings refresh; cancelling first keeps a single timer
  // running.
  state->preloadTimer.cancel();
  WeakAdMobState weak = state;
  state->preloadTimer = async::Timer::periodic(AdMobService::kPreloadPeriod, [weak](async::Timer&) {
    auto s = weak.lock();
    if (!s) return;
    // The load functions check the switches themselves, so ticks go on harmlessly while a kind is
    // turned off.
    if (!s->interstitialLoaded) loadInterstitial(s);
    if (!s->appOpenLoaded) loadAppOpen(s);
  });
}

// Settings come before IDs because switched-off ads need no IDs, loads or timer. Each step is
// waited for at most 5 s, so slow replies delay the first load by about 10 s in total.
async::Future<void> initializeInBackground(WeakAdMobState weak) {
  try {
    co_await async::timeout(checkAdSettings(weak), AdMobService::kBackgroundWait);
  } catch (...) {
    // Still running; it may change the settings later.
  }
  auto state = weak.lock();
  if (!state || !state->settings.adsEnabled) co_return;
  state.reset();
  try {
    co_await async::timeout(loadAdMobIds(weak), AdMobService::kBackgroundWait);
  } catch (...) {
    // After a timeout the loads below use the IDs held at that moment, the samples set by
    // initializeState() on a first run. IDs that arrive later serve the following loads.
    platform::logWarn("Ad unit IDs not ready in time: " + describeException(std::current_exception()));
  }
  state = weak.lock();
  if (!state) co_return;
  loadAppOpen(state);
  loadInterstitial(state);
  schedulePreloading(state);
}

async::Future<void> initializeState(AdMobStatePtr state) {
  // Set before the SDK starts, so the initial delay counts from the request and applies even if
  // the SDK then fails.
  state->initializedAt = async::now();
  try {
    co_await state->sdk().initialize();
  } catch (...) {
    platform::logWarn("Ads not initialised: " + describeException(std::current_exception()));
    co_return;
  }
  // Samples go in before the background task starts, so that each kind has a usable ID while the
  // real ones are awaited.
  setSampleIds(*state);
  // Not awaited: the caller's future completes once the SDK is ready, without waiting for the
  // backend.
  async::unawaited(initializeInBackground(state), "ads background initialisation");
}

// Both limits are inclusive. With a delay of 300 s, an ad is refused at 299 s and allowed at 300
// s; the cooldown then counts from the last full-screen ad, if there was one.
bool canShowAd(const AdMobService::State& s) {
  if (s.initializedAt && wholeSecondsSince(*s.initializedAt) < s.settings.initialDelaySeconds) return false;
  if (!s.lastAdShownTime) return true;
  return wholeSecondsSince(*s.lastAdShownTime) >= s.settings.cooldownSeconds;
}

// Runs inside the ad's own callback: the ad is let go only after that call.
void leaveScreen(AdMobService::State& s, FullScreenAd& ad) {
  ad.dispose();
  auto found = std::find_if(s.onScreen.begin(), s.onScreen.end(), [&](const auto& kept) { return kept.get() == &ad; });
  if (found == s.onScreen.end()) return;
  // Moved out before the erase, since erasing the list's entry could otherwise destroy the ad
  // while its callback is still running. The microtask holds this reference until the call has
  // returned.
  std::shared_ptr<FullScreenAd> released = std::move(*found);
  s.onScreen.erase(found);
  async::scheduleMicrotask([released = std::move(released)] {});
}

}  // namespace

AdMobService& AdMobService::instance() {
  return platform::instanceOrMake<AdMobService>();
}

void AdMobService::resetInstance() { platform::instanceSlot<AdMobService>().reset(); }

void AdMobService::setInstance(std::unique_ptr<AdMobService> service) {
  platform::instanceSlot<AdMobService>() = std::move(service);
}

AdMobService::AdMobService() : AdMobService(Dependencies{}) {}

AdMobService::AdMobService(Dependencies dependencies) : state_(std::make_shared<State>()) {
  // Only the empty functions get defaults, so a caller can replace one source and keep the rest. A
  // null sdk is resolved at each use by State::sdk().
  auto& d = state_->deps = std::move(dependencies);
  if (!d.adSettings) d.adSettings = [] { return ApiService::instance().getAdmobSettings(); };
  if (!d.adIds) d.adIds = [] { return ApiService::instance().getAdIds(); };
  if (!d.cached) {
    d.cached = [](std::string key, std::chrono::milliseconds maxAge) {
      return ApiCacheService::instance().getCachedResponse(std::move(key), maxAge);
    };
  }
  if (!d.cache) {
    d.cache = [](std::string key, Json value) {
      return ApiCacheService::instance().cacheResponse(std::move(key), std::move(value));
    };
  }
}

// Stops the preload ticks at once, even if a running coroutine still holds the state.
AdMobService::~AdMobService() { state_->preloadTimer.cancel(); }

async::Future<void> AdMobService::initialize() { return initializeState(state_); }

async::Future<void> AdMobService::refreshAdSettings() {
  // A local reference keeps the state valid across the waits if the service is destroyed
  // meanwhile.
  auto state = state_;
  co_await checkAdSettings(state);
  if (!state->settings.adsEnabled) {
    disposeKeptAds(*state);
  } else {
    // Runs the whole initialisation again, so the initial delay restarts and the IDs return to
    // samples until they are reloaded.
    co_await initializeState(state);
  }
}

// Shows an ad only if one is already loaded and every limit allows it; otherwise it returns
// without starting a load.
void AdMobService::showAppOpenAd() {
  auto& s = *state_;
  if (!s.settings.adsEnabled || !s.settings.appOpenAdsEnabled) return;
  if (!canShowAd(s) || s.showingAppOpen) return;
  if (s.lastAppOpenAdTime) {
    // Whole hours, rounded down: with a frequency of 1, an ad 59 minutes after the last is
    // refused, and one at 60 minutes passes.
    const auto hours = duration_cast<std::chrono::hours>(async::now() - *s.lastAppOpenAdTime).count();
    if (hours < s.settings.appOpenAdFrequencyHours) return;
  }
  if (!s.appOpenLoaded || !s.appOpenAd) return;
  s.showingAppOpen = true;
  s.lastAppOpenAdTime = async::now();
  s.lastAdShownTime = async::now();
  // Emptying the slot separates the shown ad from the kept one, so a newer load or
  // disposeKeptAds() cannot reach it. onScreen holds it from here on.
  std::shared_ptr<FullScreenAd> ad = std::exchange(s.appOpenAd, nullptr);
  s.onScreen.push_back(ad);
  WeakAdMobState weak = state_;
  // The capture is weak because the state holds the ad and the ad holds this callback; a strong
  // one would form a cycle.
  auto ended = [weak](FullScreenAd& shown) {
    auto st = weak.lock();
    if (!st) return;
    st->showingAppOpen = false;
    leaveScreen(*st, shown);
    loadAppOpen(st);
  };
  // Dismissal and failure to show end the same way. Without the second, a failed show would leave
  // showingAppOpen set and block later app-open ads.
  ad->setCallbacks({ended, [ended](FullScreenAd& shown, const std::string&) { ended(shown); }});
  s.appOpenLoaded = false;
  ad->show();
}

void AdMobService::showConnectionInterstitialAd() {
  auto& s = *state_;
  if (!s.settings.adsEnabled || !s.settings.interstitialAdsEnabled) return;
  if (!s.interstitialLoaded || !s.interstitialAd) {
    // The ad loaded here serves a later connection; nothing is shown when it arrives.
    loadInterstitial(state_);
    return;
  }
  // Counts for canShowAd(), so this interstitial also holds back app-open ads for the cooldown.
  s.lastAdShownTime = async::now();
  s.actionCounter = 0;
  std::shared_ptr<FullScreenAd> ad = std::exchange(s.interstitialAd, nullptr);
  s.onScreen.push_back(ad);
  WeakAdMobState weak = state_;
  auto ended = [weak](FullScreenAd& shown) {
    auto st = weak.lock();
    if (!st) return;
    leaveScreen(*st, shown);
    loadInterstitial(st);
  };
  ad->setCallbacks({ended, [ended](FullScreenAd& shown, const std::string&) { ended(shown); }});
  s.interstitialLoaded = false;
  ad->show();
}

void AdMobService::ensureInterstitialAdReady() {
  if (!state_->interstitialLoaded) loadInterstitial(state_);
}

// Only the switches matter here: the initial delay and cooldown do not apply to banners. Callers
// must handle a null result.
std::shared_ptr<platform::AdView> AdMobService::createBannerAd(platform::AdView::Loaded onLoaded,
                                                               platform::AdView::Failed onFailed) {
  if (!state_->settings.adsEnabled || !state_->settings.bannerAdsEnabled) return nullptr;
  return state_->sdk().createBanner(bannerAdUnitId(), kBannerWidth, kBannerHeight, std::move(onLoaded),
                                    std::move(onFailed));
}

std::shared_ptr<platform::AdView> AdMobService::createNativeAd(platform::AdView::Loaded onLoaded,
                                                               platform::AdView::Failed onFailed) {
  if (!state_->settings.adsEnabled || !state_->settings.nativeAdsEnabled) return nullptr;
  return state_->sdk().createNative(nativeAdUnitId(), std::move(onLoaded), std::move(onFailed));
}

void AdMobService::incrementActionCounter() { ++state_->actionCounter; }

// The getters apply the same fallback as the loads, so they give a sample ID even before
// initialisation.
std::string AdMobService::bannerAdUnitId() const { return idOr(state_->bannerId, kSampleBanner); }
std::string AdMobService::interstitialAdUnitId() const { return idOr(state_->interstitialId, kSampleInterstitial); }
std::string AdMobService::nativeAdUnitId() const { return idOr(state_->nativeId, kSampleNative); }
std::string AdMobService::appOpenAdUnitId() const { return idOr(state_->appOpenId, kSampleAppOpen); }

const AdMobService::Settings& AdMobService::settings() const { return state_->settings; }
bool AdMobService::isInterstitialAdLoaded() const { return state_->interstitialLoaded; }
bool AdMobService::isAppOpenAdLoaded() const { return state_->appOpenLoaded; }
bool AdMobService::isShowingAppOpenAd() const { return state_->showingAppOpen; }
int AdMobService::actionCounter() const { return state_->actionCounter; }
bool AdMobService::isPreloading() const { return state_->preloadTimer.isActive(); }

}  // namespace selvane::app
