/*
 * Draws a set of icons from hand-placed coordinates and converts icons to names and indexes and
 * back. The view makes a square paint box; its painter scales the canvas, wraps it in a pen helper
 * with the colour and stroke width, and passes that to one switch holding the glyph shapes. Since
 * the scale is set before drawing, coordinates and widths are in grid units, with y growing
 * downwards. Only the table of texts is kept between calls.
 */
#include "app/shared/meridian/ui/m_icon.h"

#include <array>
#include <cmath>
#include <string>
#include <numbers>

#include "toolkit/ui/core/layout.h"

namespace selvane::app::meridian {

using ui::Canvas;
using ui::Paint;
using ui::Path;

// There is no default case, so a compiler can warn about an enumerator without a name. The return
// after the switch serves values cast from an unnamed index such as 5, in step with drawGlyph,
// which draws the moon for them.
std::string_view nameOf(MIcon icon) {
  switch (icon) {
    case MIcon::power: return "power";
    case MIcon::layers: return "layers";
    case MIcon::server: return "server";
    case MIcon::crown: return "crown";
    case MIcon::user: return "user";
    case MIcon::signal: return "signal";
    case MIcon::alert: return "alert";
    case MIcon::chevron: return "chevron";
    case MIcon::check: return "check";
    case MIcon::shield: return "shield";
    case MIcon::globe: return "globe";
    case MIcon::clock: return "clock";
    case MIcon::minus: return "minus";
    case MIcon::square: return "square";
    case MIcon::close: return "close";
    case MIcon::arrowOut: return "arrowOut";
    case MIcon::search: return "search";
    case MIcon::star: return "star";
    case MIcon::starFilled: return "starFilled";
    case MIcon::sparkle: return "sparkle";
    case MIcon::gauge: return "gauge";
    case MIcon::bell: return "bell";
    case MIcon::palette: return "palette";
    case MIcon::help: return "help";
    case MIcon::doc: return "doc";
    case MIcon::menu: return "menu";
    case MIcon::sun: return "sun";
    case MIcon::moon: return "moon";
  }
  return "moon";
}

std::string_view toString(MIcon icon) {
  // Filled once, on the first call, and kept for the life of the program, because the function
  // returns views into these strings.
  static const auto kTexts = [] {
    // Indexed by the enum's value, so the size must exceed the highest index, now 31. Slots that
    // belong to no icon stay empty.
    std::array<std::string, 32> texts;
    for (MIcon i : kMIcons) texts[static_cast<std::size_t>(indexOf(i))] = "MIcon." + std::string(nameOf(i));
    return texts;
  }();
  // The unsigned modulo keeps a value cast from any integer inside the table: 33 reads slot 1 and
  // 5 reads an empty slot.
  return kTexts[static_cast<std::size_t>(indexOf(icon)) % kTexts.size()];
}

// Searches the list rather than casting, so that a gap such as 5 or a number past 31 can't become
// an enum value without a name.
std::optional<MIcon> mIconAt(int index) {
  for (MIcon i : kMIcons) {
    if (indexOf(i) == index) return i;
  }
  return std::nullopt;
}

namespace {

// The paints and shapes of one glyph on the 24-unit grid.
struct GlyphPen {
  // Borrowed: a pen must not outlive the paint call that made it.
  Canvas& canvas;
  Paint stroke;
  Paint filled;
  Paint dot;

  GlyphPen(Canvas& c, ui::Color color, double width) : canvas(c) {
    stroke = Paint{.color = color, .style = ui::PaintStyle::stroke, .strokeWidth = width,
                   .strokeCap = ui::StrokeCap::round, .strokeJoin = ui::StrokeJoin::round};
    filled = Paint{.color = color, .style = ui::PaintStyle::fill};
    // The dot's size follows the line width: a width of 1.6 gives a dot 2.4 units across.
    dot = Paint{.color = color, .style = ui::PaintStyle::stroke, .strokeWidth = 1.5 * width,
                .strokeCap = ui::StrokeCap::round};
  }

