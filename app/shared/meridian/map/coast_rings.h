#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace selvane::app::meridian {

// A ring of the map's vector data: (longitude, latitude) pairs in degrees,
// longitude first, closed (its last point equals its first).
using GeoRing = std::vector<double>;

struct GeoBox {
  double minLon;
  double minLat;
  double maxLon;
  double maxLat;
};

// A list of rings kept for the life of the process, in the form drawing reads:
// each ring's geographic bounding box, its longitudes in whole thousandths of
// a degree (the data's own step) and the normalised y of each point (see
// MapCamera::normalisedY), worked out once so drawing a frame never takes a
// logarithm. Twelve bytes a point: the normalised x follows from the
// longitude exactly as from the degrees, and the latitude is not kept.
class GeoRingSet {
 public:
  explicit GeoRingSet(const std::vector<GeoRing>& rings);

  std::size_t size() const { return bounds_.size(); }
  std::size_t pointCount() const { return lons_.size(); }
  const std::vector<GeoBox>& bounds() const { return bounds_; }
  // Each box in normalised coordinates: minLon/maxLon hold x, minLat the y of
  // the southern edge and maxLat the y of the northern edge (y grows southwards).
  const std::vector<GeoBox>& normalisedBounds() const { return normalisedBounds_; }
  // Ring `index`'s longitudes (thousandths of a degree) and normalised ys.
  std::span<const std::int32_t> lons(std::size_t index) const {
    return {lons_.data() + starts_[index], starts_[index + 1] - starts_[index]};
  }
  std::span<const double> ys(std::size_t index) const {
    return {ys_.data() + starts_[index], starts_[index + 1] - starts_[index]};
  }
  // Ring `index` in degrees, its latitudes recovered from the ys to the
  // nearest thousandth: as given, but that a latitude past the map's edge
  // (85.051°, where the ys stop) comes back as the edge.
  GeoRing ring(std::size_t index) const;

 private:
  std::vector<std::size_t> starts_;  // where each ring's points start, and the end
  std::vector<std::int32_t> lons_;
  std::vector<double> ys_;
  std::vector<GeoBox> bounds_;
  std::vector<GeoBox> normalisedBounds_;
};

// Reads the delta-coded coast text: rings separated by ";", numbers by ","; the
// first pair is the first point and every further pair the difference to the
// point before, in thousandths of a degree, longitude first. A ring text of 16
// characters or less, one that is not plain integers, or one with a point past
// 360 degrees of longitude or 90 of latitude, is skipped; a trailing number
// without a partner is ignored; a ring of fewer than 4 points is dropped.
std::vector<GeoRing> decodeCoastPayload(std::string_view payload);

// The built-in ring lists, decoded on first use and kept for the process.
const GeoRingSet& kCoastWorldRings();
const GeoRingSet& kCoastDetailRings();
const GeoRingSet& kLakeDetailRings();
const GeoRingSet& kBorderRings();

// Whether a camera centred at (lon, lat) draws the finer East-Asia coasts:
// longitude 90..175 and latitude -25..65, bounds included.
bool inDetailWindow(double lon, double lat);

}  // namespace selvane::app::meridian
