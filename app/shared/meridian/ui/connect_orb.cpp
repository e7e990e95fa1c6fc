/*
 * Maps the link state to a fill, a glyph colour, an optional border and a glow, then stacks disc,
 * ring and glyph and wraps the stack for press, tooltip and semantics. The orb holds no state of
 * its own, so a new look comes only from a new build.
 */
#include "app/shared/meridian/ui/connect_orb.h"

#include <chrono>

#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/press_scale.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/navigation/tooltip.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {

ui::ViewPtr ConnectOrb::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;

  // Defaults for every state: the switch overrides only what differs, so idle and disconnecting
  // look the same.
  ui::Color fill = t.text;
  ui::Color glyph = t.bg;
  std::optional<ui::Border> border;
  std::vector<ui::BoxShadow> glow;
  bool spinning = false;
  switch (state) {
    case LinkState::connected:
      fill = t.accent;
      glyph = t.onAccent;
      glow.push_back({.color = t.accent.withOpacity(0.35), .offset = {0, 0}, .blurRadius = 26, .spreadRadius = -2});
      break;
    case LinkState::failed:
      fill = ui::kTransparent;
      glyph = t.text;
      border = ui::Border::all({.color = t.outline, .width = 1});
      break;
    case LinkState::connecting:
      spinning = true;
      break;
    case LinkState::idle:
    case LinkState::disconnecting:
      break;
  }

  ui::BoxDecoration decoration{.color = fill, .border = border, .boxShadow = std::move(glow)};
  if (t.squareCorners) {
    // The corner grows with the orb: size 100 gives a radius of 17.
    decoration.borderRadius = ui::BorderRadius::circular(0.17 * size);
  } else {
    decoration.shape = ui::BoxShape::circle;
  }

  // Later layers paint over earlier ones, so the filled disc goes first. The decoration is moved
  // away here and must be complete by now.
  std::vector<ui::ViewPtr> layers{ui::decoratedBox(std::move(decoration), ui::sizedBox(size, size))};
  if (spinning) {
    // The ring runs just inside the disc, which is filled `text`: drawn in
    // `text` it would vanish, so it takes the glyph's colour.
    layers.push_back(ui::circularProgress(
        {.color = glyph, .trackColor = glyph.withOpacity(0.16), .strokeWidth = 2, .size = size}));
  }
  layers.push_back(ui::center(mIconView(MIcon::power, 0.4 * size, glyph, 1.9)));

  ui::ViewPtr orb = ui::sizedBox(size, size, ui::stack(std::move(layers), ui::alignments::center));
  orb = pressScale(std::move(orb), onTap);
  orb = ui::tooltip(label, std::move(orb), {.waitDuration = std::chrono::milliseconds(600)});
  // Without the semantics wrapper the orb still takes taps and shows its tooltip.
  if (!announced) return orb;
  return ui::semantics({.label = label, .button = true}, std::move(orb));
}

}  // namespace selvane::app::meridian
