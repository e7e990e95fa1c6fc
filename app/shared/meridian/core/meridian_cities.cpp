/*
 * Builds the map's city markers from fixed coordinates, latitude before longitude in decimal
 * degrees, and looks up the labels again on each call, so a changed language needs a new call.
 */
#include "app/shared/meridian/core/meridian_cities.h"

#include "app/core/localization/app_localizations.h"

namespace selvane::app::meridian {

std::vector<GeoPoint> meridianCities(const AppLocalizations& localizations) {
  return {
      GeoPoint{37.57, 126.98, localizations.translate("m_city_seoul"), ""},
      GeoPoint{25.03, 121.57, localizations.translate("m_city_taipei"), ""},
      GeoPoint{22.54, 114.06, localizations.translate("m_city_hong_kong"), ""},
      GeoPoint{34.69, 135.5, localizations.translate("m_city_osaka"), ""},
  };
}

}  // namespace selvane::app::meridian