  void line(double x1, double y1, double x2, double y2) { canvas.drawLine({x1, y1}, {x2, y2}, stroke); }
  void circle(double cx, double cy, double r) { canvas.drawCircle({cx, cy}, r, stroke); }
  void disc(double cx, double cy, double r) { canvas.drawCircle({cx, cy}, r, filled); }
  // The round caps do the drawing here; the 0.01 avoids depending on how a canvas treats a line of
  // no length.
  void dotAt(double x, double y) { canvas.drawLine({x, y}, {x + 0.01, y}, dot); }
  void arc(double cx, double cy, double r, double start, double sweep) {
    canvas.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), start, sweep, false, stroke);
  }
  void rrect(double l, double t, double r, double b, double radius) {
    canvas.drawRRect(QRectF(l, t, r - l, b - t), ui::BorderRadius::circular(radius), stroke);
  }
  // Joins the points in the order given. Closing adds the edge back to the first point and gives
  // that corner a round join like the others, where an open shape ends in two caps.
  void poly(std::initializer_list<QPointF> points, bool closed) {
    Path p;
    bool first = true;
    for (QPointF pt : points) {
      if (first) p.moveTo(pt.x(), pt.y());
      else p.lineTo(pt.x(), pt.y());
      first = false;
    }
    if (closed) p.close();
    canvas.drawPath(p, stroke);
  }
  void path(const Path& p) { canvas.drawPath(p, stroke); }
};

