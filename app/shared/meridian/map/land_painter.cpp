/*
 * Paints the land from back to front: shadow, glow, fill, borders, coast lines, then lakes. The
 * outlines come from a LandShape, which makeLandPaths turns into paint paths; a one-entry store
 * keyed by the shape lets painters of the same shape reuse them. A painter that was handed its own
 * paths does not reach for that store, so it can paint on another thread. The sea is a separate
 * view, a radial gradient derived from the theme's sea colour.
 */
#include <algorithm>
#include <cmath>

#include "app/shared/meridian/map/map_layers.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian::map_layers {

namespace {

// The shadow under the land: stronger on the dark variants.
constexpr double kShadowOpacityLight = 0.12;
constexpr double kShadowOpacityDark = 0.6;
constexpr double kShadowSigma = 8;
constexpr double kShadowDrop = 3;
// Three widening glow strokes, each fainter.
constexpr double kGlowWidths[] = {10, 22, 38};
// Paired by index with the widths above; the glow loop in paint() counts on three of each.
constexpr double kGlowAlphaFactors[] = {0.42, 0.2, 0.09};
constexpr double kBorderWidth = 1.2;
constexpr double kCoastWidth = 1.1;
constexpr double kLakeOutlineOpacity = 0.55;
constexpr double kLakeOutlineWidth = 0.9;
// The sea's darkest edge on the dark variants.
constexpr ui::Color kDeepSea = 0xFF03060B;

// Scales the alpha the colour already has instead of replacing it: alpha 200 times 0.42 gives 84.
ui::Color withAlphaTimes(ui::Color c, double factor) { return c.withAlpha(int(std::lround(c.alpha() * factor))); }

// Moves red, green and blue by the same amount and keeps alpha. The clamp stops a channel from
// spilling into its neighbour when packed: 0xFF03060B moved by -5 gives 0xFF000106.
ui::Color shiftChannels(ui::Color c, int by) {
  auto ch = [by](int v) { return std::clamp(v + by, 0, 255); };
  return ui::Color((std::uint32_t(c.alpha()) << 24) | (std::uint32_t(ch(c.red())) << 16) |
                   (std::uint32_t(ch(c.green())) << 8) | std::uint32_t(ch(c.blue())));
}

}  // namespace

// One entry, like the land cache: the land and map painters of a frame
// share the shape, and so its paths.
struct KeptLandPaths {
  // Weak, so the store does not keep a shape alive. Once the shape is gone lock() gives null, so a
  // new shape at the same address is not mistaken for it.
  std::weak_ptr<const LandShape> shape;
  std::shared_ptr<const LandPaths> paths;
};

// Reads and writes of the entry are not synchronised, so its callers must share one thread.
KeptLandPaths& keptLandPaths() {
  static KeptLandPaths kept;
  return kept;
}

std::shared_ptr<const LandPaths> landPathsFor(const std::shared_ptr<const LandShape>& shape) {
  KeptLandPaths& kept = keptLandPaths();
  if (!shape) return std::make_shared<const LandPaths>();
  // Matches by identity: an equal shape built separately gets new paths.
  if (kept.paths && kept.shape.lock() == shape) return kept.paths;
  std::shared_ptr<const LandPaths> paths = makeLandPaths(*shape);
  kept.shape = shape;
  kept.paths = paths;
  return paths;
}

void forgetLandPaths(const std::shared_ptr<const LandShape>& shape) {
  KeptLandPaths& kept = keptLandPaths();
  // Clears the entry only if it belongs to this shape, so a late call for an old shape leaves a
  // newer one's paths in place.
  if (!shape || !kept.paths || kept.shape.lock() != shape) return;
  kept = KeptLandPaths();
}

bool keepsLandPaths(const std::shared_ptr<const LandShape>& shape) {
  const KeptLandPaths& kept = keptLandPaths();
  return shape && kept.paths && kept.shape.lock() == shape;
}

