/*
 * Turns the built-in coast and lake texts and the border arrays into rings of degrees, then packs
 * them into the flat arrays of GeoRingSet. decodeCoastPayload splits a text into rings and drops
 * damaged or tiny ones singly, so the rest still load. Each built-in list is a function-local
 * static: the first call pays for decoding and later calls share the same set.
 */
#include "app/shared/meridian/map/coast_rings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/shared/meridian/map/border_rings.h"
#include "app/shared/meridian/map/coast_payloads.h"
#include "app/shared/meridian/map/map_camera.h"

namespace selvane::app::meridian {
namespace {

// Past these (thousandths of a degree) a point is damage, not a place.
constexpr std::int64_t kMaxLonMilli = 360000;
constexpr std::int64_t kMaxLatMilli = 90000;

bool onTheGlobe(std::int64_t lon, std::int64_t lat) {
  return lon >= -kMaxLonMilli && lon <= kMaxLonMilli && lat >= -kMaxLatMilli && lat <= kMaxLatMilli;
}

// Parses one ring text; returns false when it holds anything but integers, or
// a point off the globe, so a damaged ring is skipped rather than misdrawn.
bool decodeRing(std::string_view text, GeoRing& ring) {
  // Running position in integer thousandths, so adding up many deltas gathers no rounding error.
  // "1000,2000,500,-100" gives (1, 2) and then (1.5, 1.9).
  std::int64_t lon = 0;
  std::int64_t lat = 0;
  std::int64_t pending = 0;  // a longitude (delta) waiting for its latitude
  bool hasPending = false;
  std::size_t pos = 0;
  ring.reserve(text.size() / 5);
  // The <= matters after a trailing comma: pos then equals the size, the empty field fails to
  // parse and the ring is refused. Without one, pos ends one past the size and the loop stops.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::int64_t value = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + comma;
    const auto [end, error] = std::from_chars(first, last, value);
    // Requiring end == last rejects a number followed by other characters, such as "12x", which
    // from_chars alone would accept as 12.
    if (error != std::errc() || end != last) return false;
    pos = comma + 1;
    if (!hasPending) {
      pending = value;
      hasPending = true;
      continue;
    }
    hasPending = false;
    // The first pair is absolute; later pairs are added to the point before.
    if (ring.empty()) {
      lon = pending;
      lat = value;
    } else if (__builtin_add_overflow(lon, pending, &lon) || __builtin_add_overflow(lat, value, &lat)) {
      return false;
    }
    // Tested at every point, so a bad delta fails the ring even if later deltas would bring it
    // back in range.
    if (!onTheGlobe(lon, lat)) return false;
    ring.push_back(static_cast<double>(lon) / 1000);
    ring.push_back(static_cast<double>(lat) / 1000);
  }
  // A trailing number without a partner is ignored; a lone one is no ring.
  return !ring.empty();
}

// A longitude in whole thousandths; the same double comes back from them for
// any longitude the data can hold. Past 360 degrees is damage and is clamped.
std::int32_t milliLon(double lon) {
  // Clamping would let NaN through, and lround has no defined result for it. After the clamp the
  // largest value is 360000, which fits 32 bits.
  if (!std::isfinite(lon)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(lon, -360.0, 360.0) * 1000));
}

}  // namespace

GeoRingSet::GeoRingSet(const std::vector<GeoRing>& rings) {
  std::size_t points = 0;
  for (const GeoRing& ring : rings) points += ring.size() / 2;
  starts_.reserve(rings.size() + 1);
  lons_.reserve(points);
  ys_.reserve(points);
  bounds_.reserve(rings.size());
  normalisedBounds_.reserve(rings.size());
  // starts_ holds one entry more than there are rings, so lons() and ys() can read index + 1 even
  // for the last ring. Rings of 5 and 4 points give 0, 5, 9.
  starts_.push_back(0);
  for (const GeoRing& ring : rings) {
    // Stays all zero for a ring without points; otherwise the first point replaces it, so the
    // zeros never widen a real box.
    GeoBox box{0, 0, 0, 0};
    for (std::size_t i = 0; i + 1 < ring.size(); i += 2) {
      const double lon = ring[i];
      const double lat = ring[i + 1];
      if (i == 0) {
        box = {lon, lat, lon, lat};
      } else {
        box = {std::min(box.minLon, lon), std::min(box.minLat, lat), std::max(box.maxLon, lon),
               std::max(box.maxLat, lat)};
      }
      lons_.push_back(milliLon(lon));
      ys_.push_back(MapCamera::normalisedY(lat));
    }
    bounds_.push_back(box);
    normalisedBounds_.push_back({MapCamera::normalisedX(box.minLon), MapCamera::normalisedY(box.minLat),
                                 MapCamera::normalisedX(box.maxLon), MapCamera::normalisedY(box.maxLat)});
    // Pushed after the ring's points, making this both the ring's end and the next one's start.
    starts_.push_back(lons_.size());
  }
}

GeoRing GeoRingSet::ring(std::size_t index) const {
  const std::span<const std::int32_t> lons = this->lons(index);
  const std::span<const double> ys = this->ys(index);
  GeoRing ring;
  ring.reserve(2 * lons.size());
  for (std::size_t i = 0; i < lons.size(); ++i) {
    ring.push_back(static_cast<double>(lons[i]) / 1000);
    // Going to y and back leaves small floating-point errors; rounding to thousandths removes
    // them.
    ring.push_back(static_cast<double>(std::lround(MapCamera::latitudeOfY(ys[i]) * 1000)) / 1000);
  }
  return ring;
}

std::vector<GeoRing> decodeCoastPayload(std::string_view payload) {
  std::vector<GeoRing> rings;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    std::size_t end = payload.find(';', pos);
    if (end == std::string_view::npos) end = payload.size();
    const std::string_view text = payload.substr(pos, end - pos);
    pos = end + 1;
    if (text.size() <= 16) continue;
    GeoRing ring;
    // Eight numbers are four points, the least a closed triangle needs with its first point
    // repeated.
    if (decodeRing(text, ring) && ring.size() >= 8) rings.push_back(std::move(ring));
  }
  return rings;
}

const GeoRingSet& kCoastWorldRings() {
  static const GeoRingSet rings(decodeCoastPayload(kCoastWorldPayload));
  return rings;
}

const GeoRingSet& kCoastDetailRings() {
  static const GeoRingSet rings(decodeCoastPayload(kCoastDetailPayload));
  return rings;
}

const GeoRingSet& kLakeDetailRings() {
  static const GeoRingSet rings(decodeCoastPayload(kLakeDetailPayload));
  return rings;
}

const GeoRingSet& kBorderRings() {
  // Border points arrive as plain degrees, not delta text, so they skip decodeRing and its range
  // checks.
  static const GeoRingSet rings([] {
    std::vector<GeoRing> list;
    list.reserve(kBorderRingCount);
    for (std::size_t i = 0; i < kBorderRingCount; ++i) {
      const std::span<const double> points = borderRingPoints(i);
      list.emplace_back(points.begin(), points.end());
    }
    return list;
  }());
  return rings;
}

bool inDetailWindow(double lon, double lat) {
  return lon >= 90 && lon <= 175 && lat >= -25 && lat <= 65;
}

}  // namespace selvane::app::meridian
