/*
 * Builds a glass bar as a stack: shadows at the back, then a blurred and tinted backdrop, a sheen,
 * a rim and the child on top. The setting that disables animations is read once and decides in
 * several places which of these layers exist. The rim has its own painter, which gets its colours
 * and radius when it is made.
 */
#include "app/shared/meridian/ui/liquid_glass_bar.h"

#include <algorithm>

#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {

namespace {
constexpr ui::Color kMistShadow{0xFF0F2C3A};
}  // namespace

ui::ViewPtr LiquidGlassBar::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  const bool still = context.media().disableAnimations;
  const bool light = t.isLight();
  const ui::BorderRadius corners = ui::BorderRadius::circular(radius);

  std::vector<ui::BoxShadow> shadows;
  if (!still) {
    shadows.push_back({.color = light ? kMistShadow.withOpacity(0.3) : ui::Color(0x9E000000),
                       .offset = {0, 14}, .blurRadius = 34, .spreadRadius = -14});
    shadows.push_back({.color = ui::kBlack.withOpacity(light ? 0.08 : 0.16), .offset = {0, 3}, .blurRadius = 10});
  }
  // Without the blur a translucent tint would let the sharp page show through, so the surface
  // colour takes its place.
  const ui::Color tint = still ? t.surface : light ? ui::Color(0x66FFFFFF) : t.glass.withOpacity(0.34);

  const double top = light ? 0.58 : 0.10;
  const double mid = light ? 0.16 : 0.03;
  // White that fades downwards: in the light set 0.58 opaque at the top edge, 0.16 at 18 % of the
  // height and clear from 46 % on.
  ui::ViewPtr sheen = ui::decoratedBox(
      {.gradient = ui::LinearGradient{.begin = ui::alignments::topCenter, .end = ui::alignments::bottomCenter,
                                      .colors = {ui::kWhite.withOpacity(top), ui::kWhite.withOpacity(mid),
                                                 ui::kWhite.withOpacity(0)},
                                      .stops = {0, 0.18, 0.46}},
       .borderRadius = corners});

  std::vector<ui::ViewPtr> layers{ui::positionedFill(ui::ignorePointer(sheen))};
  if (!still) {
    std::vector<ui::Color> rim = light ? std::vector<ui::Color>{0xFFFFFFFF, 0x8CFFFFFF, 0x0F0F2C3A, 0x290F2C3A}
                                       : std::vector<ui::Color>{0x94FFFFFF, 0x29FFFFFF, 0x0AFFFFFF, 0x38FFFFFF};
    layers.push_back(ui::positionedFill(
        ui::ignorePointer(ui::customPaint(std::make_shared<GlassRimPainter>(std::move(rim), radius)))));
  }
  // Pushed last, so the content paints over the sheen and the rim. It is the one layer not wrapped
  // in a fill and so gives the stack its size.
  layers.push_back(ui::sizedBox(ui::kInfinity, height, child));

  ui::ViewPtr glass = ui::decoratedBox({.color = tint, .borderRadius = corners}, ui::stack(std::move(layers)));
  // The blur clips itself to the rounded bar; the clip of the content sits
  // inside it, since a clip around a backdrop blur hides the page from it.
  glass = ui::backdropBlur(still ? 0 : blur, ui::clipRRect(corners, std::move(glass)), corners);
  if (shadows.empty()) return glass;
  // The shadows are a sibling behind the glass, not its parent: the glass
  // must blur the page itself, not a layer the shadow box paints into.
  return ui::stack({ui::positionedFill(ui::decoratedBox({.borderRadius = corners, .boxShadow = std::move(shadows)})),
                    std::move(glass)});
}

void GlassRimPainter::paint(ui::Canvas& canvas, QSizeF size) const {
  // The gradient's four stops need one colour each, and a box of 1 pixel or less has no area left
  // once it is inset.
  if (colors.size() != 4 || size.width() <= 1 || size.height() <= 1) return;
  const QRectF area(QPointF(0, 0), size);
  // A stroke straddles its path, so a path at 0.5 covers exactly the pixel from 0 to 1 and nothing
  // spills over the edge.
  const QRectF inset = area.adjusted(0.5, 0.5, -0.5, -0.5);
  ui::Paint pen{.style = ui::PaintStyle::stroke, .strokeWidth = 1};
  pen.shader = ui::LinearGradient{.begin = ui::alignments::topLeft, .end = ui::alignments::bottomRight,
                                  .colors = colors, .stops = {0, 0.24, 0.56, 1}};
  pen.shaderRect = area;
  // Losing the same half pixel keeps the rim parallel to the bar's corners: a radius of 20 becomes
  // 19.5. The lower bound of 0 serves radii under 0.5.
  canvas.drawRRect(inset, ui::BorderRadius::circular(std::max(0.0, radius - 0.5)), pen);
}

bool GlassRimPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const GlassRimPainter*>(&oldPainter);
  return !old || old->radius != radius || old->colors != colors;
}

}  // namespace selvane::app::meridian
