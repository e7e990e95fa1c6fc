#pragma once

// The nodes page's own values beside the design system's tokens and type
// scale: the sizes and corners of its lists, controls and panels, and the
// colours of the phone list's sheet and notices, each named once. A
// "square" radius is the one a square-cornered set uses instead of the pill
// or round corner.

#include "toolkit/ui/paint/color.h"

namespace selvane::app::nodes_style {

// The list: region and country heads, node rows and their tags.
inline constexpr double regionHeadSize = 12;
inline constexpr double regionCodeSize = 9.5;
inline constexpr double countryHeadSize = 12;
inline constexpr double nodeNameSize = 13;
inline constexpr double nodeCoordsSize = 9.5;
inline constexpr double codeBadgeSize = 9;
inline constexpr double codeBadgeRadius = 8;
inline constexpr double codeBadgeSquareRadius = 5;
inline constexpr double tagSize = 8.5;             // busy, maintenance and the small tags
inline constexpr double tagRadius = 3;
inline constexpr double latencySize = 10.5;

// The controls: route rail, chips, the automatic pick, search, favourites,
// the switch bar and the toast.
inline constexpr double endpointNameSize = 10.5;
inline constexpr double endpointSquareRadius = 4;
inline constexpr double chipLabelSize = 10.5;
inline constexpr double chipCountSize = 9.5;
inline constexpr double chipSquareRadius = 5;
inline constexpr double avatarLetterSize = 13;
inline constexpr double avatarSquareRadius = 7;
inline constexpr double selfNameSize = 11.5;
inline constexpr double autoBadgeSquareRadius = 7;
inline constexpr double autoMarkSquareRadius = 5;
inline constexpr double smartPickSize = 12.5;
inline constexpr double searchSize = 13;
inline constexpr double searchRadius = 12;
inline constexpr double searchSquareRadius = 8;
inline constexpr double favoriteCountSize = 10;
inline constexpr double favoritesSquareRadius = 7;
inline constexpr double switchTargetSize = 13;
inline constexpr double switchBusySize = 12;
inline constexpr double switchActionSize = 11.5;
inline constexpr double toastRadius = 999;         // a pill

// The desktop's sidebar and detail panel.
inline constexpr double smallButtonSize = 11.5;
inline constexpr double regionItemSize = 12;
inline constexpr double regionItemCountSize = 9.5;
inline constexpr double regionBestSize = 10;
inline constexpr double regionItemRadius = 8;
inline constexpr double sidebarFavRadius = 8;
inline constexpr double sidebarFavCountSize = 10;
inline constexpr double detailNameSize = 16;
inline constexpr double currentExitSize = 12.5;
inline constexpr double detailCoordsSize = 11;

// The phone's server sheet.
inline constexpr ui::Color sheetGreen{0xFF22A06B};
inline constexpr ui::Color sheetBlue{0xFF2F6FED};
inline constexpr double statChipSize = 11;
inline constexpr double infoValueSize = 12;
inline constexpr double flagEmojiSize = 26;        // the flag when no picture exists
inline constexpr double sheetNameSize = 17;
inline constexpr double sheetCountrySize = 13;

// Notices and the ad slot of the list.
inline constexpr ui::Color noticeRed{0xFFD64545};
inline constexpr ui::Color noticeOrange{0xFFE08A1E};
inline constexpr ui::Color noticeBlue{0xFF2F6FED};
inline constexpr ui::Color adCardDark{0xFF1C1F26};
inline constexpr ui::Color adCardBorder{0xFFE5E7EB};  // light theme only
inline constexpr ui::Color adCardShadow{0x14000000};
inline constexpr double adCardRadius = 12;
inline constexpr double diagnosticsTitleSize = 18;
inline constexpr double diagnosticsReportSize = 12.5;

}  // namespace selvane::app::nodes_style
