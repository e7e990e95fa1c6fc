#pragma once

#include <string>
#include <string_view>

namespace selvane::app::meridian {

// The map's own copy of a node's status, same names, same order.
enum class MapNodeStatus { online, busy, maintenance };

// "MapNodeStatus.online" and so on.
std::string_view toString(MapNodeStatus status);

// One pin of the world map: one country, placed at its best node.
struct MapNode {
  std::string id;  // the server id of the node the pin stands for
  double lat = 0;
  double lon = 0;
  std::string title;  // the node's display name
  std::string label;  // given by the caller, for example a node count and best latency
  MapNodeStatus status = MapNodeStatus::online;

  friend bool operator==(const MapNode&, const MapNode&) = default;
};

}  // namespace selvane::app::meridian
