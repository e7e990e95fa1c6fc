#pragma once

#include <array>
#include <string_view>

namespace selvane::app::meridian {

// One of the seven regions every country list is ranked by.
struct MeridianRegion {
  std::string_view key;   // "apac"
  std::string_view code;  // the key in upper case, "APAC"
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

}  // namespace selvane::app::meridian
