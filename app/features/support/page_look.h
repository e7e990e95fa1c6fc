#pragma once

// The look the support centre, the about screen and the sign-in screen share:
// a palette drawn from the theme variant in force (dark or light) with the
// user's accent colour, the page's gradient background, its back arrow and
// its cards.

#include <functional>
#include <string>

#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app {

// Glyphs of the icon font these screens use beyond the toolkit's named set
// (code points as the font's own name table gives them).
namespace page_icons {
inline constexpr ui::IconData lightbulb{0xe0f0, "lightbulb"};
inline constexpr ui::IconData clearAll{0xe0b8, "clear_all"};
inline constexpr ui::IconData developerMode{0xe1b0, "developer_mode"};
inline constexpr ui::IconData calendarToday{0xe935, "calendar_today"};
inline constexpr ui::IconData apple{0xea80, "apple"};
inline constexpr ui::IconData all[] = {lightbulb, clearAll, developerMode, calendarToday, apple};
}  // namespace page_icons

struct PageLook {
  bool dark = false;
  ui::Color bgTop;
  ui::Color bgBottom;
  ui::Color card;
  ui::Color border;
  ui::Color text;
  ui::Color textDim;
  ui::Color textMuted;
  ui::Color accent;
};

// The palette of the variant in force (MeridianScope) with `accent`.
PageLook pageLookOf(ui::BuildContext& context, ui::Color accent);

// The page: the vertical gradient behind a top bar holding only the back
// arrow, over `body`. Reads the safe area.
ui::ViewPtr pageWithBackArrow(ui::BuildContext& context, const PageLook& look, std::function<void()> onBack,
                              ui::ViewPtr body);

// Centred in the width and at most `maxWidth` wide (the desktop's wide window).
ui::ViewPtr readableColumn(std::vector<ui::ViewPtr> children, double maxWidth = 640);

// A rounded card in the palette.
ui::ViewPtr pageCard(const PageLook& look, ui::ViewPtr child, ui::EdgeInsets insets = ui::EdgeInsets::all(18));

// A rounded square tile of `tint` at low opacity holding the glyph in `tint`.
ui::ViewPtr tintedIconTile(ui::IconData glyph, ui::Color tint, double size = 48, double iconSize = 24);

// Back arrow of a screen opened by a route: one route back, or, with nothing
// below it, the home page in its place.
void closeOrGoHome(ui::BuildContext& context);

}  // namespace selvane::app
