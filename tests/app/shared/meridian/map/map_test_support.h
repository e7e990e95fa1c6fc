#pragma once

// Mounting the world map in the headless tester, and finding places on it.

#include <QPointF>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/meridian/map/meridian_map.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/element.h"

namespace selvane::app::meridian {

inline GeoPoint paris() { return {48.86, 2.35, "Paris", "you"}; }
inline GeoPoint tokyo() { return {35.68, 139.69, "Tokyo", "exit"}; }

inline MapNode pinAt(std::string id, double lat, double lon, MapNodeStatus status = MapNodeStatus::online) {
  return {std::move(id), lat, lon, "Node " + std::to_string(int(lat)), "3 nodes · 42 ms", status};
}

// The geographic point a camera shows at a view position.
inline std::pair<double, double> unproject(const MapCamera& camera, QPointF p) {
  const double world = camera.world();
  const double x = (p.x() - camera.size().width() / 2) / world + MapCamera::normalisedX(camera.lon());
  const double y = (p.y() - camera.size().height() / 2) / world + MapCamera::normalisedY(camera.lat());
  return {MapCamera::latitudeOfY(y), x * 360 - 180};
}

inline MeridianMapState& mapState(ui::Tester& t) {
  auto* element = t.one(t.findByType("MeridianMap"));
  return *static_cast<MeridianMapState*>(element->state());
}

}  // namespace selvane::app::meridian
