#include "app/shared/meridian/map/coast_rings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "app/shared/meridian/map/border_rings.h"
#include "app/shared/meridian/map/coast_payloads.h"
#include "app/shared/meridian/map/map_camera.h"

namespace selvane::app::meridian {
namespace {

// Parses one ring text; returns false when it holds anything but integers
// whose running sums fit, so a damaged ring is skipped rather than misdrawn.
bool decodeRing(std::string_view text, GeoRing& ring) {
  std::vector<std::int64_t> numbers;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::int64_t value = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + comma;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return false;
    numbers.push_back(value);
    pos = comma + 1;
  }
  if (numbers.size() < 2) return false;
  std::int64_t lon = numbers[0];
  std::int64_t lat = numbers[1];
  ring.reserve(numbers.size() & ~std::size_t{1});
  ring.push_back(static_cast<double>(lon) / 1000);
  ring.push_back(static_cast<double>(lat) / 1000);
  for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) {
    if (__builtin_add_overflow(lon, numbers[i], &lon) || __builtin_add_overflow(lat, numbers[i + 1], &lat)) {
      return false;
    }
    ring.push_back(static_cast<double>(lon) / 1000);
    ring.push_back(static_cast<double>(lat) / 1000);
  }
  return true;
}

}  // namespace

GeoRingSet::GeoRingSet(std::vector<GeoRing> rings) : rings_(std::move(rings)) {
  bounds_.reserve(rings_.size());
  normalisedBounds_.reserve(rings_.size());
  normalised_.reserve(rings_.size());
  for (const GeoRing& ring : rings_) {
    GeoBox box{0, 0, 0, 0};
    std::vector<double> points;
    points.reserve(ring.size());
    for (std::size_t i = 0; i + 1 < ring.size(); i += 2) {
      const double lon = ring[i];
      const double lat = ring[i + 1];
      if (i == 0) {
        box = {lon, lat, lon, lat};
      } else {
        box = {std::min(box.minLon, lon), std::min(box.minLat, lat), std::max(box.maxLon, lon),
               std::max(box.maxLat, lat)};
      }
      points.push_back(MapCamera::normalisedX(lon));
      points.push_back(MapCamera::normalisedY(lat));
    }
    bounds_.push_back(box);
    normalisedBounds_.push_back({MapCamera::normalisedX(box.minLon), MapCamera::normalisedY(box.minLat),
                                 MapCamera::normalisedX(box.maxLon), MapCamera::normalisedY(box.maxLat)});
    pointCount_ += ring.size() / 2;
    normalised_.push_back(std::move(points));
  }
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

bool inDetailWindow(double lon, double lat) { return lon >= 90 && lon <= 175 && lat >= -25 && lat <= 65; }

}  // namespace selvane::app::meridian
