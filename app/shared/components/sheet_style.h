#pragma once

// The look of the plain sheets and dialogs that stand outside the Meridian
// surfaces (server details, kill switch, language list, drawer, ad card):
// one instance for the dark theme and one for the light theme.

#include "toolkit/ui/paint/color.h"

namespace selvane::app {

struct SheetStyle {
  ui::Color surface;   // the sheet itself
  ui::Color ink;       // headings and values
  ui::Color grey;      // labels and notes
  ui::Color label;     // the label of an info row
  ui::Color tile;      // cards, tiles and option rows on the sheet
  ui::Color placeholder;  // the map's place while it loads
  ui::Color slateInk;  // text of the drawer, the language list and the ad card
  ui::Color slateDim;  // their secondary text
};

inline constexpr SheetStyle kDarkSheet{.surface = 0xFF111827,
                                       .ink = 0xFFFFFFFF,
                                       .grey = 0xFF9CA3AF,
                                       .label = 0xFFFFFFFF,
                                       .tile = 0xFF1F2937,
                                       .placeholder = 0xFF1F2937,
                                       .slateInk = 0xFFF1F5F9,
                                       .slateDim = 0xFF94A3B8};
inline constexpr SheetStyle kLightSheet{.surface = 0xFFFFFFFF,
                                        .ink = 0xFF111827,
                                        .grey = 0xFF6B7280,
                                        .label = 0xFF1F2937,
                                        .tile = 0xFFF8FAFC,
                                        .placeholder = 0xFFF1F5F9,
                                        .slateInk = 0xFF0F172A,
                                        .slateDim = 0xFF64748B};

inline constexpr const SheetStyle& sheetStyle(bool dark) { return dark ? kDarkSheet : kLightSheet; }

}  // namespace selvane::app
