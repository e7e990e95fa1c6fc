/*
 * Builds a title bar action from the tokens in scope: a bordered face with a centred glyph,
 * wrapped in a tap detector, then a tooltip, then a semantics node. The shape follows
 * `squareCorners`, and everything else scales from `size`.
 */
#include "app/shared/meridian/ui/meridian_shell_action.h"

#include <chrono>

#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/tooltip.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {

ui::ViewPtr MeridianShellAction::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  ui::BoxDecoration look{.color = t.fill, .border = ui::Border::all({.color = t.hairline, .width = 1})};
  if (t.squareCorners) {
    look.borderRadius = ui::BorderRadius::circular(7);
  } else {
    look.shape = ui::BoxShape::circle;
  }
  // The glyph scales with the face: at the default size of 32 it is 0.46 × 32 = 14.72.
  ui::ViewPtr face = ui::box({.width = size, .height = size, .decoration = look, .alignment = ui::alignments::center},
                             mIconView(icon, 0.46 * size, t.textDim, 1.7));
  // The clip repeats the shape chosen for the decoration; change the radius of 7 in both places or
  // the border gets cut.
  face = t.squareCorners ? ui::clipRRect(ui::BorderRadius::circular(7), face) : ui::clipOval(face);
  ui::Gestures gestures;
  gestures.behavior = ui::HitTestBehavior::opaque;
  // The callback is copied, so the closure does not depend on this view staying alive, and an
  // empty one makes the tap a no-op.
  gestures.onTap = [tap = onTap] {
    if (tap) tap();
  };
  return ui::semantics({.label = tooltip, .button = true},
                       ui::tooltip(tooltip, ui::gestureDetector(std::move(gestures), face),
                                   {.waitDuration = std::chrono::milliseconds(400)}));
}

}  // namespace selvane::app::meridian
