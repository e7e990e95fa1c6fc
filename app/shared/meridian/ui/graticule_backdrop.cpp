/*
 * Puts a square grid beneath a child view. The two line colours are taken from the scope's tokens
 * at build time and handed to the painter, which repaints only when one of them changes.
 */
#include "app/shared/meridian/ui/graticule_backdrop.h"

#include "app/shared/meridian/ui/meridian_scope.h"

namespace selvane::app::meridian {

ui::ViewPtr GraticuleBackdrop::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  return ui::customPaint(std::make_shared<GraticulePainter>(t.gridMinor, t.gridMajor), child);
}

void GraticulePainter::paint(ui::Canvas& canvas, QSizeF size) const {
  const ui::Paint minorPen{.color = minor, .style = ui::PaintStyle::stroke, .strokeWidth = 1};
  const ui::Paint majorPen{.color = major, .style = ui::PaintStyle::stroke, .strokeWidth = 1};
  // The bound is inclusive: a width of 256 gives five lines, from x = 0 to x = 256, and k = 0 and
  // k = 4 take the major pen.
  for (int k = 0; k * kSpacing <= size.width(); ++k) {
    const double x = k * kSpacing;
    canvas.drawLine({x, 0}, {x, size.height()}, k % 4 == 0 ? majorPen : minorPen);
  }
  for (int k = 0; k * kSpacing <= size.height(); ++k) {
    const double y = k * kSpacing;
    canvas.drawLine({0, y}, {size.width(), y}, k % 4 == 0 ? majorPen : minorPen);
  }
}

bool GraticulePainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const GraticulePainter*>(&oldPainter);
  return !old || old->minor != minor || old->major != major;
}

}  // namespace selvane::app::meridian
