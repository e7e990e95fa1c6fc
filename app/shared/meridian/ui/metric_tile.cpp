/*
 * Stacks an upper-cased caption over a value in a column of minimal height, with colours from the
 * scope. On single lines the tile is about 9.5 × 1.2 + 2 + 13.5 × 1.2 = 29.6 high.
 */
#include "app/shared/meridian/ui/metric_tile.h"

#include "app/shared/meridian/core/text_case.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

ui::ViewPtr MetricTile::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  // `alignEnd` has to set both alignments: this one places lines within each text, while the
  // column's cross-axis alignment places the narrower text against the wider one.
  const ui::TextAlign align = alignEnd ? ui::TextAlign::end : ui::TextAlign::start;
  return ui::column({ui::text(upperCased(label), MeridianType::micro(t.textMuted, 1.1), {.align = align}), ui::gap(2),
                     ui::text(value, MeridianType::mono(t.text, 13.5), {.align = align})},
                    {.crossAxisAlignment = alignEnd ? ui::CrossAxisAlignment::end : ui::CrossAxisAlignment::start,
                     .mainAxisSize = ui::MainAxisSize::min});
}

}  // namespace selvane::app::meridian
