#include "app/shared/meridian/map/land_shape.h"

#include <algorithm>
#include <cmath>

#include "app/shared/meridian/map/coast_rings.h"

namespace selvane::app::meridian {
namespace {

using Piece = LandShape::Piece;
using Projection = LandShape::Projection;

// Rings are culled against the view grown by this margin, so strokes and glows
// of land just outside the edge still reach into it.
constexpr double kViewportMargin = 64;
// A jump across the date line between two points this close to a pole is the
// polar closing edge of Antarctica, not a crossing. Slightly inside the
// camera's limit so the edge at -85.051 qualifies.
constexpr double kPolarEdgeLatitude = 85.04112878;

// The same edge as normalised ys: the rings keep ys, not latitudes.
double polarNorthY() {
  static const double y = MapCamera::normalisedY(kPolarEdgeLatitude);
  return y;
}
double polarSouthY() {
  static const double y = MapCamera::normalisedY(-kPolarEdgeLatitude);
  return y;
}

struct ScreenRect {
  double left;
  double top;
  double right;
  double bottom;

  // Touching edges do not overlap.
  bool overlaps(const ScreenRect& other) const {
    return !(right <= other.left || left >= other.right || bottom <= other.top || top >= other.bottom);
  }
};

// Maps normalised world coordinates of one camera to view pixels.
Projection projectionOf(const MapCamera& camera) {
  const double world = camera.world();
  return {world, camera.size().width() / 2 - MapCamera::normalisedX(camera.lon()) * world,
          camera.size().height() / 2 - MapCamera::normalisedY(camera.lat()) * world,
          // The ice goes on where a view near a pole shows past the edge (at
          // most half the view). A world shorter than the view is shown whole,
          // its edge and the sea below.
          world >= camera.size().height() ? camera.size().height() : 0};
}

// Whether a ring's geographic box can reach into the grown viewport: its
// south-west corner gives the box's left and bottom edges, its north-east
// corner the right and top edges. A continent that overflows the view on every
// side is kept.
bool inView(const Projection& projection, const GeoBox& normalisedBox, const ScreenRect& viewport) {
  const double left = projection.originX + normalisedBox.minLon * projection.world;
  const double right = projection.originX + normalisedBox.maxLon * projection.world;
  const double bottom = projection.originY + normalisedBox.minLat * projection.world;
  const double top = projection.originY + normalisedBox.maxLat * projection.world;
  return !(right <= viewport.left || left >= viewport.right || bottom <= viewport.top || top >= viewport.bottom);
}

// The points a shape takes of one ring: every stride-th, and always the last,
// so a ring ends where it started. Building a shape and making its paths walk
// the same points with the same arithmetic.
class RingWalk {
 public:
  struct Point {
    double x;
    double y;
    double lon;  // degrees
    bool polar;  // on the polar closing edge
  };

  RingWalk(const Projection& projection, const GeoRingSet& set, std::size_t ring, std::size_t stride)
      : projection_(projection), lons_(set.lons(ring)), ys_(set.ys(ring)), stride_(stride) {}

  std::size_t count() const {
    const std::size_t points = lons_.size();
    if (points == 0) return 0;
    return (points + stride_ - 1) / stride_ + (points >= 2 && (points - 1) % stride_ != 0 ? 1 : 0);
  }

  Point at(std::size_t taken) const {
    const std::size_t index = std::min(taken * stride_, lons_.size() - 1);
    const double lon = static_cast<double>(lons_[index]) / 1000;
    const double ny = ys_[index];
    const bool south = ny >= polarSouthY();
    const bool polar = south || ny <= polarNorthY();
    const double x = projection_.originX + MapCamera::normalisedX(lon) * projection_.world;
    double y = projection_.originY + ny * projection_.world;
    if (polar) y += south ? projection_.polarReach : -projection_.polarReach;
    return {x, y, lon, polar};
  }

