/*
 * Converts between geographic points and view pixels by way of fractions of a square Web-Mercator
 * world, scaled by its pixel width at the current zoom. panScreen and zoomAt shift the centre in
 * world pixels, convert it back and pass a new camera through clamped, which enforces the zoom
 * range and the world's edges. fit skips that last step, so its result may break those limits
 * until clamped is applied.
 */
#include "app/shared/meridian/map/map_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace selvane::app::meridian {
namespace {

constexpr double kPi = std::numbers::pi;

double mercY(double lat) {
  // Mercator runs to infinity at the poles; cutting here bounds the result to about ±pi, so
  // latitude 90 lands on the north edge.
  const double clampedLat = clampUpperWins(lat, -MapCamera::kMaxLatitude, MapCamera::kMaxLatitude);
  return std::log(std::tan(clampedLat * kPi / 360 + kPi / 4));
}

double worldAt(double zoom) { return 256 * std::exp2(zoom); }

void combine(std::size_t& seed, double value) {
  seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Crossed bounds are allowed, unlike in std::clamp: v 5 with lo 1.6 and hi 1 gives 1. A NaN v
// comes out as NaN.
double clampUpperWins(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

double MapCamera::normalisedX(double lon) { return (lon + 180) / 360; }

double MapCamera::normalisedY(double lat) { return (1 - mercY(lat) / kPi) / 2; }

double MapCamera::latitudeOfY(double y) {
  const double g = (1 - 2 * y) * kPi;
  return std::atan((std::exp(g) - std::exp(-g)) / 2) * 180 / kPi;
}

double MapCamera::world() const { return worldAt(zoom_); }

QPointF MapCamera::project(double lat, double lon) const {
  const double w = world();
  return {size_.width() / 2 + (normalisedX(lon) - normalisedX(lon_)) * w,
          size_.height() / 2 + (normalisedY(lat) - normalisedY(lat_)) * w};
}

ZoomRange MapCamera::zoomRange(QSizeF size) {
  // An empty (or nonsensical) view counts as one pixel wide, so the range stays
  // finite; the map draws nothing until it has a real size anyway.
  const double width = size.width() >= 1 ? size.width() : 1;
  return {std::log2(width / 204.8), std::log2(width / 25.6)};
}

MapCamera MapCamera::clamped(double edgeSlack) const {
  const ZoomRange range = zoomRange(size_);
  const double zoom = clampUpperWins(zoom_, range.min, range.max);
  const double w = worldAt(zoom);

  // Half the view in degrees: a 1024 px view over a 1280 px world gives 144, which leaves lon
  // within ±36.
  const double hw = (size_.width() / 2) / w * 360;
  const double lon = hw - 180 > 180 - hw ? 0.0 : clampUpperWins(lon_, -180 + hw, 180 - hw);

  const double y = clampUpperWins(normalisedY(lat_), 0, 1);
  const double hh = (size_.height() / 2) / w;
  const double slack = std::max(edgeSlack, 0.0) / w;
  // A view taller than the world cannot be covered, so it is centred on the equator and slack
  // plays no part.
  const double yc = hh > 1 - hh ? 0.5 : clampUpperWins(y, hh - slack, 1 - hh + slack);
  const double lat = clampUpperWins(latitudeOfY(yc), -85, 85);
  return {zoom, lat, lon, size_};
}

MapCamera MapCamera::panScreen(QPointF delta, double edgeSlack) const {
  const double w = world();
  const double y = normalisedY(lat_) * w - delta.y();
  const double lat = clampUpperWins(latitudeOfY(y / w), -85, 85);
  const double lon = (normalisedX(lon_) * w - delta.x()) / w * 360 - 180;
  return MapCamera(zoom_, lat, lon, size_).clamped(edgeSlack);
}

MapCamera MapCamera::zoomAt(QPointF focal, double zoom, double edgeSlack) const {
  const ZoomRange range = zoomRange(size_);
  // Limited before the anchor is worked out; otherwise clamped would change the scale about the
  // centre and the focal place would drift.
  const double z = clampUpperWins(zoom, range.min, range.max);
  const double w0 = world();
  const double w1 = worldAt(z);
  const double fx = focal.x() - size_.width() / 2;
  const double fy = focal.y() - size_.height() / 2;
  // Takes the focal place in old world pixels, rescales it and steps back by the same offset. The
  // x axis works alike: centre 0.5, fx 100 and worlds of 1000 and 2000 px give 1100 / 2000 = 0.55.
  const double y = ((normalisedY(lat_) * w0 + fy) / w0 * w1 - fy) / w1;
  const double lat = clampUpperWins(latitudeOfY(y), -85, 85);
  const double lon = ((normalisedX(lon_) * w0 + fx) / w0 * w1 - fx) / w1 * 360 - 180;
  return MapCamera(z, lat, lon, size_).clamped(edgeSlack);
}

MapCamera MapCamera::fit(const GeoPoint& a, const GeoPoint& b, QPointF alignment, QSizeF size, double widthFraction,
                         double heightFraction, double maxZoom) {
  const double width = size.width();
  const double height = size.height();
  // The lower bounds on both spans keep two identical points from causing a division by zero.
  const double dLon = clampUpperWins(std::abs(a.lon - b.lon), 0.01, 360);
  const double dM = clampUpperWins(std::abs(mercY(a.lat) - mercY(b.lat)), 0.0001, 6.0);
  const double zx = std::log2(width * widthFraction * 360 / (dLon * 256));
  const double zy = std::log2(height * heightFraction * 2 * kPi / (dM * 256));
  // An empty view makes a span's zoom -inf (or NaN for 0 × inf); the floor then holds.
  double zoom = std::min(zx, zy);
  if (std::isnan(zoom)) zoom = 1.6;
  zoom = clampUpperWins(zoom, 1.6, maxZoom);
  const double w = worldAt(zoom);

  const double focusLat = (a.lat + b.lat) / 2;
  const double focusLon = (a.lon + b.lon) / 2;
  // Offset of the wanted spot from the view's centre: alignment 0.5 in an 800 px width gives 200,
  // so the camera centres 200 px west of the midpoint.
  const double ox = width * (alignment.x() + 1) / 2 - width / 2;
  const double oy = height * (alignment.y() + 1) / 2 - height / 2;
  const double yc = (normalisedY(focusLat) * w - oy) / w;
  const double lat = latitudeOfY(yc);
  const double lon = (normalisedX(focusLon) * w - ox) / w * 360 - 180;
  return {zoom, lat, lon, size};
}

MapCamera MapCamera::fitClamped(const GeoPoint& a, const GeoPoint& b, QPointF alignment, QSizeF size,
                                double widthFraction, double heightFraction) {
  return fit(a, b, alignment, size, widthFraction, heightFraction).clamped();
}

MapCamera MapCamera::worldView(QSizeF size) { return MapCamera(zoomRange(size).min, 20, 0, size).clamped(); }

// Mixes in the same fields that operator== compares; the two must stay in step so equal cameras
// hash alike.
std::size_t MapCamera::hash() const {
  std::size_t seed = 0;
  combine(seed, zoom_);
  combine(seed, lat_);
  combine(seed, lon_);
  combine(seed, size_.width());
  combine(seed, size_.height());
  return seed;
}

}  // namespace selvane::app::meridian
