#pragma once

#include <optional>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app::meridian {

// A frosted panel: what lies behind is blurred (not with animations
// disabled), tinted with the glass colour and framed by a 1-pixel border.
class GlassPanel final : public ui::StatelessView {
 public:
  explicit GlassPanel(ui::ViewPtr child, std::optional<double> radius = std::nullopt, ui::EdgeInsets padding = {},
                      std::optional<ui::Color> borderColor = std::nullopt, double blur = 22)
      : child(std::move(child)), radius(radius), padding(padding), borderColor(borderColor), blur(blur) {}
  ui::ViewPtr child;
  std::optional<double> radius;          // none: the set's large radius
  ui::EdgeInsets padding;
  std::optional<ui::Color> borderColor;  // none: hairline
  double blur;                           // sigma of the backdrop blur

  ui::ViewPtr build(ui::BuildContext& context) const override;
};

struct GlassPanelOptions {
  std::optional<double> radius;
  ui::EdgeInsets padding;
  std::optional<ui::Color> borderColor;
  double blur = 22;
};

inline ui::ViewPtr glassPanel(ui::ViewPtr child, GlassPanelOptions o = {}) {
  return ui::make<GlassPanel>(std::move(child), o.radius, o.padding, o.borderColor, o.blur);
}

}  // namespace selvane::app::meridian