// Draws one icon in grid units. Every case but the moon's must return: whatever leaves the switch
// goes on to the moon path at the end, which would then be drawn over the glyph.
void drawGlyph(GlyphPen& g, MIcon icon) {
  switch (icon) {
    case MIcon::power:
      g.line(12, 3.6, 12, 11.6);
      g.arc(12, 12.6, 8, -2.62, 5.24);
      return;
    case MIcon::layers:
      g.poly({{12, 3.6}, {20.4, 7.8}, {12, 12}, {3.6, 7.8}}, true);
      g.poly({{4.2, 12.2}, {12, 16.1}, {19.8, 12.2}}, false);
      g.poly({{4.2, 16.4}, {12, 20.3}, {19.8, 16.4}}, false);
      return;
    case MIcon::server:
      g.rrect(3.6, 4.2, 20.4, 10.4, 1.7);
      g.rrect(3.6, 13.6, 20.4, 19.8, 1.7);
      g.dotAt(7, 7.3);
      g.dotAt(7, 16.7);
      return;
    case MIcon::crown:
      g.poly({{4, 8.6}, {7.6, 11}, {12, 5}, {16.4, 11}, {20, 8.6}, {18.5, 18}, {5.5, 18}}, true);
      g.line(6.6, 20.4, 17.4, 20.4);
      return;
    case MIcon::user: {
      g.circle(12, 8.3, 3.5);
      // The shoulders: the second curve mirrors the first about x = 12 (5.2 and 18.8, 8.9 and
      // 15.1), so a change to one half needs its counterpart in the other.
      Path p;
      p.moveTo(5.2, 19.8);
      p.cubicTo(6.4, 16.5, 8.9, 15, 12, 15);
      p.cubicTo(15.1, 15, 17.6, 16.5, 18.8, 19.8);
      g.path(p);
      return;
    }
    case MIcon::signal:
      // Four bars, 4.5 apart, on a common base at y = 18.5. A smaller first y makes a taller bar;
      // the lengths are 2, 5.5, 9 and 13.
      g.line(5, 16.5, 5, 18.5);
      g.line(9.5, 13, 9.5, 18.5);
      g.line(14, 9.5, 14, 18.5);
      g.line(18.5, 5.5, 18.5, 18.5);
      return;
    case MIcon::alert:
      g.poly({{12, 4.2}, {21, 19.6}, {3, 19.6}}, true);
      g.line(12, 9.6, 12, 13.8);
      g.disc(12, 16.7, 0.8);
      return;
    case MIcon::chevron:
      g.poly({{9.5, 5.5}, {16, 12}, {9.5, 18.5}}, false);
      return;
    case MIcon::check:
      g.poly({{4.8, 12.4}, {9.5, 17.2}, {19.4, 6.8}}, false);
      return;
    case MIcon::shield: {
      Path p;
      p.moveTo(12, 3.4);
      p.lineTo(19, 6);
      p.lineTo(19, 11.7);
      // The two mirrored curves meet in the tip at (12, 20.7); close supplies the last edge, from
      // (5, 6) back to the top.
      p.cubicTo(19, 15.8, 16.1, 19.3, 12, 20.7);
      p.cubicTo(7.9, 19.3, 5, 15.8, 5, 11.7);
      p.lineTo(5, 6);
      p.close();
      g.path(p);
      g.poly({{9, 11.9}, {11.1, 14.1}, {15.1, 9.8}}, false);
      return;
    }
    case MIcon::globe:
      g.circle(12, 12, 8.4);
      // The pen has no oval helper, so this uses the canvas directly. The oval runs from y = 3.6
      // to 20.4 and so touches the circle at both poles.
      g.canvas.drawOval(QRectF(12 - 3.8, 12 - 8.4, 7.6, 16.8), g.stroke);
      g.line(3.6, 12, 20.4, 12);
      return;
    case MIcon::clock:
      g.circle(12, 12, 8.2);
      g.poly({{12, 7.6}, {12, 12}, {15.1, 14}}, false);
      return;
    case MIcon::minus:
      g.line(5, 12, 19, 12);
      return;
    case MIcon::square:
      g.rrect(5.5, 5.5, 18.5, 18.5, 1.2);
      return;
    case MIcon::close:
      g.line(6, 6, 18, 18);
      g.line(18, 6, 6, 18);
      return;
    case MIcon::arrowOut: {
      Path p;
      p.moveTo(7, 17);
      p.lineTo(17, 7);
      // A second moveTo starts a separate line in the same path; the head's corner at (17, 7)
      // falls on the end of the shaft.
      p.moveTo(9.4, 7);
      p.lineTo(17, 7);
      p.lineTo(17, 14.6);
      g.path(p);
      return;
    }
    case MIcon::search:
      g.circle(10.8, 10.8, 6.4);
      // The handle starts 4.8 × √2, about 6.8, from the lens centre, just beyond the radius of
      // 6.4, so its cap reaches no further inwards than the ring does.
      g.line(15.6, 15.6, 20, 20);
      return;
    case MIcon::star:
      g.canvas.drawPath(MIconPainter::starPath(), g.stroke);
      return;
    case MIcon::starFilled:
      g.canvas.drawPath(MIconPainter::starPath(), g.filled);
      return;
    case MIcon::sparkle: {
      Path p;
      // Four tips on the axes, at 3.2 and 20.8, joined by curves whose control points lie near the
      // centre lines, which pinches the sides inwards.
      p.moveTo(12, 3.2);
      p.cubicTo(12.6, 8.4, 15.6, 11.4, 20.8, 12);
      p.cubicTo(15.6, 12.6, 12.6, 15.6, 12, 20.8);
      p.cubicTo(11.4, 15.6, 8.4, 12.6, 3.2, 12);
      p.cubicTo(8.4, 11.4, 11.4, 8.4, 12, 3.2);
      p.close();
      g.path(p);
      return;
    }
    case MIcon::gauge:
      // An open arc of 2.08 radians, about 119 degrees. The needle and the hub start from the
      // arc's own centre, (12, 14), so the three must move together.
      g.arc(12, 14, 8, 3.6, 2.08);
      g.line(12, 14, 16.2, 9.6);
      g.disc(12, 14, 1.4);
      return;
    case MIcon::bell: {
      Path body;
      body.moveTo(5.6, 16.2);
      body.lineTo(6.6, 14.6);
      body.lineTo(6.6, 10.4);
      body.cubicTo(6.6, 6.9, 9, 4.4, 12, 4.4);
      body.cubicTo(15, 4.4, 17.4, 6.9, 17.4, 10.4);
      body.lineTo(17.4, 14.6);
      body.lineTo(18.4, 16.2);
      g.path(body);
      g.line(4.4, 16.2, 19.6, 16.2);
      Path clapper;
      clapper.moveTo(10, 19.2);
      clapper.cubicTo(10.4, 20.1, 11.1, 20.5, 12, 20.5);
      clapper.cubicTo(12.9, 20.5, 13.6, 20.1, 14, 19.2);
      g.path(clapper);
      return;
    }
    case MIcon::palette: {
      Path p;
      p.moveTo(12, 4);
      p.cubicTo(7.2, 4, 3.8, 7.4, 3.8, 11.6);
      p.cubicTo(3.8, 16, 7.3, 19.6, 12, 19.6);
      p.cubicTo(13.4, 19.6, 14.2, 18.6, 14.2, 17.6);
      p.cubicTo(14.2, 16.9, 13.8, 16.4, 13.8, 15.8);
      p.cubicTo(13.8, 14.8, 14.7, 14.2, 15.7, 14.2);
      p.lineTo(17.2, 14.2);
      p.cubicTo(19, 14.2, 20.2, 12.7, 20.2, 10.9);
      p.cubicTo(20.2, 7, 16.5, 4, 12, 4);
      p.close();
      g.path(p);
      g.disc(8.2, 9.2, 1.15);
      g.disc(12, 7.6, 1.15);
      g.disc(15.7, 9.4, 1.15);
      g.disc(7.4, 13.2, 1.15);
      return;
    }
    case MIcon::help: {
      g.circle(12, 12, 8.4);
      Path p;
      p.moveTo(9.4, 9.6);
      p.cubicTo(9.6, 7.8, 11, 6.8, 12.5, 6.9);
      p.cubicTo(14.1, 7, 15.2, 8.2, 15.1, 9.5);
      p.cubicTo(15, 11.4, 12.6, 11.6, 12.2, 13.4);
      g.path(p);
      g.line(12.2, 14.6, 12.2, 15.8);
      g.disc(12.2, 17.8, 0.85);
      return;
    }
    case MIcon::doc:
      g.poly({{6.2, 3.8}, {14, 3.8}, {18, 7.8}, {18, 20.2}, {6.2, 20.2}}, true);
      g.poly({{14, 3.8}, {14, 7.8}, {18, 7.8}}, false);
      g.line(8.8, 12, 15.2, 12);
      g.line(8.8, 15.2, 15.2, 15.2);
      return;
    case MIcon::menu:
      g.line(4.2, 7.4, 19.8, 7.4);
      g.line(4.2, 12, 19.8, 12);
      g.line(4.2, 16.6, 19.8, 16.6);
      return;
    case MIcon::sun:
      g.circle(12, 12, 4.1);
      // Eight rays, 45 degrees apart, from radius 6.6 to 9. For k = 1 that is a line from about
      // (16.7, 16.7) to (18.4, 18.4).
      for (int k = 0; k < 8; ++k) {
        const double a = k * std::numbers::pi / 4;
        g.line(12 + 6.6 * std::cos(a), 12 + 6.6 * std::sin(a), 12 + 9 * std::cos(a), 12 + 9 * std::sin(a));
      }
      return;
    case MIcon::moon:
      break;
  }
  // `moon`, and whatever index no glyph above claims.
  Path p;
  // Three curves run round the outer edge and two return along the inner one, ending exactly on
  // the starting point.
  p.moveTo(19.4, 14.6);
  p.cubicTo(18.2, 18.1, 14.9, 20.4, 11.3, 20.1);
  p.cubicTo(7.2, 19.8, 4, 16.3, 4, 12.2);
  p.cubicTo(4, 8.3, 6.9, 5, 10.7, 4.3);
  p.cubicTo(9.3, 6.5, 9.4, 9.6, 11.2, 11.9);
  p.cubicTo(13.1, 14.3, 16.4, 15.3, 19.4, 14.6);
  p.close();
  g.path(p);
}

}  // namespace

