#pragma once

#include <QPointF>
#include <QTransform>
#include <optional>
#include <variant>
#include <vector>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

class QBrush;
class QRectF;

namespace selvane::ui {

struct LinearGradient {
  Alignment begin = alignments::centerLeft;
  Alignment end = alignments::centerRight;
  std::vector<Color> colors;
  std::vector<double> stops;  // empty: evenly spread
  bool operator==(const LinearGradient&) const = default;
};

struct RadialGradient {
  Alignment center = alignments::center;
  double radius = 0.5;  // a fraction of the shorter side
  std::vector<Color> colors;
  std::vector<double> stops;
  bool operator==(const RadialGradient&) const = default;
};

using Gradient = std::variant<LinearGradient, RadialGradient>;

// The brush of a gradient over `rect`.
QBrush gradientBrush(const Gradient& gradient, const QRectF& rect);

struct BorderSide {
  Color color = kBlack;
  double width = 1;
  bool operator==(const BorderSide&) const = default;
};

// Borders are painted inside the box.
struct Border {
  std::optional<BorderSide> top, right, bottom, left;
  static Border all(BorderSide side) { return {side, side, side, side}; }
  bool isUniform() const { return top == right && right == bottom && bottom == left; }
  bool operator==(const Border&) const = default;
};

struct BoxShadow {
  Color color = 0x40000000;
  QPointF offset;
  double blurRadius = 0;  // sigma = blurRadiusToSigma(blurRadius)
  double spreadRadius = 0;
  bool operator==(const BoxShadow&) const = default;
};

enum class BoxShape { rectangle, circle };

struct BoxDecoration {
  std::optional<Color> color;
  std::optional<Gradient> gradient;
  std::optional<Border> border;
  BorderRadius borderRadius;
  std::vector<BoxShadow> boxShadow;
  BoxShape shape = BoxShape::rectangle;
  bool operator==(const BoxDecoration&) const = default;
};

// Paints the decoration behind the child (shadows, fill, gradient, border).
ViewPtr decoratedBox(BoxDecoration decoration, ViewPtr child = nullptr);

// The everyday box: optional size, padding, decoration and alignment.
struct BoxOptions {
  std::optional<double> width, height;
  EdgeInsets padding;
  EdgeInsets margin;
  std::optional<BoxDecoration> decoration;
  std::optional<Color> color;  // shorthand for a plain fill
  std::optional<Alignment> alignment;
  std::optional<BoxConstraints> constraints;
};
ViewPtr box(BoxOptions options, ViewPtr child = nullptr);

// Paints the child with group opacity (overlaps do not add up).
ViewPtr opacity(double value, ViewPtr child);
// Transforms paint and hit testing about `origin` (a point of the box).
ViewPtr transform(QTransform matrix, ViewPtr child, Alignment origin = alignments::center);
ViewPtr scale(double factor, ViewPtr child, Alignment origin = alignments::center);
ViewPtr rotate(double radians, ViewPtr child, Alignment origin = alignments::center);
ViewPtr translate(QPointF delta, ViewPtr child);
// Caches the child's pixels: it repaints alone, and only when it changed.
// Not `enabled`, the child paints straight into its parent's picture (for a
// while in which it changes on every frame); the element stays the same.
// `bleed`: how far (logical pixels) the child paints past its box on every
// side, kept in the layer (half the width of a line drawn along an edge).
ViewPtr repaintBoundary(ViewPtr child, bool enabled = true, double bleed = 0);
// Blurs what lies behind the child's box (sigma in logical pixels), clipped
// to the box, rounded by `radius`; then paints the child.
ViewPtr backdropBlur(double sigma, ViewPtr child, BorderRadius radius = {});
// Blurs the child's own painting (a mask blur), sigma in logical pixels.
ViewPtr blurred(double sigma, ViewPtr child);

}  // namespace selvane::ui
