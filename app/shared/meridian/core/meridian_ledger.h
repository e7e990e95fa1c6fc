#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/meridian/core/meridian_node.h"
#include "app/shared/meridian/core/meridian_region.h"

namespace selvane::app::meridian {

// One region's part of the node list: its country groups in groupByCountry order.
struct MeridianRegionBlock {
  MeridianRegion region;
  std::vector<MeridianCountryGroup> countries;

  // The nodes of all its groups.
  int nodeCount() const;
  // The lowest best latency of its groups; null when no group has one.
  std::optional<int> bestLatency() const;
};

// What the nodes surface shows, as one immutable snapshot built on every
// rebuild from the node list and the surface's view state. Every getter is
// recomputed on each call; nodes are looked up by id as the first node in
// list order with that server id.
struct MeridianLedger {
  std::vector<MeridianNode> nodes;               // all nodes, from the full server list
  std::set<std::string, std::less<>> favorites;  // favourite server ids
  std::optional<std::string> activeId;           // the current (selected or connected) server
  bool auto_ = false;                            // automatic node choice is on ("auto" is a keyword)
  std::string query;                             // search text as typed
  std::optional<std::string> regionFilter;       // region key to show; null for all
  bool favoritesOnly = false;
  std::optional<std::string> pendingId;  // picked in the list, not applied yet

  std::optional<MeridianNode> autoNode() const;
  std::optional<MeridianNode> active() const;
  std::optional<MeridianNode> pending() const;
  // With auto on: the automatic node's id. With auto off: the pending id, else
  // the active id, else the automatic node's id. Null when none applies. A
  // stale pending or active id (no node has it) is still returned.
  std::optional<std::string> effectiveId() const;
  // The node with effectiveId, else the automatic node.
  std::optional<MeridianNode> effective() const;
  // Where a switch would go: with auto on the automatic node, else the
  // pending node when it exists, else effective.
  std::optional<MeridianNode> target() const;
  // A target exists and it is not the active server.
  bool hasPendingSwitch() const;

  // The nodes that pass the favourites, region and search filters, in order.
  std::vector<MeridianNode> filtered() const;
  int visibleCount() const;
  // The filtered nodes by region, in region order; regions without nodes get no block.
  std::vector<MeridianRegionBlock> blocks() const;

  // Counts over all nodes, whatever the filters.
  int countryCount() const;
  int countIn(std::string_view regionKey) const;
  int countryCountIn(std::string_view regionKey) const;
  int favoriteCount() const;
  bool isFavorite(std::string_view id) const;
  // The lowest latency among the region's usable nodes; null when none has one.
  std::optional<int> bestIn(std::string_view regionKey) const;

 private:
  std::optional<MeridianNode> nodeWithId(const std::optional<std::string>& id) const;
  // The favourites and region steps of the filter test.
  bool inView(const MeridianNode& node) const;
};

// "--" for no latency, else "38 ms".
std::string msLabel(std::optional<int> latency);

}  // namespace selvane::app::meridian
