/*
 * Shapes the link's arc as a quadratic Bézier whose control point sits off the chord's midpoint,
 * at a distance proportional to the chord. The constructor fixes that control point; at evaluates
 * the curve and pathTo samples it into straight segments.
 */
#include "app/shared/meridian/map/arc_geometry.h"

#include <algorithm>
#include <cmath>

namespace selvane::app::meridian {

namespace {
// An exit right of this x gets a flatter arc.
constexpr double kFlatterBeyondX = 700;
constexpr double kBend = 0.3;
constexpr double kFlatterBend = 0.18;
}  // namespace

bool ArcGeometry::flatterFor(QPointF end) { return end.x() > kFlatterBeyondX; }

ArcGeometry::ArcGeometry(QPointF start, QPointF end, bool flatter) : start_(start), end_(end) {
  const QPointF chord = end - start;
  const double d = std::hypot(chord.x(), chord.y());
  // Keeps the divisions below finite when the ends coincide; bend is then 0 and the control point
  // falls on the midpoint.
  const double length = d < 1 ? 1 : d;
  const double bend = d * (flatter ? kFlatterBend : kBend);
  // Always to the upper side of the chord, whichever way it runs.
  const double side = chord.x() / length > 0 ? -1 : 1;
  const QPointF mid = (start + end) / 2;
  // From (0,0) to (100,0) with bend 0.3 this gives (50,-30), which is above the chord because y
  // grows downwards.
  control_ = QPointF(mid.x() - chord.y() / length * bend * side, mid.y() + chord.x() / length * bend * side);
}

QPointF ArcGeometry::at(double t) const {
  const double u = 1 - t;
  return start_ * (u * u) + control_ * (2 * u * t) + end_ * (t * t);
}

ui::Path ArcGeometry::pathTo(double fraction) const {
  ui::Path path;
  path.moveTo(start_.x(), start_.y());
  // A fraction of 0.5 draws 28 segments, and 0 still draws one.
  const int n = std::clamp(static_cast<int>(std::round(fraction * kSegments)), 1, kSegments);
  for (int i = 1; i <= n; ++i) {
    const QPointF p = at(double(i) / kSegments);
    path.lineTo(p.x(), p.y());
  }
  return path;
}

}  // namespace selvane::app::meridian
