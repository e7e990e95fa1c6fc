#pragma once

#include "app/app_startup.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// What the window shows instead of the app when the start-up sequence put no
// configuration file in force: which file is missing (and every place looked
// in) or which one cannot be used and why, the two keys it must hold, and
// that the app must be started again. In the language of the locale in force
// above it; it has no controls, and nothing behind it talks to the backend.
ui::ViewPtr configurationScreen(ConfigurationIssue issue);

}  // namespace selvane::app
