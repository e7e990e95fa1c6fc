#pragma once

#include <QPainterPath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/shared/meridian/map/map_camera.h"

namespace selvane::app::meridian {

class GeoRingSet;

// The ring lists a land shape is drawn from.
struct LandSources {
  const GeoRingSet& coastWorld;
  const GeoRingSet& coastDetail;
  const GeoRingSet& lakes;
  const GeoRingSet& borders;

  // The built-in coastlines, lakes and country outlines.
  static LandSources builtIn();
};

// The land of the world map projected for one camera: immutable, shared by the
// painters of a frame and independent of any view. It keeps which pieces of
// which rings it shows, not their points: its paths are made from the rings
// when asked (the same points every time), and whoever paints them lets them
// go, so a resting map holds a few bytes a piece rather than its outlines.
// Every path is in view pixels and fills by the non-zero (winding) rule, so
// land rings that overlap stay land. The sources must outlive the shape.
class LandShape {
 public:
  // Projects the rings that can be seen with this camera, taking every
  // `stride`-th point (at least 1; the map asks for 2 while it moves).
  static std::shared_ptr<const LandShape> build(const MapCamera& camera, int stride);
  static std::shared_ptr<const LandShape> build(const MapCamera& camera, int stride, const LandSources& sources);

  // Every coast path joined: the land outline.
  QPainterPath coastPath() const;
  // The coast paths overlapping the grown viewport, joined.
  QPainterPath visibleCoastPath() const;
  // The lakes and the country outlines overlapping the grown viewport, joined.
  QPainterPath lakePath() const;
  QPainterPath borderPath() const;

  // The same one path at a time.
  std::vector<QPainterPath> coastPaths() const;
  std::vector<QPainterPath> visibleCoastPaths() const;
  std::vector<QPainterPath> lakePaths() const;
  std::vector<QPainterPath> borderPaths() const;

  std::size_t coastPathCount() const { return coast_.size(); }
  std::size_t visibleCoastPathCount() const { return visibleCoasts_; }
  std::size_t lakePathCount() const { return lakes_.size(); }
  std::size_t borderPathCount() const { return borders_.size(); }

  // A run of one ring's projected points between a start, a jump across the
  // date line or a point that cannot be projected, and the next.
  struct Piece {
    std::uint32_t ring;
    std::uint32_t first;  // the first point taken (counted in points taken, not in the ring's points)
    std::uint32_t end;    // one past the last
    bool closed;          // the ring ends here and the path closes
    bool visible;         // it overlaps the grown viewport
    bool empty;           // all its points are one: its path adds nothing to another
  };

  // How normalised coordinates of the camera become view pixels.
  struct Projection {
    double world;
    double originX;
    double originY;
    // How far past the world's edge a polar closing edge is drawn.
    double polarReach;
  };

 private:
  QPainterPath joined(const GeoRingSet& set, const std::vector<Piece>& pieces, bool visibleOnly) const;
  std::vector<QPainterPath> each(const GeoRingSet& set, const std::vector<Piece>& pieces, bool visibleOnly) const;

  Projection projection_{};
  std::size_t stride_ = 1;
  const GeoRingSet* coastSet_ = nullptr;
  const GeoRingSet* lakeSet_ = nullptr;
  const GeoRingSet* borderSet_ = nullptr;
  std::vector<Piece> coast_;  // every projected coast piece
  std::size_t visibleCoasts_ = 0;
  std::vector<Piece> lakes_;    // the lakes overlapping the grown viewport
  std::vector<Piece> borders_;  // country outlines overlapping the grown viewport
};

// Keeps the last land shape, so frames with an equal camera and stride reuse
// it. One entry for the process; used on the UI thread only.
class MapCache {
 public:
  static std::shared_ptr<const LandShape> landFor(const MapCamera& camera, int stride);

 private:
  struct Entry {
    MapCamera camera;
    int stride;
    std::shared_ptr<const LandShape> shape;
  };
  static std::optional<Entry>& last();
};

}  // namespace selvane::app::meridian
