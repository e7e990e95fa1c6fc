#pragma once

// Small views both home layouts are made of: a tap target that announces
// itself, the country-code badge, the status dot and the toast pill.

#include <functional>
#include <string>

#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::home_surface {

// The caption style: small, muted, optionally tracked.
ui::TextStyle captionStyle(ui::Color color, double tracking = 0.4);

// `child` as one button: its whole area takes taps (and long presses when
// given), announced with `label`.
struct TapTarget {
  std::string label;
  std::function<void()> onTap;
  std::function<void()> onLongPress;
  std::optional<bool> selected;
};
ui::ViewPtr tapTarget(TapTarget target, ui::ViewPtr child);

// A round badge (a rounded square with square corners) holding an upper-case
// country code, "--" when it is empty. Active: accent on accent-soft;
// otherwise muted on the fill colour.
ui::ViewPtr codeBadge(const meridian::MeridianTokens& t, const std::string& code, double size, double squareRadius,
                      double fontSize, bool active = true);

// The 6 px dot of the link state: accent with a glow when connected, the
// warning colour while connecting, danger when failed, muted otherwise.
ui::ViewPtr statusDot(const meridian::MeridianTokens& t, meridian::LinkState state);

// The pill that confirms a country choice.
ui::ViewPtr toastView(const meridian::MeridianTokens& t, const std::string& text);

// A pill radius, or `squareRadius` where the set squares its corners.
double pillRadius(const meridian::MeridianTokens& t, double squareRadius);

}  // namespace selvane::app::home_surface
