#pragma once

// The settings page's own values beside the design system's tokens and type
// scale: the sizes and corners of its rows, cards and sheets, and the colours
// of its notices, each named once. A "square" radius is the one a
// square-cornered set uses instead of the round corner.

#include "toolkit/ui/paint/color.h"

namespace selvane::app::settings_style {

// Notices that tell an action worked or failed, and the account's deletion.
inline constexpr ui::Color successGreen{0xFF16A34A};
inline constexpr ui::Color failureRed{0xFFDC2626};
inline constexpr ui::Color deleteRed{0xFFEF4444};

// Shared pieces: captions, the grab handle, ruled panels.
inline constexpr double captionSize = 11;
inline constexpr double grabHandleRadius = 2;
inline constexpr double panelRadius = 9;
inline constexpr double panelSquareRadius = 7;

// The rows and groups of the page.
inline constexpr double rowTitleSize = 12.5;
inline constexpr double valueSize = 11;             // a row's value, in figures
inline constexpr double overlineSize = 10;
inline constexpr double groupTitleSize = 13.5;
inline constexpr double themeMiniatureRadius = 5;
inline constexpr double themeNameSize = 9;
inline constexpr double miniChipSize = 8.5;
inline constexpr double miniChipRadius = 99;        // a pill
inline constexpr double miniChipSquareRadius = 3;
inline constexpr double toastRadius = 999;          // a pill

// The page head, the identity card and the avatars.
inline constexpr double pageTitleWideSize = 24;
inline constexpr double pageTitleSize = 26;
inline constexpr double identityNameSize = 15;
inline constexpr double identityMailSize = 10.5;
inline constexpr double metricLabelSize = 10;
inline constexpr double metricValueSize = 13;
inline constexpr double finePrintSize = 9;
inline constexpr double monogramSize = 12.5;
inline constexpr double monogramRadius = 15;
inline constexpr double monogramSquareRadius = 7;
inline constexpr double headerAvatarSize = 13;
inline constexpr double headerAvatarRadius = 17;
inline constexpr double headerAvatarSquareRadius = 7;

// The sheets and the confirmation dialog.
inline constexpr double selectionMarkRadius = 9;
inline constexpr double selectionMarkSquareRadius = 4;
inline constexpr double optionTitleSize = 12.5;
inline constexpr double confirmTitleSize = 15;

// The account sheet.
inline constexpr double accountEmailSize = 15;
inline constexpr double dangerTitleSize = 12.5;
inline constexpr double signOutSize = 13.5;
inline constexpr double signOutRadius = 10;
inline constexpr double signOutSquareRadius = 8;

// The sheet that asks before deleting the account.
inline constexpr double deleteNoteSize = 13;
inline constexpr double deleteIconRadius = 10;
inline constexpr double deleteTitleSize = 18;
inline constexpr double deleteActionSize = 14;

// The banner ad's frame.
inline constexpr ui::Color bannerDark{0xFF1E293B};
inline constexpr double bannerRadius = 12;

}  // namespace selvane::app::settings_style
