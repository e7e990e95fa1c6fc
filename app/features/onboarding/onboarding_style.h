#pragma once

// The onboarding pages' look, drawn in the brand's light colours whatever
// the theme: each page's glyph colour on its pale disc, the text, the page
// dots and the skip link, each named once.

#include "toolkit/ui/paint/color.h"

namespace selvane::app::onboarding_style {

inline constexpr ui::Color brandBlue{0xFF2563EB};
inline constexpr ui::Color securityGlyph{0xFF2563EB};   // the first page: a shield on pale blue
inline constexpr ui::Color securityDisc{0xFFEFF6FF};
inline constexpr ui::Color speedGlyph{0xFF10B981};      // the second: a bolt on pale green
inline constexpr ui::Color speedDisc{0xFFECFDF5};
inline constexpr ui::Color reachGlyph{0xFF8B5CF6};      // the third: the globe on pale violet
inline constexpr ui::Color reachDisc{0xFFF5F3FF};
inline constexpr ui::Color title{0xFF0F172A};
inline constexpr ui::Color subtitle{0xFF64748B};
inline constexpr ui::Color idleDot{0xFFCBD5E1};
inline constexpr ui::Color skip{0xFF64748B};
inline constexpr double titleSize = 28;
inline constexpr double subtitleSize = 15;
inline constexpr double dotRadius = 4;

}  // namespace selvane::app::onboarding_style
