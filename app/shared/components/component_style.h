#pragma once

// The looks of the app's shared components, one struct per component and one
// named instance of it: the values each component draws with, named once.
// The colours the plain sheets share (dark and light) are SheetStyle's.

#include "toolkit/ui/paint/color.h"

namespace selvane::app {

// The side drawer of the phone shell.
struct DrawerStyle {
  ui::Color panelDark;
  ui::Color panelLight;
  double avatarLetterSize;
  double nameSize;
  double footerIconRadius;
  double footerSize;
  double itemTileRadius;
  double itemTitleSize;
  double itemSubtitleSize;
  double selectedItemRadius;
  double adRadius;
};
inline constexpr DrawerStyle kDrawerStyle{.panelDark = 0xFF0B1220,
                                          .panelLight = 0xFFFFFFFF,
                                          .avatarLetterSize = 22,
                                          .nameSize = 16,
                                          .footerIconRadius = 6,
                                          .footerSize = 12,
                                          .itemTileRadius = 12,
                                          .itemTitleSize = 14.5,
                                          .itemSubtitleSize = 12,
                                          .selectedItemRadius = 16,
                                          .adRadius = 16};

// The alert dialogs in the toolkit's theme: the drawer's share and about
// dialogs, the address opener, the review prompt and the update dialog.
struct DialogStyle {
  double titleSize;
  double bodySize;
  double iconTitleSize;   // a title beside an icon tile
  double noteSize;        // small notes under the body
  double rowSize;         // label and value rows, bullet points
  double bulletSize;      // the bullet itself
  double emphasisSize;    // the update's version lines
  double captionSize;     // labels under quick actions
  double iconTileRadius;
  double panelRadius;     // the update's box of versions
  ui::Color star;         // the review prompt's star
  ui::Color forced;       // an update that cannot be skipped
};
inline constexpr DialogStyle kDialogStyle{.titleSize = 20,
                                          .bodySize = 14,
                                          .iconTitleSize = 18,
                                          .noteSize = 13,
                                          .rowSize = 13.5,
                                          .bulletSize = 14,
                                          .emphasisSize = 14.5,
                                          .captionSize = 11.5,
                                          .iconTileRadius = 12,
                                          .panelRadius = 12,
                                          .star = 0xFFF59E0B,
                                          .forced = 0xFFDC2626};

// The language picker: its field and its sheet.
struct LanguageSelectorStyle {
  ui::Color barrier;
  double iconTileRadius;
  double optionSize;
  double optionRadius;
  double titleSize;
  double closeRadius;
  double grabHandleRadius;
  double fieldRadius;
  double fieldLabelSize;
  double fieldValueSize;
};
inline constexpr LanguageSelectorStyle kLanguageSelectorStyle{.barrier = 0x80000000,
                                                              .iconTileRadius = 10,
                                                              .optionSize = 15.5,
                                                              .optionRadius = 14,
                                                              .titleSize = 18,
                                                              .closeRadius = 10,
                                                              .grabHandleRadius = 2,
                                                              .fieldRadius = 12,
                                                              .fieldLabelSize = 11.5,
                                                              .fieldValueSize = 14.5};

// The app bar of the pages opened from the drawer.
struct AppBarStyle {
  ui::Color inkLight;
  ui::Color topDark;
  ui::Color bottomDark;
  ui::Color topLight;
  double actionRadius;
  double titleSize;
};
inline constexpr AppBarStyle kAppBarStyle{.inkLight = 0xFF0F172A,
                                          .topDark = 0xE6161B22,
                                          .bottomDark = 0xE60D1117,
                                          .topLight = 0xF2FFFFFF,
                                          .actionRadius = 10,
                                          .titleSize = 18};

// The native ad card.
struct AdCardStyle {
  ui::Color badge;
  ui::Color badgeInk;
  double markRadius;
  double markSize;
  double badgeRadius;
  double badgeSize;
  double headlineSize;
  double bodySize;
  double actionRadius;
  double actionSize;
  double cardRadius;
};
inline constexpr AdCardStyle kAdCardStyle{.badge = 0xFFF59E0B,
                                          .badgeInk = 0xFF111827,
                                          .markRadius = 12,
                                          .markSize = 18,
                                          .badgeRadius = 4,
                                          .badgeSize = 10,
                                          .headlineSize = 13.5,
                                          .bodySize = 12,
                                          .actionRadius = 10,
                                          .actionSize = 12,
                                          .cardRadius = 16};

// The splash screen, drawn before any theme is known.
struct SplashStyle {
  ui::Color brand;
  ui::Color ink;
  ui::Color slate;
  ui::Color backdropTop;
  ui::Color backdropMiddle;
  ui::Color backdropBottom;
  double tileRadius;
  double iconRadius;
  double titleSize;
  double taglineSize;
  double statusSize;
};
inline constexpr SplashStyle kSplashStyle{.brand = 0xFF2563EB,
                                          .ink = 0xFF0F172A,
                                          .slate = 0xFF475569,
                                          .backdropTop = 0xFFF0F7FF,
                                          .backdropMiddle = 0xFFDCEBFF,
                                          .backdropBottom = 0xFFC3DAFE,
                                          .tileRadius = 36,
                                          .iconRadius = 20,
                                          .titleSize = 36,
                                          .taglineSize = 15,
                                          .statusSize = 13};

// The page that says the configuration file could not be used.
struct ConfigurationStyle {
  ui::Color paper;
  ui::Color ink;
  ui::Color slate;
  ui::Color amber;
  ui::Color codeBackground;
  ui::Color problem;
  double codeRadius;
  double codeSize;
  double bodySize;
  double titleSize;
  double problemSize;
};
inline constexpr ConfigurationStyle kConfigurationStyle{.paper = 0xFFF0F7FF,
                                                        .ink = 0xFF0F172A,
                                                        .slate = 0xFF475569,
                                                        .amber = 0xFFF59E0B,
                                                        .codeBackground = 0xFFE2E8F0,
                                                        .problem = 0xFFB45309,
                                                        .codeRadius = 8,
                                                        .codeSize = 13,
                                                        .bodySize = 14,
                                                        .titleSize = 20,
                                                        .problemSize = 14};

// The globe a flag falls back to.
struct FlagIconStyle {
  ui::Color globeBox;
  ui::Color globeInk;
};
inline constexpr FlagIconStyle kFlagIconStyle{.globeBox = 0xFFE0E0E0, .globeInk = 0xFF757575};

}  // namespace selvane::app
