/*
 * Builds the small labelled views that float over the map: place markers, the arc's chip and the
 * hovered pin's bubble. Each function assembles its card from the theme tokens and, where the side
 * matters, picks it from the position. It then hands an anchor point and a fraction of the view's
 * own size to placed, so no text has to be measured here. No state is kept between calls;
 * everything comes from the arguments.
 */
#include "app/shared/meridian/map/map_layers.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian::map_layers {

namespace {

// Sets both the dot's box and the half-dot offset in marker, so a new size keeps the dot centred
// on its place.
constexpr double kMarkerDot = 11;
constexpr double kMarkerGap = 7;
// A bubble for a pin closer than this to the top hangs below it.
constexpr double kBubbleBelowY = 70;
constexpr QSizeF kArrowSize{16, 7.5};

ui::TextStyle weight600(ui::TextStyle style) {
  style.fontWeight = 600;
  return style;
}

ui::ViewPtr glassPill(const MeridianTokens& t, ui::EdgeInsets padding, ui::ViewPtr child) {
  return ui::box({.padding = padding,
                  .decoration = ui::BoxDecoration{.color = t.glass,
                                                  .border = ui::Border::all({t.hairline, 1}),
                                                  .borderRadius = ui::BorderRadius::circular(t.radiusPill)}},
                 std::move(child));
}

// `child` with its top-left corner at `at`, moved by a fraction of its own size.
ui::ViewPtr placed(QPointF at, QPointF fraction, ui::ViewPtr child) {
  // The child's size is not known here, so the shift is a fraction of it: -0.5 across centres it
  // on the point, -1 down puts its bottom edge there. The wrapper keeps these overlays from taking
  // pointer input meant for the map.
  return ui::positioned({.left = at.x(), .top = at.y()},
                        ui::ignorePointer(ui::fractionalTranslation(fraction, std::move(child))));
}

}  // namespace

ui::ViewPtr marker(const MeridianTokens& t, QPointF position, QSizeF viewSize, const std::string& label,
                   const std::string& sub, ui::Color color) {
  // In a view 1000 wide, x 750 counts as right: the card then grows leftwards from the dot, away
  // from the near edge. The same alignment serves the text lines and the outer column, so the dot
  // stays at the anchored side.
  const bool right = position.x() > 0.7 * viewSize.width();
  const auto cross = right ? ui::CrossAxisAlignment::end : ui::CrossAxisAlignment::start;
  auto dot = ui::box({.width = kMarkerDot,
                      .height = kMarkerDot,
                      .decoration = ui::BoxDecoration{.color = color,
                                                      .border = ui::Border::all({t.bg, 2.5}),
                                                      .boxShadow = {{.color = color.withOpacity(0.5), .blurRadius = 12}},
                                                      .shape = ui::BoxShape::circle}});
  auto card = glassPill(t, ui::EdgeInsets::symmetric(10, 5),
                        ui::column({ui::text(label, weight600(MeridianType::label(t.text))), ui::gap(1),
                                    ui::text(sub, MeridianType::micro(t.textMuted))},
                                   {.crossAxisAlignment = cross, .mainAxisSize = ui::MainAxisSize::min}));
  // Past 64% of the height the dot comes first with the card under it; higher up the card stands
  // above the dot.
  const bool dotFirst = position.y() > 0.64 * viewSize.height();
  std::vector<ui::ViewPtr> children = dotFirst ? std::vector<ui::ViewPtr>{dot, ui::gap(kMarkerGap), card}
                                               : std::vector<ui::ViewPtr>{card, ui::gap(kMarkerGap), dot};
  // The dot sits on the place itself (where the link's pin is), the card
  // beside it on the side with room.
  const double half = kMarkerDot / 2;
  // The anchored corner is the dot's outer corner, which is why neither the card's size nor the
  // gap enters the sum. For a place at (300, 200) with the card above and to the right, the corner
  // is (294.5, 205.5); the column ends there at its bottom left, and its last 11 px, the dot,
  // centre on the place.
  const QPointF corner(right ? position.x() + half : position.x() - half,
                       dotFirst ? position.y() - half : position.y() + half);
  return placed(corner, {right ? -1.0 : 0.0, dotFirst ? 0.0 : -1.0},
                ui::column(std::move(children), {.crossAxisAlignment = cross, .mainAxisSize = ui::MainAxisSize::min}));
}

