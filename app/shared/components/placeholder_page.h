#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/ui/view.h"

namespace selvane::app {

// The header actions a shell hands to each of its pages (theme toggle, menu).
using ShellActionsBuilder = std::function<std::vector<ui::ViewPtr>(ui::BuildContext&)>;

// A plain page standing in for a screen that is not in the app yet: its
// title (a text key) in a header with the shell's actions, and a short note.
// `detail` adds a line under the note (the node count on the home page).
struct PlaceholderPageOptions {
  std::string titleKey;
  ShellActionsBuilder shellActionsBuilder;
  std::function<std::string(ui::BuildContext&)> detail;
  // A back arrow for pages opened over another route.
  bool showBack = false;
};
ui::ViewPtr placeholderPage(PlaceholderPageOptions options);

}  // namespace selvane::app
