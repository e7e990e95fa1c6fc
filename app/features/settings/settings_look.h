#pragma once

// The small pieces of the settings page's look that its surface and its
// sheets share: the caption style, the dimming behind sheets and dialogs, the
// grab handle, ruled panels of rows and the solid danger button.

#include <functional>
#include <string>
#include <vector>

#include "app/features/settings/settings_style.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::settings {

using meridian::MeridianTokens;

// The snack bars that tell an action worked or failed.
inline constexpr ui::Color kSuccessGreen = settings_style::successGreen;
inline constexpr ui::Color kFailureRed = settings_style::failureRed;

// Notes under titles: 11 px, line height 1.5, in `color`.
ui::TextStyle captionStyle(ui::Color color);

// Black at 34 % behind sheets and dialogs in the light variant, 62 % otherwise.
ui::Color barrierColorFor(const MeridianTokens& tokens);

// Corners of `round` unless the set turns round shapes into squares, then `square`.
double cornerOf(const MeridianTokens& tokens, double round, double square);

// The centred 40 × 4 bar at the top of a sheet.
ui::ViewPtr grabHandle(const MeridianTokens& tokens);

// A panel in the fill colour with the small radius and a hairline border,
// its rows one under another with a hairline between two rows, 13 in from
// both sides.
ui::ViewPtr ruledPanel(const MeridianTokens& tokens, std::vector<ui::ViewPtr> rows);

// A whole area that reacts to a tap, shows the hand cursor and describes
// itself with `semantics`.
ui::ViewPtr tappable(ui::SemanticsData semantics, std::function<void()> onTap, ui::ViewPtr child);

// A filled 30-high button with a centred label.
ui::ViewPtr solidButton(const MeridianTokens& tokens, std::string label, ui::Color fill, ui::Color labelColor,
                        std::function<void()> onTap);

// Every "%s" (or other placeholder) of `text` replaced by `with`.
std::string replaceAll(std::string text, const std::string& what, const std::string& with);

}  // namespace selvane::app::settings