ui::ViewPtr arcChip(const MeridianTokens& t, const ArcGeometry& arc, const std::string& label,
                    const std::string& value) {
  auto chip = glassPill(t, ui::EdgeInsets::symmetric(8, 3),
                        ui::row({ui::text(label, MeridianType::micro(t.textMuted, 1.2)), ui::gap(6),
                                 ui::text(value, MeridianType::mono(t.text, 11))},
                                {.mainAxisSize = ui::MainAxisSize::min}));
  // Raising the chip by 1.7 of its height leaves 0.7 of it as clearance: a chip 20 px tall ends 14
  // px above the arc.
  return placed(arc.at(0.5), {-0.5, -1.7}, std::move(chip));
}

ui::ViewPtr nodeBubble(const MeridianTokens& t, const MapNode& pin, const std::string& actionLabel,
                       QPointF position, QSizeF viewSize) {
  (void)viewSize;
  std::vector<ui::ViewPtr> lines{ui::text(actionLabel + " · " + pin.title, weight600(MeridianType::label(t.text)))};
  // Without a label the gap goes too, so the bubble closes up to a single line.
  if (!pin.label.empty()) {
    lines.push_back(ui::gap(1));
    lines.push_back(ui::text(pin.label, MeridianType::micro(t.textMuted)));
  }
  // Only maintenance is muted; every other status shows the accent colour.
  auto statusDot = ui::box(
      {.width = 6,
       .height = 6,
       .decoration = ui::BoxDecoration{.color = pin.status == MapNodeStatus::maintenance ? t.textMuted : t.accent,
                                       .shape = ui::BoxShape::circle}});
  auto card = ui::box(
      {.padding = ui::EdgeInsets::symmetric(12, 6),
       .decoration = ui::BoxDecoration{.color = t.surface,
                                       .border = ui::Border::all({t.hairline, 1}),
                                       .borderRadius = ui::BorderRadius::circular(8),
                                       .boxShadow = {{.color = ui::kBlack.withOpacity(0.35),
                                                      .offset = {0, 4},
                                                      .blurRadius = 12}}}},
      ui::row({statusDot, ui::gap(8),
               ui::column(std::move(lines), {.crossAxisAlignment = ui::CrossAxisAlignment::start,
                                             .mainAxisSize = ui::MainAxisSize::min})},
              {.mainAxisSize = ui::MainAxisSize::min}));
  // The arrow sits between the card and the pin, pointing at the pin.
  const bool below = position.y() < kBubbleBelowY;
  // Fill and border repeat the card's colours so the two read as one shape. The direction is the
  // opposite of the side: a pin at y 40 gets its bubble below, so the arrow points up and comes
  // first.
  auto arrow = ui::customPaint(std::make_shared<ArrowPainter>(t.surface, t.hairline, !below), nullptr, kArrowSize);
  std::vector<ui::ViewPtr> children = below ? std::vector<ui::ViewPtr>{arrow, card}
                                            : std::vector<ui::ViewPtr>{card, arrow};
  // The arrow's end of the column touches the pin: its top edge when below, its bottom edge
  // otherwise. Centring the column's children keeps the arrow over the pin's x however wide the
  // card grows.
  return placed(position, {-0.5, below ? 0.0 : -1.0},
                ui::column(std::move(children), {.crossAxisAlignment = ui::CrossAxisAlignment::center,
                                                 .mainAxisSize = ui::MainAxisSize::min}));
}

}  // namespace selvane::app::meridian::map_layers
