#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/components/shell_actions.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::state {
class ProviderContainer;
}

namespace selvane::app {

// The pieces of the shell's frame in the app's look: the page of each index,
// the header actions every page shows, the phone's tab bar, the desktop's
// title bar and icon rail, and the frame's colours and theme.

// The number of nodes in the loaded catalogue; none while it loads or failed.
std::optional<std::size_t> loadedNodeCount(state::ProviderContainer& container);
// Whether every node of the loaded catalogue has had its latency measured
// (an answer or none): the probe round is over. False while it loads.
bool everyNodeMeasured(state::ProviderContainer& container);

// The page at `index` (0 home, 1 servers, 2 settings).
ui::ViewPtr shellPage(int index, ShellActionsBuilder actions);

// The two header actions: the theme toggle and the menu (opens the drawer).
std::vector<ui::ViewPtr> shellHeaderActions(ui::BuildContext& context, std::function<void()> onMenu);

ui::ViewPtr shellTabBar(int selectedIndex, std::function<void(int)> onTap, std::vector<std::string> labels, bool pill);

struct ShellTitleBarOptions {
  std::string section;
  bool macosInset = false;
  std::string title;
  std::string hint;
  bool customCaption = false;
  std::vector<ui::ViewPtr> actions;
};
ui::ViewPtr shellTitleBar(ShellTitleBarOptions options);

struct ShellIconRailOptions {
  int selectedIndex = 0;
  std::function<void(int)> onTap;
  std::vector<std::string> labels;
  std::string userTooltip;
  std::string avatarText;
  std::string profileLabel;  // the avatar's spoken name: what it opens
  std::function<void()> onProfile;
};
ui::ViewPtr shellIconRail(ShellIconRailOptions options);

// The accent colour the user's theme gives the shell's own controls.
ui::Color shellAccent(ui::BuildContext& context);
// Whether the theme in force is dark (system mode follows the desktop).
bool shellThemeIsDark(ui::BuildContext& context);
// Whether the chosen theme mode is dark (system mode counts as light).
bool shellThemeModeIsDark(ui::BuildContext& context);

// The flag of a two-letter country code, `size` wide.
ui::ViewPtr shellFlag(std::string code, double size);

// The frame's background and the theme put around it.
ui::Color shellBackground(ui::BuildContext& context);
ui::ViewPtr shellContentTheme(ui::BuildContext& context, ui::ViewPtr frame);

}  // namespace selvane::app
