#include "app/shared/meridian/ui/hairline_button.h"

#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/decoration.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/text.h"

namespace selvane::app::meridian {

ui::ViewPtr HairlineButton::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  const double height = compact ? 30 : 36;
  const double side = compact ? 10 : 14;
  const ui::BorderRadius corners = ui::BorderRadius::circular(t.squareCorners ? 7 : 9);
  const ui::Color background = primary ? t.accent : ui::kTransparent;
  const ui::Color highlight = (primary ? t.onAccent : t.text).withOpacity(0.06);
  ui::TextStyle style = MeridianType::label(primary ? t.onAccent : t.text);
  style.fontWeight = primary ? 600 : 500;
  std::optional<ui::Border> border;
  if (!primary) border = ui::Border::all({.color = t.hairline, .width = 1});
  const std::string shown = label;

  return ui::pressable(
      {.onTap = onTap, .semantics = {.label = label, .button = true}},
      [=](ui::BuildContext&, const ui::ControlState& state) {
        const ui::Color fill = state.pressed ? ui::alphaBlend(highlight, background) : background;
        return ui::box({.height = height,
                        .padding = ui::EdgeInsets{side, 0, side, 0},
                        .decoration = ui::BoxDecoration{.color = fill, .border = border, .borderRadius = corners},
                        .alignment = ui::alignments::center},
                       ui::text(shown, style, {.maxLines = 1}));
      });
}

}  // namespace selvane::app::meridian
