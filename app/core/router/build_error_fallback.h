#pragma once

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// What stands in for a view that failed to build: a dark slate box with an
// amber warning sign and two fixed English lines; no controls. The rest of
// the screen keeps working.
ui::ViewPtr buildErrorFallback();

// Makes buildErrorFallback() the view layer's replacement for failed views.
void installBuildErrorFallback();

}  // namespace selvane::app