std::shared_ptr<const LandPaths> makeLandPaths(const LandShape& shape) {
  auto paths = std::make_shared<LandPaths>();
  paths->land = ui::Path(shape.coastPath());
  // Where no coast overlaps the view, every coast is stroked. Where every
  // coast is stroked, the coast lines are the land outline itself (the same
  // paths in the same order): one path, flattened once, not a second copy.
  const std::size_t visible = shape.visibleCoastPathCount();
  // With 12 coast pieces, 0 or 12 visible share the land path, while 5 visible get a path of their
  // own.
  const bool everyCoast = visible == 0 || visible == shape.coastPathCount();
  paths->coasts = everyCoast ? paths->land : ui::Path(shape.visibleCoastPath());
  paths->lakes = ui::Path(shape.lakePath());
  paths->hasLakes = shape.lakePathCount() > 0;
  paths->borders = ui::Path(shape.borderPath());
  return paths;
}

LandPainter::LandPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape)
    : tokens_(&tokens), shape_(std::move(shape)) {}

// The tokens are held by address and must outlive the painter.
LandPainter::LandPainter(const MeridianTokens& tokens, std::shared_ptr<const LandShape> shape,
                         std::shared_ptr<const LandPaths> paths)
    : tokens_(&tokens), shape_(std::move(shape)), paths_(std::move(paths)) {}

bool LandPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const LandPainter*>(&oldPainter);
  // The paths are left out because they follow from the shape.
  return !old || old->tokens_ != tokens_ || old->shape_ != shape_;
}

void LandPainter::paint(ui::Canvas& canvas, QSizeF) const {
  const MeridianTokens& t = *tokens_;
  // Holding a shared pointer here keeps the paths alive until the painting ends, even if the store
  // moves on to another shape.
  const std::shared_ptr<const LandPaths> kept = paths_ ? paths_ : landPathsFor(shape_);
  const LandPaths& p = *kept;

  canvas.save();
  canvas.translate(0, kShadowDrop);
  canvas.drawPath(p.land, {.color = ui::kBlack.withOpacity(t.isLight() ? kShadowOpacityLight : kShadowOpacityDark),
                           .maskBlurSigma = kShadowSigma});
  canvas.restore();

  // The fill drawn next hides the inner half of each stroke, so widths of 10, 22 and 38 show 5, 11
  // and 19 pixels out to sea.
  for (int i = 0; i < 3; ++i) {
    canvas.drawPath(p.land, {.color = withAlphaTimes(t.coastGlow, kGlowAlphaFactors[i]),
                             .style = ui::PaintStyle::stroke,
                             .strokeWidth = kGlowWidths[i]});
  }

  canvas.drawPath(p.land, {.color = t.land});

  canvas.drawPath(p.borders, {.color = t.mapBorder,
                              .style = ui::PaintStyle::stroke,
                              .strokeWidth = kBorderWidth,
                              .strokeCap = ui::StrokeCap::round,
                              .strokeJoin = ui::StrokeJoin::round});

  canvas.drawPath(p.coasts, {.color = t.coast, .style = ui::PaintStyle::stroke, .strokeWidth = kCoastWidth});

  // Lakes are not holes in the land: they are painted over it in the sea colour, after the
  // borders, so a border crossing a lake is covered.
  if (p.hasLakes) {
    canvas.drawPath(p.lakes, {.color = t.sea});
    canvas.drawPath(p.lakes, {.color = t.coast.withOpacity(kLakeOutlineOpacity),
                              .style = ui::PaintStyle::stroke,
                              .strokeWidth = kLakeOutlineWidth});
  }
}

ui::Color seaDrop(ui::Color color) { return shiftChannels(color, -5); }
ui::Color seaLift(ui::Color color) { return shiftChannels(color, 6); }

ui::ViewPtr sea(const MeridianTokens& tokens) {
  const ui::Color s = tokens.sea;
  // Both variants need three colours, one per stop. The light one stays flat up to 0.55 and then
  // darkens.
  std::vector<ui::Color> colors =
      tokens.isLight() ? std::vector<ui::Color>{s, s, seaDrop(s)} : std::vector<ui::Color>{seaLift(s), s, kDeepSea};
  return ui::decoratedBox(ui::BoxDecoration{.gradient = ui::RadialGradient{.center = {0, -0.18},
                                                                            .radius = 1.1,
                                                                            .colors = std::move(colors),
                                                                            .stops = {0, 0.55, 1}}});
}

}  // namespace selvane::app::meridian::map_layers
