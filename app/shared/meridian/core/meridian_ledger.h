#pragma once

#include <memory>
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

// The texts a search looks in, lower-cased: the server's name, the display
// name, the country code and the id.
struct MeridianSearchKey {
  std::string serverName;
  std::string name;
  std::string countryCode;
  std::string id;
};

// A node list as ledgers read it: shared, not copied, by every ledger made
// from it (one on each keystroke), with what depends on the list alone (the
// search keys, the automatic node) worked out once, when first asked for.
// Immutable once made (assigning a vector makes a new list); read on the UI
// thread, like the ledgers.
class MeridianNodeList {
 public:
  MeridianNodeList();
  MeridianNodeList(std::vector<MeridianNode> nodes);  // NOLINT: implicit, a list is its nodes
  // `nodes` keeping the search keys of `sameTexts`, a list of the same
  // servers in the same order that differs in latencies only.
  MeridianNodeList(std::vector<MeridianNode> nodes, const MeridianNodeList& sameTexts);

  const std::vector<MeridianNode>& all() const { return data_->nodes; }
  auto begin() const { return all().begin(); }
  auto end() const { return all().end(); }
  auto rbegin() const { return all().rbegin(); }
  auto rend() const { return all().rend(); }
  std::size_t size() const { return all().size(); }
  bool empty() const { return all().empty(); }
  const MeridianNode& operator[](std::size_t i) const { return all()[i]; }
  // The nodes as a vector shared with this list (kept alive by it).
  std::shared_ptr<const std::vector<MeridianNode>> shared() const { return {data_, &data_->nodes}; }
  // Whether both are the very same list (a copy of one another).
  bool sharesWith(const MeridianNodeList& other) const { return data_ == other.data_; }

  // One key per node, in list order.
  const std::vector<MeridianSearchKey>& searchKeys() const;
  // autoNodeOf the list.
  const std::optional<MeridianNode>& autoNode() const;

 private:
  struct Data {
    std::vector<MeridianNode> nodes;
    std::shared_ptr<const std::vector<MeridianSearchKey>> keys;  // null until first asked for
    bool autoKnown = false;
    std::optional<MeridianNode> autoNode;
  };
  std::shared_ptr<Data> data_;
};

// What the nodes surface shows, as one immutable snapshot built on every
// rebuild from the node list and the surface's view state. The getters are
// worked out on each call, from the list's shared search keys and automatic
// node; nodes are looked up by id as the first node in list order with that
// server id.
struct MeridianLedger {
  MeridianNodeList nodes;                        // all nodes, from the full server list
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
