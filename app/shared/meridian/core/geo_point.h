#pragma once

#include <string>

namespace selvane::app::meridian {

// A labelled place on the map: the user's own location, the exit of the link, a city.
struct GeoPoint {
  double lat = 0;
  double lon = 0;
  std::string label;
  std::string sub;  // second line under the label

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

}  // namespace selvane::app::meridian
