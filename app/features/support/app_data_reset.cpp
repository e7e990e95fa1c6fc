/*
 * Collects the preference keys to drop, removes them one by one, then invalidates six setting
 * providers so that their values are built anew. Stored keys are tested with isCacheKey, while the
 * names from settingKeys are looked up in the store. The removals come first, because a setting
 * rebuilt before them could read its old value back.
 */
#include "app/features/support/app_data_reset.h"

#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/adaptive_tunnel_status.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/storage/preferences.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/state/provider_container.h"

namespace selvane::app {

// These six keys pair with the six invalidate calls in run. A key added here needs its provider
// added there too, or the running app keeps the old value.
const std::vector<std::string>& AppDataReset::settingKeys() {
  static const std::vector<std::string> keys{"auto_connect",
                                             "kill_switch",
                                             "use_udp_protocol",
                                             ThemeModeNotifier::kPreferenceKey,
                                             ThemeColorNotifier::kPreferenceKey,
                                             MeridianDarkVariantNotifier::kPreferenceKey};
  return keys;
}

// rfind with position 0 tests the prefix only: "api_cache_x" matches, "my_api_cache_x" does not.
// The other three keys must match whole.
bool AppDataReset::isCacheKey(const std::string& key) {
  return key.rfind("api_cache_", 0) == 0 || key == AdMobService::kSettingsCacheKey ||
         key == AdMobService::kIdsCacheKey || key == AdaptiveDiagnosticStore::kPreferenceKey;
}

bool AppDataReset::run(state::ProviderContainer& container) {
  bool done = true;
  try {
    // The store changes in memory at once (the file follows), so the fresh
    // notifiers below find nothing stored and keep their defaults.
    platform::Preferences& prefs = platform::Preferences::instance();
    // Keys are gathered before the first removal, so the store is not changed while its keys are
    // being walked.
    std::vector<std::string> doomed;
    for (const std::string& key : prefs.getKeys()) {
      if (isCacheKey(key)) doomed.push_back(key);
    }
    for (const std::string& key : settingKeys()) {
      if (prefs.containsKey(key)) doomed.push_back(key);
    }
    for (const std::string& key : doomed) {
      async::Future<void> removed = prefs.remove(key);
      // A refused key lowers the result, but the loop goes on to the remaining keys.
      if (removed.hasError()) {
        done = false;
        debugPrint("⚠️ Could not clear " + key + ": " + describeException(removed.error()));
      }
    }
  } catch (...) {
    done = false;
    debugPrint("⚠️ Could not clear the app's data: " + describeException(std::current_exception()));
  }
  // These calls stand outside the try block, so they run even after an exception has cut the
  // removals short.
  container.invalidate(autoConnectProvider);
  container.invalidate(killSwitchProvider);
  container.invalidate(protocolProvider);
  container.invalidate(themeModeProvider);
  container.invalidate(themeColorProvider);
  container.invalidate(meridianDarkVariantProvider);
  return done;
}

}  // namespace selvane::app
