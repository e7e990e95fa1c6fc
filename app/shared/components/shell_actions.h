#pragma once

#include <functional>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The header actions a shell hands to each of its pages (theme toggle, menu).
using ShellActionsBuilder = std::function<std::vector<ui::ViewPtr>(ui::BuildContext&)>;

}  // namespace selvane::app
