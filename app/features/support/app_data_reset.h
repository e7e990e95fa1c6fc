#pragma once

#include <string>
#include <vector>

namespace selvane::state {
class ProviderContainer;
}

namespace selvane::app {

// What the support centre's "Clear App Cache" clears: the response cache
// ("api_cache_*"), the ad caches, the adaptive-tunnel diagnostic log, and the
// user's settings (the three switches and the appearance), which go back to
// their defaults. The session, the language, the favourites and the chosen
// node stay.
struct AppDataReset {
  // The preference keys of the settings it resets.
  static const std::vector<std::string>& settingKeys();
  // Whether `key` is a cached entry it removes.
  static bool isCacheKey(const std::string& key);

  // Removes those entries from the preferences and makes the settings'
  // notifiers in `container` start again from their defaults. False (and
  // logged) when the store could not be opened or refused a removal; what
  // was removed before stays removed, and the notifiers start again anyway.
  static bool run(state::ProviderContainer& container);
};

}  // namespace selvane::app
