/*
 * Turns a label and a tap callback into a pressable box styled from the scope's tokens. Size,
 * corners and colours are settled in build; the inner builder only picks the fill for the current
 * press state, working from copies of those values.
 */
#include "app/shared/meridian/ui/hairline_button.h"

#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

ui::ViewPtr HairlineButton::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  const double height = compact ? 30 : 36;
  const double side = compact ? 10 : 14;
  const ui::BorderRadius corners = ui::BorderRadius::circular(t.squareCorners ? 7 : 9);
  const ui::Color background = primary ? t.accent : ui::kTransparent;
  // A faint veil of the label's own colour, so that a press shows on the accent fill as well as on
  // the transparent one.
  const ui::Color highlight = (primary ? t.onAccent : t.text).withOpacity(0.06);
  ui::TextStyle style = MeridianType::label(primary ? t.onAccent : t.text);
  style.fontWeight = primary ? 600 : 500;
  std::optional<ui::Border> border;
  if (!primary) border = ui::Border::all({.color = t.hairline, .width = 1});
  // The lambda below captures by copy, but naming the member there would capture the this pointer
  // instead of the text, hence this local.
  const std::string shown = label;

  return ui::pressable(
      {.onTap = onTap, .semantics = {.label = label, .button = true}},
      [=](ui::BuildContext&, const ui::ControlState& state) {
        const ui::Color fill = state.pressed ? ui::alphaBlend(highlight, background) : background;
        // At least its height; a label longer than the room (a German or
        // French one in a half-width button) takes a second line rather
        // than losing its end.
        return ui::box({.padding = ui::EdgeInsets{side, 4, side, 4},
                        .decoration = ui::BoxDecoration{.color = fill, .border = border, .borderRadius = corners},
                        .alignment = ui::alignments::center,
                        .constraints = ui::BoxConstraints{.minHeight = height}},
                       ui::text(shown, style, {.align = ui::TextAlign::center, .maxLines = 2}));
      });
}

}  // namespace selvane::app::meridian
