#include "app/shared/meridian/ui/glass_panel.h"

#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {

ui::ViewPtr GlassPanel::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  const bool still = context.media().disableAnimations;
  const ui::BorderRadius corners = ui::BorderRadius::circular(radius.value_or(t.radiusLg));
  ui::ViewPtr body = ui::decoratedBox(
      {.color = t.glass,
       .border = ui::Border::all({.color = borderColor.value_or(t.hairline), .width = 1}),
       .borderRadius = corners},
      ui::padding(padding, child));
  // The blur clips itself to the rounded panel; the clip of the content sits
  // inside it, since a clip around a backdrop blur hides the page from it.
  return ui::backdropBlur(still ? 0 : blur, ui::clipRRect(corners, std::move(body)), corners);
}

}  // namespace selvane::app::meridian
