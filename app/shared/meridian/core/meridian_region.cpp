/*
 * Builds a region's display text by translating "m_region_" plus its key, so "apac" looks up
 * "m_region_apac"; a region's own label takes the same path.
 */
#include "app/shared/meridian/core/meridian_region.h"

#include "app/core/localization/app_localizations.h"

namespace selvane::app::meridian {

std::string regionLabel(std::string_view regionKey, const AppLocalizations& localizations) {
  return localizations.translate("m_region_" + std::string(regionKey));
}

std::string MeridianRegion::label(const AppLocalizations& localizations) const {
  return regionLabel(key, localizations);
}

}  // namespace selvane::app::meridian
