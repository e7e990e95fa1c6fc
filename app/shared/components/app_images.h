#pragma once

#include <functional>
#include <string>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The app's icon (assets/images/app_icon.svg), built into the app.
const std::string& appIconSvg();

// The app icon at `size`; `fallback` stands in when it cannot be drawn.
ui::ViewPtr appIconImage(double size, std::function<ui::ViewPtr()> fallback, ui::BorderRadius radius = {});

}  // namespace selvane::app
