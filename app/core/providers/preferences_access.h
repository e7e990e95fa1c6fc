#pragma once

#include <functional>

#include "toolkit/async/future.h"

namespace selvane::platform {
class Preferences;
}

namespace selvane::app {

// "Open the preferences store": the process-wide store in the app, a store on
// a test's own file (or one that fails to open) in tests.
using OpenPreferences = std::function<async::Future<platform::Preferences*>()>;

// The process-wide store when `open` is empty.
OpenPreferences preferencesOrDefault(OpenPreferences open);

}  // namespace selvane::app
