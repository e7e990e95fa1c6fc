#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/features/home/home_link.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app::home_surface {

// The phone layout: the map over the whole page under two scrims, the head
// row (brand, shell actions, avatar) with the home screen's header views,
// and at the bottom the country strip over the control panel.
ui::ViewPtr phoneLayout(const HomeSurfaceModel& model);

// The head row alone (brand, shell actions, avatar, header views): the page
// keeps it while it has no node to show.
ui::ViewPtr phoneHead(const meridian::MeridianTokens& t, const AppLocalizations& l10n,
                      const std::vector<ui::ViewPtr>& shellActions, const std::vector<ui::ViewPtr>& headerViews,
                      std::function<void()> onOpenSettings);

// The avatar's letter: the first character of the user's name text in the
// language, upper-cased; the product's initial when that text is empty.
std::string avatarText(const AppLocalizations& l10n);

}  // namespace selvane::app::home_surface
