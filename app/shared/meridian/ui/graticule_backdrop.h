#pragma once

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app::meridian {

// A grid under its child, lines every 64 pixels from the top-left corner,
// every fourth in the major grid colour.
class GraticuleBackdrop final : public ui::StatelessView {
 public:
  explicit GraticuleBackdrop(ui::ViewPtr child) : child(std::move(child)) {}
  ui::ViewPtr child;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

// Paints the graticule's lines, 1 pixel wide.
class GraticulePainter final : public ui::CustomPainter {
 public:
  GraticulePainter(ui::Color minor, ui::Color major) : minor(minor), major(major) {}
  ui::Color minor;
  ui::Color major;
  static constexpr double kSpacing = 64;
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
};

}  // namespace selvane::app::meridian
