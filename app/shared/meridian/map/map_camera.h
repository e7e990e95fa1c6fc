#pragma once

#include <QPointF>
#include <QSizeF>
#include <cstddef>
#include <functional>

#include "app/shared/meridian/core/geo_point.h"

namespace selvane::app::meridian {

// The allowed zoom levels for a view: the world is 1.25 view widths wide at
// the minimum and 10 at the maximum.
struct ZoomRange {
  double min;
  double max;
};

// The world map's viewpoint: a Web-Mercator world 256 px wide at zoom 0,
// doubling with each step, centred on (lat, lon) in a view of `size`.
// Immutable; equal cameras (every field exactly equal) draw the same picture.
class MapCamera {
 public:
  static constexpr double kMaxLatitude = 85.05112878;
  static constexpr double kDefaultMaxZoom = 6.6;

  MapCamera(double zoom, double lat, double lon, QSizeF size) : zoom_(zoom), lat_(lat), lon_(lon), size_(size) {}

  double zoom() const { return zoom_; }
  double lat() const { return lat_; }
  double lon() const { return lon_; }
  QSizeF size() const { return size_; }

  // Width and height of the projected world in view pixels.
  double world() const;

  // View pixels of a geographic point; longitudes are not wrapped. Projection
  // centres on half the camera's own size, not the size of the view at paint time.
  QPointF project(double lat, double lon) const;

  // The camera pulled back into its zoom range and moved so the world covers
  // the view wherever it can. `edgeSlack` pixels of the view may lie past the
  // world's north or south edge (a place near a pole brought to where the
  // view's owner wants it); the sides always stay within the world.
  MapCamera clamped(double edgeSlack = 0) const;

  // Moves the content by a screen delta, as a dragging finger does.
  MapCamera panScreen(QPointF delta, double edgeSlack = 0) const;
  // Changes the zoom so the place under `focal` stays under it.
  MapCamera zoomAt(QPointF focal, double zoom, double edgeSlack = 0) const;

  static ZoomRange zoomRange(QSizeF size);
  // Frames a and b with their midpoint at `alignment` (-1..1 on each axis) and
  // their span taking at most the given fractions of the view; not clamped.
  static MapCamera fit(const GeoPoint& a, const GeoPoint& b, QPointF alignment, QSizeF size, double widthFraction,
                       double heightFraction, double maxZoom = kDefaultMaxZoom);
  static MapCamera fitClamped(const GeoPoint& a, const GeoPoint& b, QPointF alignment, QSizeF size,
                              double widthFraction, double heightFraction);
  static MapCamera worldView(QSizeF size);

  // Normalised world coordinates: 0 at the west and north edge, 1 at the east and south edge.
  static double normalisedX(double lon);
  static double normalisedY(double lat);
  static double latitudeOfY(double y);

  std::size_t hash() const;
  friend bool operator==(const MapCamera& a, const MapCamera& b) {
    return a.zoom_ == b.zoom_ && a.lat_ == b.lat_ && a.lon_ == b.lon_ && a.size_.width() == b.size_.width() &&
           a.size_.height() == b.size_.height();
  }

 private:
  double zoom_;
  double lat_;
  double lon_;
  QSizeF size_;
};

// Clamps v into [lo, hi]; when the bounds cross, the upper bound wins, so a
// caller's maximum always caps the value.
double clampUpperWins(double v, double lo, double hi);

}  // namespace selvane::app::meridian

template <>
struct std::hash<selvane::app::meridian::MapCamera> {
  std::size_t operator()(const selvane::app::meridian::MapCamera& camera) const { return camera.hash(); }
};
