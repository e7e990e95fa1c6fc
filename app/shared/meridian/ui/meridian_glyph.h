#pragma once

#include <optional>
#include <string>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app::meridian {

// Paints the brand mark, a meridian globe with a bold arc, on the 24-unit grid.
class GlyphPainter final : public ui::CustomPainter {
 public:
  GlyphPainter(ui::Color color, double stroke) : color(color), stroke(stroke) {}
  ui::Color color;
  double stroke;
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
};

// The brand mark in a `size` × `size` square, in `color` or the accent.
class MeridianGlyph final : public ui::StatelessView {
 public:
  MeridianGlyph(double size, std::optional<ui::Color> color, double stroke)
      : size(size), color(color), stroke(stroke) {}
  double size;
  std::optional<ui::Color> color;
  double stroke;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr meridianGlyph(double size, std::optional<ui::Color> color = std::nullopt, double stroke = 1.6) {
  return ui::make<MeridianGlyph>(size, color, stroke);
}

// The mark with the product name beside it, 0.38 × size apart.
class BrandLockup final : public ui::StatelessView {
 public:
  BrandLockup(std::string name, double size, bool compact = false)
      : name(std::move(name)), size(size), compact(compact) {}
  std::string name;
  double size;  // of the mark
  bool compact;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr brandLockup(std::string name, double size, bool compact = false) {
  return ui::make<BrandLockup>(std::move(name), size, compact);
}

}  // namespace selvane::app::meridian
