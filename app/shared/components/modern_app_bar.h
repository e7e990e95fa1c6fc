#pragma once

#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The flat app bar of the phone layout's settings page: the title centred in
// bold over a translucent gradient (white to a faint accent tint in the light
// look), its actions in small tinted boxes.
struct ModernAppBarOptions {
  std::string title;
  std::vector<ui::ViewPtr> actions;
};
ui::ViewPtr modernAppBar(ModernAppBarOptions options);

}  // namespace selvane::app