 private:
  const Projection& projection_;
  std::span<const std::int32_t> lons_;
  std::span<const double> ys_;
  std::size_t stride_;
};

// Finds the pieces of every ring of the set that can be seen; keeps those
// that overlap the viewport, or all of them.
void projectSet(const Projection& projection, const GeoRingSet& set, std::size_t stride, const ScreenRect& viewport,
                bool keepHidden, std::vector<Piece>& out) {
  for (std::size_t ring = 0; ring < set.size(); ++ring) {
    if (!inView(projection, set.normalisedBounds()[ring], viewport)) continue;
    const RingWalk walk(projection, set, ring, stride);
    const std::size_t count = walk.count();
    bool open = false;
    std::size_t first = 0;
    ScreenRect bounds{};
    double lastLon = 0;
    bool lastPolar = false;
    QPointF start;
    bool empty = true;  // every point so far where the first lies, as a path sees it
    const auto finish = [&](std::size_t end, bool closed) {
      const bool visible = bounds.overlaps(viewport);
      if (visible || keepHidden) {
        out.push_back({static_cast<std::uint32_t>(ring), static_cast<std::uint32_t>(first),
                       static_cast<std::uint32_t>(end), closed, visible, empty});
      }
      open = false;
    };
    for (std::size_t taken = 0; taken < count; ++taken) {
      const RingWalk::Point p = walk.at(taken);
      // Crossing the date line: the piece on the other side is a new path.
      if (open && std::abs(p.lon - lastLon) > 180 && !(lastPolar && p.polar)) finish(taken, false);
      lastLon = p.lon;
      lastPolar = p.polar;
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        if (open) finish(taken, false);
        continue;
      }
      if (open) {
        bounds = {std::min(bounds.left, p.x), std::min(bounds.top, p.y), std::max(bounds.right, p.x),
                  std::max(bounds.bottom, p.y)};
        // A path leaves out a point (fuzzily) equal to its last one.
        if (empty && !(QPointF(p.x, p.y) == start)) empty = false;
      } else {
        first = taken;
        bounds = {p.x, p.y, p.x, p.y};
        start = QPointF(p.x, p.y);
        empty = true;
        open = true;
      }
    }
    if (open) finish(count, true);
  }
}

// One piece as its own path.
void addPiece(QPainterPath& path, const RingWalk& walk, const Piece& piece) {
  for (std::size_t taken = piece.first; taken < piece.end; ++taken) {
    const RingWalk::Point p = walk.at(taken);
    if (taken == piece.first) {
      path.moveTo(p.x, p.y);
    } else {
      path.lineTo(p.x, p.y);
    }
  }
  if (piece.closed) path.closeSubpath();
}

}  // namespace

LandSources LandSources::builtIn() {
  return {kCoastWorldRings(), kCoastDetailRings(), kLakeDetailRings(), kBorderRings()};
}

std::shared_ptr<const LandShape> LandShape::build(const MapCamera& camera, int stride) {
  return build(camera, stride, LandSources::builtIn());
}

std::shared_ptr<const LandShape> LandShape::build(const MapCamera& camera, int stride, const LandSources& sources) {
  auto shape = std::make_shared<LandShape>();
  const QSizeF size = camera.size();
  // The camera's centre projects to the middle of its own size.
  const ScreenRect viewport{-kViewportMargin, -kViewportMargin, size.width() + kViewportMargin,
                            size.height() + kViewportMargin};
  shape->projection_ = projectionOf(camera);
  shape->stride_ = static_cast<std::size_t>(std::max(stride, 1));
  shape->coastSet_ = inDetailWindow(camera.lon(), camera.lat()) ? &sources.coastDetail : &sources.coastWorld;
  shape->lakeSet_ = &sources.lakes;
  shape->borderSet_ = &sources.borders;
  projectSet(shape->projection_, *shape->coastSet_, shape->stride_, viewport, true, shape->coast_);
  shape->visibleCoasts_ = static_cast<std::size_t>(
      std::count_if(shape->coast_.begin(), shape->coast_.end(), [](const Piece& piece) { return piece.visible; }));
  projectSet(shape->projection_, sources.lakes, shape->stride_, viewport, false, shape->lakes_);
  projectSet(shape->projection_, sources.borders, shape->stride_, viewport, false, shape->borders_);
  shape->coast_.shrink_to_fit();
  shape->lakes_.shrink_to_fit();
  shape->borders_.shrink_to_fit();
  return shape;
}

