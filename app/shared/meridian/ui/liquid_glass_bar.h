#pragma once

#include <vector>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app::meridian {

// The frosted bar under the phone tab bar: soft shadows, a blurred backdrop,
// a light tint, a sheen from the top and a bright rim. With animations
// disabled it turns opaque: no shadows, blur or rim (the sheen stays).
class LiquidGlassBar final : public ui::StatelessView {
 public:
  LiquidGlassBar(ui::ViewPtr child, double radius, double blur, double height)
      : child(std::move(child)), radius(radius), blur(blur), height(height) {}
  ui::ViewPtr child;
  double radius;
  double blur;
  double height;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

// Strokes a 1-pixel rim inset by half a pixel, its colour running from the
// top-left to the bottom-right corner through four colours.
class GlassRimPainter final : public ui::CustomPainter {
 public:
  GlassRimPainter(std::vector<ui::Color> colors, double radius) : colors(std::move(colors)), radius(radius) {}
  std::vector<ui::Color> colors;
  double radius;
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
};

}  // namespace selvane::app::meridian
