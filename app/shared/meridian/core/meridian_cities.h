#pragma once

#include <vector>

#include "app/shared/meridian/core/geo_point.h"

namespace selvane::app {
class AppLocalizations;
}

namespace selvane::app::meridian {

// The city markers of the map: Seoul, Taipei, Hong Kong and Osaka, in this
// order, labelled in the localization's language, without a second line.
std::vector<GeoPoint> meridianCities(const AppLocalizations& localizations);

}  // namespace selvane::app::meridian