QPainterPath LandShape::joined(const GeoRingSet& set, const std::vector<Piece>& pieces, bool visibleOnly) const {
  std::size_t points = 0;
  for (const Piece& piece : pieces) {
    if ((!visibleOnly || piece.visible) && !piece.empty) points += piece.end - piece.first + 1;
  }
  QPainterPath all;
  all.setFillRule(Qt::WindingFill);
  // A piece of one point (or of one point repeated) adds nothing, as it adds
  // nothing to a path it is joined to. Pieces are drawn one after another into
  // the whole, which makes the same elements as joining each piece's own
  // path; only a path of four elements or fewer would differ (in the hint
  // that it is convex), and is joined from its piece instead.
  if (points <= 4) {
    for (const Piece& piece : pieces) {
      if ((visibleOnly && !piece.visible) || piece.empty) continue;
      QPainterPath one;
      addPiece(one, RingWalk(projection_, set, piece.ring, stride_), piece);
      all.addPath(one);
    }
    return all;
  }
  all.reserve(static_cast<int>(points));
  for (const Piece& piece : pieces) {
    if ((visibleOnly && !piece.visible) || piece.empty) continue;
    addPiece(all, RingWalk(projection_, set, piece.ring, stride_), piece);
  }
  return all;
}

std::vector<QPainterPath> LandShape::each(const GeoRingSet& set, const std::vector<Piece>& pieces,
                                          bool visibleOnly) const {
  std::vector<QPainterPath> paths;
  for (const Piece& piece : pieces) {
    if (visibleOnly && !piece.visible) continue;
    QPainterPath& path = paths.emplace_back();
    path.setFillRule(Qt::WindingFill);
    addPiece(path, RingWalk(projection_, set, piece.ring, stride_), piece);
  }
  return paths;
}

QPainterPath LandShape::coastPath() const {
  return coastSet_ ? joined(*coastSet_, coast_, false) : QPainterPath();
}
QPainterPath LandShape::visibleCoastPath() const {
  return coastSet_ ? joined(*coastSet_, coast_, true) : QPainterPath();
}
QPainterPath LandShape::lakePath() const {
  return lakeSet_ ? joined(*lakeSet_, lakes_, false) : QPainterPath();
}
QPainterPath LandShape::borderPath() const {
  return borderSet_ ? joined(*borderSet_, borders_, false) : QPainterPath();
}

std::vector<QPainterPath> LandShape::coastPaths() const {
  return coastSet_ ? each(*coastSet_, coast_, false) : std::vector<QPainterPath>();
}
std::vector<QPainterPath> LandShape::visibleCoastPaths() const {
  return coastSet_ ? each(*coastSet_, coast_, true) : std::vector<QPainterPath>();
}
std::vector<QPainterPath> LandShape::lakePaths() const {
  return lakeSet_ ? each(*lakeSet_, lakes_, false) : std::vector<QPainterPath>();
}
std::vector<QPainterPath> LandShape::borderPaths() const {
  return borderSet_ ? each(*borderSet_, borders_, false) : std::vector<QPainterPath>();
}

std::optional<MapCache::Entry>& MapCache::last() {
  static std::optional<Entry> entry;
  return entry;
}

std::shared_ptr<const LandShape> MapCache::landFor(const MapCamera& camera, int stride) {
  std::optional<Entry>& entry = last();
  if (entry && entry->shape && entry->camera == camera && entry->stride == stride) return entry->shape;
  entry = Entry{camera, stride, LandShape::build(camera, stride)};
  return entry->shape;
}

}  // namespace selvane::app::meridian
