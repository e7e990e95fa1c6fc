#pragma once

#include <QPointF>

#include "toolkit/ui/paint/canvas.h"

namespace selvane::app::meridian {

// The link's curve on the map: a quadratic Bézier from the user's position to
// the exit node, bent upwards by a share of its chord (flatter when the exit
// lies far right, where the desktop's panels leave less room above it).
class ArcGeometry {
 public:
  // The arc is flattened into this many straight segments.
  static constexpr int kSegments = 56;

  ArcGeometry(QPointF start, QPointF end) : ArcGeometry(start, end, flatterFor(end)) {}
  // With the bend chosen apart from the ends: the map paints the arc in the
  // coordinates of a layer larger than the view, bent by where the exit
  // sits in the view.
  ArcGeometry(QPointF start, QPointF end, bool flatter);
  // Whether an arc ending at `end` (view coordinates) takes the flatter bend.
  static bool flatterFor(QPointF end);

  QPointF start() const { return start_; }
  QPointF end() const { return end_; }
  QPointF control() const { return control_; }

  // The point at t (0 at the start, 1 at the end).
  QPointF at(double t) const;
  // The leading `fraction` of the arc as whole segments: at least one, at most all.
  ui::Path pathTo(double fraction = 1) const;

  // Equal by their ends and bend.
  friend bool operator==(const ArcGeometry& a, const ArcGeometry& b) {
    return a.start_ == b.start_ && a.end_ == b.end_ && a.control_ == b.control_;
  }

 private:
  QPointF start_;
  QPointF end_;
  QPointF control_;
};

}  // namespace selvane::app::meridian
