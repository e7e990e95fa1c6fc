#pragma once

// The home page's own values beside the design system's tokens and type
// scale: the sizes, corners and colours its surface and sheets use, each
// named once. Colours that follow the theme variant come from the tokens.

#include "toolkit/ui/paint/color.h"

namespace selvane::app::home_style {

// The control panel.
inline constexpr double elapsedSize = 11.5;         // connected time beside the state
inline constexpr double exitNameSize = 11.5;        // the exit node's name
inline constexpr double exitLatencySize = 9.5;      // its latency
inline constexpr double iconActionRadius = 21;      // the round layers button
inline constexpr double iconActionSquareRadius = 9;
inline constexpr double exitLineSquareRadius = 8;   // the exit line, a pill unless square-cornered
inline constexpr double tinyActionSize = 11;        // the small outlined or danger action
inline constexpr double tinyActionRadius = 7;
inline constexpr double failureBodySize = 10.5;     // the note under a failed connect
inline constexpr double failureNoteRadius = 12;
inline constexpr double failureNoteSquareRadius = 8;  // in the square-cornered sets

// The desktop rail and the node list beside the map.
inline constexpr double versionChipRadius = 2;
inline constexpr double keyChipRadius = 5;
inline constexpr double nodeLatencySize = 11;
inline constexpr double maintenanceTagSize = 8.5;
inline constexpr double countryNameSize = 12;
inline constexpr double countryLatencySize = 9.5;
inline constexpr double countryCountSize = 9;
inline constexpr double railElapsedSize = 10.5;

// The phone layout.
inline constexpr ui::Color scrimMist{0xFFEEF4F6};   // behind the head and strip in mist
inline constexpr ui::Color scrimDark{0xFF05090F};   // in the dark sets
inline constexpr double avatarRadius = 18;
inline constexpr double avatarSquareRadius = 7;
inline constexpr double chipSquareRadius = 7;       // a country chip, a pill unless square-cornered
inline constexpr double chipLabelSize = 10.5;       // a country chip of the strip
inline constexpr double chipSubSize = 9;            // its latency

// The route card.
inline constexpr double publicIpSize = 10.5;
inline constexpr double coordsSize = 9;
inline constexpr double coordsRadius = 4;

// The toast's shadow.
inline constexpr ui::Color toastShadow{0x33000000};

// Snack bars and notices of the connection.
inline constexpr ui::Color snackRed{0xFFE53935};
inline constexpr ui::Color snackOrange{0xFFFB8C00};
inline constexpr ui::Color snackBlue{0xFF1E88E5};
inline constexpr ui::Color snackGreen{0xFF43A047};
inline constexpr double loadErrorSize = 15;         // the page that failed to load
inline constexpr double killSwitchTitleSize = 20;
inline constexpr double killSwitchBodySize = 14;

// The connection figures under the phone's orb.
inline constexpr ui::Color durationGreen{0xFF22C55E};
inline constexpr ui::Color downloadDark{0xFF60A5FA};
inline constexpr ui::Color downloadLight{0xFF2563EB};
inline constexpr ui::Color uploadDark{0xFF86EFAC};
inline constexpr ui::Color uploadLight{0xFF16A34A};
inline constexpr double statValueSize = 15;
inline constexpr double statLabelSize = 10;
inline constexpr double statsPanelRadius = 18;

// The server details sheet.
inline constexpr double detailSize = 13;            // rows, labels, the country and notices
inline constexpr double nodeNameSize = 18;
inline constexpr double flagEmojiSize = 26;         // the flag when no picture exists
inline constexpr double ipFlagSize = 18;            // the flag beside the looked-up address
inline constexpr double infoIconRadius = 8;
inline constexpr double grabHandleRadius = 2;
inline constexpr double connectedBadgeRadius = 12;
inline constexpr double mapRadius = 20;
inline constexpr ui::Color ispViolet{0xFF8B5CF6};

}  // namespace selvane::app::home_style
