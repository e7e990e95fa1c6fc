#pragma once

#include <optional>
#include <string_view>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app::meridian {

// The line glyphs of the Radizuzo look, drawn by our own painter on a 24-unit
// grid. The indexes are explicit and stable: 5, 6, 8 and 15 name nothing.
enum class MIcon {
  power = 0,
  layers = 1,
  server = 2,
  crown = 3,
  user = 4,
  signal = 7,
  alert = 9,
  chevron = 10,
  check = 11,
  shield = 12,
  globe = 13,
  clock = 14,
  minus = 16,
  square = 17,
  close = 18,
  arrowOut = 19,
  search = 20,
  star = 21,
  starFilled = 22,
  sparkle = 23,
  gauge = 24,
  bell = 25,
  palette = 26,
  help = 27,
  doc = 28,
  menu = 29,
  sun = 30,
  moon = 31,
};

// Every glyph, in index order.
inline constexpr MIcon kMIcons[] = {
    MIcon::power,  MIcon::layers, MIcon::server,   MIcon::crown,  MIcon::user,   MIcon::signal,     MIcon::alert,
    MIcon::chevron, MIcon::check, MIcon::shield,   MIcon::globe,  MIcon::clock,  MIcon::minus,      MIcon::square,
    MIcon::close,  MIcon::arrowOut, MIcon::search, MIcon::star,   MIcon::starFilled, MIcon::sparkle, MIcon::gauge,
    MIcon::bell,   MIcon::palette, MIcon::help,    MIcon::doc,    MIcon::menu,   MIcon::sun,        MIcon::moon,
};

inline constexpr int indexOf(MIcon icon) { return static_cast<int>(icon); }
// "power", "arrowOut", ...
std::string_view nameOf(MIcon icon);
// "MIcon.power" and so on.
std::string_view toString(MIcon icon);
// The glyph of an index; none for the unnamed and out-of-range ones.
std::optional<MIcon> mIconAt(int index);

// Paints one glyph scaled from the 24-unit grid to the box's width. Strokes
// are `stroke` grid units wide with round caps and joins; dots are 1.5 ×
// `stroke`; filled circles keep their radius at any stroke.
class MIconPainter final : public ui::CustomPainter {
 public:
  MIconPainter(MIcon icon, ui::Color color, double stroke) : icon(icon), color(color), stroke(stroke) {}
  MIcon icon;
  ui::Color color;
  double stroke;

  void paint(ui::Canvas& canvas, QSizeF size) const override;
  // Repaints unless icon, colour (by value) and stroke are all the same.
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
  // The closed ten-point star of `star` and `starFilled`.
  static ui::Path starPath();
};

// One glyph in a `size` × `size` box.
class MIconView final : public ui::StatelessView {
 public:
  MIconView(MIcon icon, double size, ui::Color color, double stroke)
      : icon(icon), size(size), color(color), stroke(stroke) {}
  MIcon icon;
  double size;
  ui::Color color;
  double stroke;

  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr mIconView(MIcon icon, double size, ui::Color color, double stroke) {
  return ui::make<MIconView>(icon, size, color, stroke);
}

}  // namespace selvane::app::meridian
