#pragma once

#include <QPainterPath>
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
// painters of a frame and independent of any view. Every path is in view
// pixels and fills by the non-zero (winding) rule, so land rings that overlap
// stay land.
class LandShape {
 public:
  // Projects the rings that can be seen with this camera, taking every
  // `stride`-th point (at least 1; the map asks for 2 while it moves).
  static std::shared_ptr<const LandShape> build(const MapCamera& camera, int stride);
  static std::shared_ptr<const LandShape> build(const MapCamera& camera, int stride, const LandSources& sources);

  QPainterPath coastPath;                      // every coast path of the build: the land outline
  std::vector<QPainterPath> coastPaths;        // all projected coast paths
  std::vector<QPainterPath> visibleCoastPaths; // those overlapping the grown viewport
  std::vector<QPainterPath> lakePaths;         // lakes overlapping the grown viewport
  std::vector<QPainterPath> borderPaths;       // country outlines overlapping the grown viewport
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
