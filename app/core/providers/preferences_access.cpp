/*
 * Passes a given opener through unchanged and replaces an empty one with the process-wide store.
 */
#include "app/core/providers/preferences_access.h"

#include "platform/storage/preferences.h"

namespace selvane::app {

OpenPreferences preferencesOrDefault(OpenPreferences open) {
  if (open) return open;
  return [] { return platform::Preferences::getInstance(); };
}

}  // namespace selvane::app
