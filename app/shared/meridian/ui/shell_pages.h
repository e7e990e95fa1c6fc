#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/shared/meridian/ui/m_icon.h"

namespace selvane::app::meridian {

// The shell's three pages, by page index, in the order the tab bar and the
// rail show them. Settings is page 2, the last page of the shell's page view,
// so that the tab bar, the rail and the avatar highlight it when it shows.
struct ShellPage {
  int index;
  MIcon icon;
};
inline constexpr int kHomePageIndex = 0;
inline constexpr int kServersPageIndex = 1;
inline constexpr int kSettingsPageIndex = 2;
inline constexpr std::array<ShellPage, 3> kShellPages{
    {{kHomePageIndex, MIcon::power}, {kServersPageIndex, MIcon::server}, {kSettingsPageIndex, MIcon::user}}};

// The label of a page, or an empty text when the list has none for it.
std::string pageLabel(const std::vector<std::string>& labels, int page);

// The avatar's text: the first character (code point) of `name`, in capitals;
// empty for an empty name.
std::string avatarInitialOf(const std::string& name);

}  // namespace selvane::app::meridian
