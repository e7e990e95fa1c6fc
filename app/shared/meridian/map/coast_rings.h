#pragma once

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

// A list of rings with what every frame needs of them, worked out once: each
// ring's geographic bounding box and its points in normalised world
// coordinates (x, y pairs, 0..1, see MapCamera::normalisedX), so drawing a
// frame never takes a logarithm.
class GeoRingSet {
 public:
  explicit GeoRingSet(std::vector<GeoRing> rings);

  const std::vector<GeoRing>& rings() const { return rings_; }
  const std::vector<GeoBox>& bounds() const { return bounds_; }
  // Each box in normalised coordinates: minLon/maxLon hold x, minLat the y of
  // the southern edge and maxLat the y of the northern edge (y grows southwards).
  const std::vector<GeoBox>& normalisedBounds() const { return normalisedBounds_; }
  const std::vector<std::vector<double>>& normalised() const { return normalised_; }
  std::size_t pointCount() const { return pointCount_; }
  std::size_t size() const { return rings_.size(); }

 private:
  std::vector<GeoRing> rings_;
  std::vector<GeoBox> bounds_;
  std::vector<GeoBox> normalisedBounds_;
  std::vector<std::vector<double>> normalised_;
  std::size_t pointCount_ = 0;
};

// Reads the delta-coded coast text: rings separated by ";", numbers by ","; the
// first pair is the first point and every further pair the difference to the
// point before, in thousandths of a degree, longitude first. A ring text of 16
// characters or less, or one that is not plain integers, is skipped; a trailing
// number without a partner is ignored; a ring of fewer than 4 points is dropped.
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
