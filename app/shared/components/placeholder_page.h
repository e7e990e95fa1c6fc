#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/ui/view.h"

namespace selvane::app {

// The header actions a shell hands to each of its pages (theme toggle, menu).
using ShellActionsBuilder = std::function<std::vector<ui::ViewPtr>(ui::BuildContext&)>;

// A plain page standing in for a screen that is not in the app yet: its
// title (a text key) in a header with the shell's actions, and its mark.
// `detail` stands under the mark (the loaded catalogue on the shell's pages).
struct PlaceholderPageOptions {
  std::string titleKey;
  ShellActionsBuilder shellActionsBuilder;
  ui::ViewPtr detail;
  // A back arrow for pages opened over another route.
  bool showBack = false;
};
ui::ViewPtr placeholderPage(PlaceholderPageOptions options);

}  // namespace selvane::app
