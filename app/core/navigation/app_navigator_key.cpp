/*
 * Gives every caller the same navigator key, created on first call.
 */
#include "app/core/navigation/app_navigator_key.h"

namespace selvane::app {

ui::NavigatorKey& appNavigatorKey() {
  static ui::NavigatorKey key;
  return key;
}

}  // namespace selvane::app
