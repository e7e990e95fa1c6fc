/*
 * Builds the small pieces shared by the home layouts from a token set and plain values. Colours,
 * and the choice between round and squared corners, are read from the tokens on each call, so a
 * theme change shows once the views are built again. Touch handling is concentrated in tapTarget,
 * which wraps a finished view; the badge, dot and toast only draw.
 */
#include "app/features/home/home_parts.h"

#include "app/features/home/home_style.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::home_surface {

using meridian::LinkState;
using meridian::MeridianTokens;
using meridian::MeridianType;

ui::TextStyle captionStyle(ui::Color color, double tracking) {
  ui::TextStyle style = MeridianType::micro(color, tracking);
  style.fontWeight = 500;
  return style;
}

// Three layers wrap the child: gestures inside, the pointer cursor around them, and the button
// semantics outermost, so label and selected state describe the whole target. Opaque hit testing
// makes empty space between the child's parts respond too.
ui::ViewPtr tapTarget(TapTarget target, ui::ViewPtr child) {
  ui::Gestures gestures;
  gestures.behavior = ui::HitTestBehavior::opaque;
  // An empty handler is left unset; wrapping it regardless would make a tap call an empty
  // std::function, which throws.
  if (target.onTap) {
    gestures.onTap = [onTap = target.onTap] { onTap(); };
  }
  if (target.onLongPress) {
    gestures.onLongPress = [onLongPress = target.onLongPress](const ui::TapDetails&) { onLongPress(); };
  }
  return ui::semantics({.label = std::move(target.label), .selected = target.selected, .button = true},
                       ui::mouseRegion({.cursor = ui::MouseCursor::click, .opaque = false},
                                       ui::gestureDetector(std::move(gestures), std::move(child))));
}

// 999 is far above half the height of a 34 px chip, which rounds its ends fully.
double pillRadius(const MeridianTokens& t, double squareRadius) { return t.squareCorners ? squareRadius : 999; }

ui::ViewPtr codeBadge(const MeridianTokens& t, const std::string& code, double size, double squareRadius,
                      double fontSize, bool active) {
  // The code is drawn as passed, so upper-casing is the caller's job. Half the size as radius
  // gives a circle, for example 14 for a 28 px badge, and the line height of 1.0 keeps extra
  // leading from shifting the letters off centre.
  ui::TextStyle style = MeridianType::label(active ? t.accent : t.textMuted);
  style.fontSize = fontSize;
  style.fontWeight = 700;
  style.height = 1.0;
  return ui::box({.width = size, .height = size,
                  .decoration = ui::BoxDecoration{.color = active ? t.accentSoft : t.fill,
                                                  .borderRadius = ui::BorderRadius::circular(
                                                      t.squareCorners ? squareRadius : size / 2)},
                  .alignment = ui::alignments::center},
                 ui::text(code.empty() ? "--" : code, style, {.maxLines = 1, .softWrap = false}));
}

ui::ViewPtr statusDot(const MeridianTokens& t, LinkState state) {
  ui::Color color = t.textMuted;
  std::vector<ui::BoxShadow> glow;
  // The cases are listed without a default, so a compiler can warn when a new link state is added.
  // Idle and disconnecting keep the muted colour set above.
  switch (state) {
    case LinkState::connected:
      color = t.accent;
      glow.push_back({.color = t.accent.withOpacity(0.5), .blurRadius = 6});
      break;
    case LinkState::connecting:
      color = t.warn;
      break;
    case LinkState::failed:
      color = t.danger;
      break;
    case LinkState::idle:
    case LinkState::disconnecting:
      break;
  }
  return ui::box({.width = 6, .height = 6,
                  .decoration = ui::BoxDecoration{.color = color, .boxShadow = std::move(glow),
                                                  .shape = ui::BoxShape::circle}});
}

ui::ViewPtr toastView(const MeridianTokens& t, const std::string& text) {
  // Country and server names can make the text long, so it may wrap once and is then cut with an
  // ellipsis.
  return ui::box({.padding = ui::EdgeInsets::symmetric(16, 9),
                  .decoration = ui::BoxDecoration{.color = t.surface,
                                                  .border = ui::Border::all({.color = t.outline, .width = 1}),
                                                  .borderRadius = ui::BorderRadius::circular(t.radiusPill),
                                                  .boxShadow = {{.color = home_style::toastShadow, .offset = {0, 6},
                                                                 .blurRadius = 18}}}},
                 ui::text(text, MeridianType::label(t.text), {.align = ui::TextAlign::center, .maxLines = 2,
                                                              .ellipsis = true}));
}

}  // namespace selvane::app::home_surface
