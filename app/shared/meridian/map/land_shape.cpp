#include "app/shared/meridian/map/land_shape.h"

#include <algorithm>
#include <cmath>

#include "app/shared/meridian/map/coast_rings.h"

namespace selvane::app::meridian {
namespace {

// Rings are culled against the view grown by this margin, so strokes and glows
// of land just outside the edge still reach into it.
constexpr double kViewportMargin = 64;
// A jump across the date line between two points this close to a pole is the
// polar closing edge of Antarctica, not a crossing. Slightly inside the
// camera's limit so the edge at -85.051 qualifies.
constexpr double kPolarEdgeLatitude = 85.04112878;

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
struct Projector {
  explicit Projector(const MapCamera& camera)
      : world(camera.world()),
        originX(camera.size().width() / 2 - MapCamera::normalisedX(camera.lon()) * world),
        originY(camera.size().height() / 2 - MapCamera::normalisedY(camera.lat()) * world),
        polarReach(world >= camera.size().height() ? camera.size().height() : 0) {}

  double world;
  double originX;
  double originY;
  // How far past the world's edge a polar closing edge is drawn: the ice goes
  // on where a view near a pole shows past the edge (at most half the view).
  // A world shorter than the view is shown whole, its edge and the sea below.
  double polarReach;
};

struct ProjectedPath {
  QPainterPath path;
  ScreenRect bounds;
};

// Whether a ring's geographic box can reach into the grown viewport: its
// south-west corner gives the box's left and bottom edges, its north-east
// corner the right and top edges. A continent that overflows the view on every
// side is kept.
bool inView(const Projector& projector, const GeoBox& normalisedBox, const ScreenRect& viewport) {
  const double left = projector.originX + normalisedBox.minLon * projector.world;
  const double right = projector.originX + normalisedBox.maxLon * projector.world;
  const double bottom = projector.originY + normalisedBox.minLat * projector.world;
  const double top = projector.originY + normalisedBox.maxLat * projector.world;
  return !(right <= viewport.left || left >= viewport.right || bottom <= viewport.top || top >= viewport.bottom);
}

class RingProjector {
 public:
  RingProjector(const Projector& projector, std::vector<ProjectedPath>& out) : projector_(projector), out_(out) {}

  void project(const GeoRing& ring, const std::vector<double>& normalised, int stride) {
    const std::size_t s = static_cast<std::size_t>(std::max(stride, 1));
    const std::size_t count = ring.size() / 2;
    reserve_ = count / s + 2;
    open_ = false;
    lastLon_ = 0;
    lastLat_ = 0;
    std::size_t i = 0;
    for (; i < count; i += s) point(ring, normalised, i);
    // The last point is always drawn, so a ring ends where it started.
    if (count >= 2 && (count - 1) % s != 0) point(ring, normalised, count - 1);
    if (open_) {
      current_.path.closeSubpath();
      finish();
    }
  }

 private:
  void point(const GeoRing& ring, const std::vector<double>& normalised, std::size_t index) {
    const double lon = ring[2 * index];
    const double lat = ring[2 * index + 1];
    if (open_ && std::abs(lon - lastLon_) > 180 &&
        !(std::abs(lastLat_) >= kPolarEdgeLatitude && std::abs(lat) >= kPolarEdgeLatitude)) {
      finish();  // crossing the date line: the piece on the other side is a new path
    }
    const double x = projector_.originX + normalised[2 * index] * projector_.world;
    double y = projector_.originY + normalised[2 * index + 1] * projector_.world;
    if (std::abs(lat) >= kPolarEdgeLatitude) y += lat < 0 ? projector_.polarReach : -projector_.polarReach;
    lastLon_ = lon;
    lastLat_ = lat;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      if (open_) finish();
      return;
    }
    if (open_) {
      current_.path.lineTo(x, y);
      current_.bounds = {std::min(current_.bounds.left, x), std::min(current_.bounds.top, y),
                         std::max(current_.bounds.right, x), std::max(current_.bounds.bottom, y)};
    } else {
      current_.path = QPainterPath();
      current_.path.setFillRule(Qt::WindingFill);
      current_.path.reserve(static_cast<int>(reserve_));
      current_.path.moveTo(x, y);
      current_.bounds = {x, y, x, y};
      open_ = true;
    }
  }

  void finish() {
    out_.push_back(std::move(current_));
    current_ = ProjectedPath();
    open_ = false;
  }

  const Projector& projector_;
  std::vector<ProjectedPath>& out_;
  ProjectedPath current_;
  std::size_t reserve_ = 0;
  bool open_ = false;
  double lastLon_ = 0;
  double lastLat_ = 0;
};

// Projects every ring of the set that can be seen.
std::vector<ProjectedPath> projectSet(const Projector& projector, const GeoRingSet& set, int stride,
                                      const ScreenRect& viewport) {
  std::vector<ProjectedPath> paths;
  RingProjector ringProjector(projector, paths);
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (inView(projector, set.normalisedBounds()[i], viewport)) {
      ringProjector.project(set.rings()[i], set.normalised()[i], stride);
    }
  }
  return paths;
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
  const Projector projector(camera);

  const GeoRingSet& coast =
      inDetailWindow(camera.lon(), camera.lat()) ? sources.coastDetail : sources.coastWorld;
  shape->coastPath.setFillRule(Qt::WindingFill);
  shape->coastPath.reserve(static_cast<int>(coast.pointCount() / static_cast<std::size_t>(std::max(stride, 1))));
  std::vector<ProjectedPath> coastPaths = projectSet(projector, coast, stride, viewport);
  shape->coastPaths.reserve(coastPaths.size());
  for (ProjectedPath& projected : coastPaths) {
    shape->coastPath.addPath(projected.path);
    if (projected.bounds.overlaps(viewport)) shape->visibleCoastPaths.push_back(projected.path);
    shape->coastPaths.push_back(std::move(projected.path));
  }
  for (ProjectedPath& projected : projectSet(projector, sources.lakes, stride, viewport)) {
    if (projected.bounds.overlaps(viewport)) shape->lakePaths.push_back(std::move(projected.path));
  }
  for (ProjectedPath& projected : projectSet(projector, sources.borders, stride, viewport)) {
    if (projected.bounds.overlaps(viewport)) shape->borderPaths.push_back(std::move(projected.path));
  }
  return shape;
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
