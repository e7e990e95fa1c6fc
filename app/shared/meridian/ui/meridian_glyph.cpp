/*
 * Draws the brand mark and sets it beside a name. The lockup makes its mark through the glyph view
 * without a colour, so the mark takes the accent while the name takes the text colour. The painter
 * itself receives plain values and never looks at the scope.
 */
#include "app/shared/meridian/ui/meridian_glyph.h"

#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

void GlyphPainter::paint(ui::Canvas& canvas, QSizeF size) const {
  canvas.save();
  const double s = size.width() / 24.0;
  canvas.scale(s, s);
  const ui::Paint thin{.color = color, .style = ui::PaintStyle::stroke, .strokeWidth = stroke,
                       .strokeCap = ui::StrokeCap::round};
  canvas.drawCircle({12, 12}, 8.6, thin);
  canvas.drawOval(QRectF(12 - 4, 12 - 8.6, 8, 17.2), thin);
  canvas.drawLine({3.4, 12}, {20.6, 12}, thin);
  // At 4.4 from the centre the circle is about 7.4 wide on each side; the line stops at 6.9, so
  // its round caps don't stick out past the ring.
  canvas.drawLine({5.1, 7.6}, {18.9, 7.6}, thin);
  canvas.drawLine({5.1, 16.4}, {18.9, 16.4}, thin);
  ui::Paint bold = thin;
  bold.strokeWidth = 1.9 * stroke;
  // Goes over 1.5 radians, about 86 degrees, of the outer circle again with the wider pen: 3.04
  // units for a stroke of 1.6.
  canvas.drawArc(QRectF(12 - 8.6, 12 - 8.6, 17.2, 17.2), -2.55, 1.5, false, bold);
  canvas.restore();
}

bool GlyphPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const GlyphPainter*>(&oldPainter);
  return !old || old->color != color || old->stroke != stroke;
}

ui::ViewPtr MeridianGlyph::build(ui::BuildContext& context) const {
  const ui::Color c = color ? *color : MeridianScope::of(context).tokens.accent;
  return ui::customPaint(std::make_shared<GlyphPainter>(c, stroke), nullptr, QSizeF(size, size));
}

ui::ViewPtr BrandLockup::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  const ui::TextStyle style{.color = t.text,
                            .fontSize = compact ? 14.0 : 15.0,
                            .fontWeight = 600,
                            .letterSpacing = 0.2,
                            .height = 1.1,
                            .fontFamily = "RaravO",
                            .fontFamilyFallback = meridianFontFallback()};
  // The gap grows with the mark: a size of 20 gives 7.6.
  return ui::row({meridianGlyph(size, std::nullopt, 1.6), ui::gap(0.38 * size), ui::text(name, style, {.maxLines = 1})},
                 {.crossAxisAlignment = ui::CrossAxisAlignment::center, .mainAxisSize = ui::MainAxisSize::min});
}

}  // namespace selvane::app::meridian
