#pragma once

#include "toolkit/ui/navigation/navigator.h"

namespace selvane::app {

// The app navigator's key, for code without a view context of its own (push
// handlers, services): made on first use, alive for the process. Its state is
// absent until the root view has been built.
ui::NavigatorKey& appNavigatorKey();

}  // namespace selvane::app