Path MIconPainter::starPath() {
  Path p;
  for (int i = 0; i < 10; ++i) {
    // Even points are the tips, odd ones the notches between them.
    const double r = i % 2 == 0 ? 8.2 : 3.6;
    // Steps of 36 degrees, turned back a quarter so that point 0 is at the top, (12, 3.8); point 1
    // is then at about (14.1, 9.1).
    const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
    const double x = 12 + r * std::cos(a), y = 12 + r * std::sin(a);
    if (i == 0) p.moveTo(x, y);
    else p.lineTo(x, y);
  }
  p.close();
  return p;
}

void MIconPainter::paint(Canvas& canvas, QSizeF size) const {
  // Saved and restored so that the scale doesn't stay on the canvas for whatever is painted next.
  canvas.save();
  // The width sets the scale on both axes, so a box lower than it is wide can't hold the whole
  // grid. At 48 wide the factor is 2 and a stroke of 1.6 comes out 3.2 wide.
  const double s = size.width() / 24.0;
  canvas.scale(s, s);
  GlyphPen pen(canvas, color, stroke);
  drawGlyph(pen, icon);
  canvas.restore();
}

bool MIconPainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const MIconPainter*>(&oldPainter);
  if (!old) return true;
  return !(old->icon == icon && old->color == color && old->stroke == stroke);
}

ui::ViewPtr MIconView::build(ui::BuildContext&) const {
  // There is no child to take a size from, so the square is passed explicitly.
  return ui::customPaint(std::make_shared<MIconPainter>(icon, color, stroke), nullptr, QSizeF(size, size));
}

}  // namespace selvane::app::meridian
