/*
 * Plain value types for the arithmetic of layout. A parent narrows BoxConstraints, by insets for
 * instance, and passes them down; the child picks a size within them, and Alignment turns the
 * space left over into an offset. An infinite maximum means the axis is unbounded. Operations
 * return new values and leave their operands alone.
 */
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>
#include <limits>
#include <optional>

namespace selvane::ui {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct EdgeInsets {
  double left = 0, top = 0, right = 0, bottom = 0;

  static constexpr EdgeInsets all(double v) { return {v, v, v, v}; }
  // symmetric(8, 4) gives left 8, top 4, right 8, bottom 4, so horizontal() is then 16 and
  // vertical() 8.
  static constexpr EdgeInsets symmetric(double horizontal, double vertical) {
    return {horizontal, vertical, horizontal, vertical};
  }
  constexpr double horizontal() const { return left + right; }
  constexpr double vertical() const { return top + bottom; }
  constexpr bool operator==(const EdgeInsets&) const = default;
};

// Box constraints: the sizes a parent allows its child. Widths and heights may
// be unbounded (kInfinity) on the max side.
struct BoxConstraints {
  double minWidth = 0, maxWidth = kInfinity, minHeight = 0, maxHeight = kInfinity;

  static BoxConstraints tight(QSizeF s) { return {s.width(), s.width(), s.height(), s.height()}; }
  static BoxConstraints loose(QSizeF s) { return {0, s.width(), 0, s.height()}; }
  // A missing value leaves its axis free: width 100 with no height gives widths 100 to 100 and
  // heights 0 to infinity.
  static BoxConstraints tightFor(std::optional<double> width, std::optional<double> height) {
    return {width.value_or(0), width.value_or(kInfinity), height.value_or(0), height.value_or(kInfinity)};
  }

  bool hasBoundedWidth() const { return maxWidth < kInfinity; }
  bool hasBoundedHeight() const { return maxHeight < kInfinity; }
  // Uses >= so that a minimum above the maximum also counts as tight, in line with constrainWidth,
  // where the minimum wins.
  bool hasTightWidth() const { return minWidth >= maxWidth; }
  bool hasTightHeight() const { return minHeight >= maxHeight; }
  bool isTight() const { return hasTightWidth() && hasTightHeight(); }

  // std::clamp needs its low bound not to exceed the high one, so the upper bound is raised when
  // needed: with minimum 50 and maximum 30, any finite width becomes 50.
  double constrainWidth(double w) const { return std::clamp(w, minWidth, std::max(minWidth, maxWidth)); }
  double constrainHeight(double h) const { return std::clamp(h, minHeight, std::max(minHeight, maxHeight)); }
  QSizeF constrain(QSizeF s) const { return {constrainWidth(s.width()), constrainHeight(s.height())}; }
  QSizeF smallest() const { return {minWidth, minHeight}; }
  // An unbounded axis stays infinite here, so check hasBoundedWidth() or hasBoundedHeight() before
  // using the result as a real size.
  QSizeF biggest() const { return {constrainWidth(kInfinity), constrainHeight(kInfinity)}; }

  BoxConstraints loosen() const { return {0, maxWidth, 0, maxHeight}; }
  // Widths 100 to 300 less insets of 20 on both sides become 60 to 260. When the insets exceed the
  // room, as with 0 to 30 less 40, both ends stop at 0 rather than going negative.
  BoxConstraints deflate(const EdgeInsets& e) const {
    const double h = e.horizontal(), v = e.vertical();
    const double minW = std::max(0.0, minWidth - h), minH = std::max(0.0, minHeight - v);
    return {minW, std::max(minW, maxWidth - h), minH, std::max(minH, maxHeight - v)};
  }
  // These constraints, kept within `outer`.
  BoxConstraints enforce(const BoxConstraints& outer) const {
    // Widths 100 to 100 within an outer 0 to 60 become 60 to 60. The outer minimum must not exceed
    // its maximum, as std::clamp requires.
    auto cw = [&](double v) { return std::clamp(v, outer.minWidth, outer.maxWidth); };
    auto ch = [&](double v) { return std::clamp(v, outer.minHeight, outer.maxHeight); };
    return {cw(minWidth), cw(maxWidth), ch(minHeight), ch(maxHeight)};
  }
  BoxConstraints tighten(std::optional<double> width, std::optional<double> height) const {
    BoxConstraints c = *this;
    // A requested 500 within 0 to 300 gives 300 to 300, so the result never leaves the present
    // range.
    if (width) c.minWidth = c.maxWidth = std::clamp(*width, minWidth, maxWidth);
    if (height) c.minHeight = c.maxHeight = std::clamp(*height, minHeight, maxHeight);
    return c;
  }
  bool operator==(const BoxConstraints&) const = default;
};

// A point in a box: (-1, -1) is the top-left corner, (1, 1) the bottom-right.
struct Alignment {
  double x = 0, y = 0;

  // The point of this alignment in a box of `s`.
  QPointF along(QSizeF s) const { return {(x + 1) / 2 * s.width(), (y + 1) / 2 * s.height()}; }
  // Where a child of `child` size goes inside a box of `outer` size.
  QPointF inscribe(QSizeF outer, QSizeF child) const {
    // Shares out the free space: outer width 100 and child width 40 leave 60, so x = 0 gives 30
    // and x = 1 gives 60. A child of 140 centred in 100 starts at -20 and overhangs equally on
    // both sides.
    return {(x + 1) / 2 * (outer.width() - child.width()), (y + 1) / 2 * (outer.height() - child.height())};
  }
  // t is not clamped, so values outside 0 to 1 go beyond a or b.
  static Alignment lerp(Alignment a, Alignment b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  }
  constexpr bool operator==(const Alignment&) const = default;
};

namespace alignments {
inline constexpr Alignment topLeft{-1, -1}, topCenter{0, -1}, topRight{1, -1};
inline constexpr Alignment centerLeft{-1, 0}, center{0, 0}, centerRight{1, 0};
inline constexpr Alignment bottomLeft{-1, 1}, bottomCenter{0, 1}, bottomRight{1, 1};
}  // namespace alignments

struct BorderRadius {
  // Brace initialisation follows this order, clockwise from the top left.
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  static constexpr BorderRadius circular(double r) { return {r, r, r, r}; }
  constexpr bool isZero() const { return topLeft == 0 && topRight == 0 && bottomRight == 0 && bottomLeft == 0; }
  constexpr bool operator==(const BorderRadius&) const = default;
};

}  // namespace selvane::ui
