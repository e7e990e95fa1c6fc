#pragma once

#include <array>
#include <string>
#include <string_view>

namespace selvane::app {
class AppLocalizations;
}

namespace selvane::app::meridian {

// One of the seven regions every country list is ranked by.
struct MeridianRegion {
  std::string_view key;   // "apac"
  std::string_view code;  // the key in upper case, "APAC"

  // The region's name in the language of the localization.
  std::string label(const AppLocalizations& localizations) const;
};

// The regions in their fixed order.
inline constexpr std::array<MeridianRegion, 7> kMeridianRegions{{
    {"apac", "APAC"},
    {"mea", "MEA"},
    {"na", "NA"},
    {"oc", "OC"},
    {"eu", "EU"},
    {"sa", "SA"},
    {"other", "OTHER"},
}};

// The localized name of a region key: the text of "m_region_" and the key.
std::string regionLabel(std::string_view regionKey, const AppLocalizations& localizations);

}  // namespace selvane::app::meridian
