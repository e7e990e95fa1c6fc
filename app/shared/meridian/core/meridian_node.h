#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/latency_table.h"
#include "app/core/api/vpn_server.h"
#include "app/shared/meridian/core/map_node.h"

namespace selvane::app::meridian {

enum class MeridianNodeStatus : std::uint8_t { online, busy, maintenance };

// "MeridianNodeStatus.online" and so on.
std::string_view toString(MeridianNodeStatus status);

// The map status of the same name.
MapNodeStatus mapStatusOf(MeridianNodeStatus status);

// The rank of a region key in the region order "apac", "mea", "na", "oc",
// "eu", "sa", "other" (0 to 6); any other key ranks 7.
int regionRank(std::string_view regionKey);

// Server id -> measured latency in whole milliseconds, null when unreachable.
using NodeLatencies = LatencyTable;

// A server as the lists and the map show it: an immutable value. The nodes of
// one country made together share one set of place texts, which also keeps
// their server records alive, so a node is a few words and the lists copy
// nodes as cheaply as a pointer.
class MeridianNode {
 public:
  // Where a node is, as the lists and the map name it; shared by the nodes of
  // one country.
  struct Place {
    std::string countryCode;  // upper case
    std::string name;
    std::string region;
    std::optional<double> lat;
    std::optional<double> lon;
    // Keeps alive the records of the nodes that share the place.
    std::shared_ptr<const void> records;
  };

  // Throws std::invalid_argument for a null server.
  MeridianNode(std::shared_ptr<const VpnServer> server, std::string name, std::string region,
               std::optional<int> latency, int load, MeridianNodeStatus status, std::optional<double> lat,
               std::optional<double> lon);
  // With a place shared with other nodes, whose `records` keep `server`
  // alive; throws std::invalid_argument for a null server or place.
  MeridianNode(const VpnServer* server, std::shared_ptr<const Place> place, std::optional<int> latency, int load,
               MeridianNodeStatus status);

  const VpnServer& server() const { return *server_; }
  const std::string& id() const { return server_->id; }
  // Whether the node's id is `id`, whose idHashOf is `hash`: a scan for an
  // id compares the hashes kept in the nodes and reads a record's id only on
  // a match, rather than reaching into every record.
  bool hasId(std::string_view id, std::uint32_t hash) const { return idHash_ == hash && server_->id == id; }
  static std::uint32_t idHashOf(std::string_view id);
  // Localized country name, else the server's country, else the code.
  const std::string& name() const { return place_->name; }
  // Region key; "other" outside the country table.
  const std::string& region() const { return place_->region; }
  // Milliseconds; null when unknown or unreachable.
  std::optional<int> latency() const { return latency_; }
  // Percent, 0..100.
  int load() const { return load_; }
  MeridianNodeStatus status() const { return status_; }
  // The country's point; both null outside the country table.
  std::optional<double> lat() const { return place_->lat; }
  std::optional<double> lon() const { return place_->lon; }

  // Not in maintenance.
  bool usable() const { return status_ != MeridianNodeStatus::maintenance; }
  // The server's country code in upper case.
  const std::string& countryCode() const { return place_->countryCode; }
  // Lower is better: the latency (9999 when unknown) plus round(load × 0.3).
  int score() const;
  // "35.69°N 139.69°E", or "--" without coordinates.
  std::string coords() const;
  // The pin of this node. Callers check the coordinates first: a node without
  // them throws std::logic_error.
  MapNode toMapNode(std::string label) const;
  // The same node with another latency.
  MeridianNode withLatency(std::optional<int> latency) const;

 private:
  const VpnServer* server_;  // kept alive by the place
  std::shared_ptr<const Place> place_;
  std::optional<int> latency_;
  std::uint32_t idHash_;
  std::int16_t load_;
  MeridianNodeStatus status_;
};

// The nodes of one country.
struct MeridianCountryGroup {
  std::string name;                 // display name of the first node
  std::string code;                 // the upper-cased country code all nodes share
  std::string region;               // region key of the first node
  std::vector<MeridianNode> nodes;  // in input order; never empty

  int usableCount() const;
  bool allMaintenance() const { return usableCount() == 0; }
  // The lowest latency among the usable nodes; null when none is usable or
  // none of them has a latency.
  std::optional<int> bestLatency() const;
  // The best node by the best-of-list rule.
  MeridianNode bestNode() const;
};

// One node per server, in list order. Nodes point into the shared list, so it
// is not copied.
std::vector<MeridianNode> meridianNodesOf(const std::shared_ptr<const std::vector<VpnServer>>& servers,
                                          std::string_view languageCode, const NodeLatencies& latencies);
// The same from a plain list, copied once.
std::vector<MeridianNode> meridianNodesOf(const std::vector<VpnServer>& servers, std::string_view languageCode,
                                          const NodeLatencies& latencies);

// `nodes`, made by meridianNodesOf with the latencies `before`, as it would
// make them with `after`: only the nodes whose entry changed are touched, so a
// few new measurements cost a copy of the list, not a pass over every record.
std::vector<MeridianNode> withLatencies(const std::vector<MeridianNode>& nodes, const NodeLatencies& before,
                                        const NodeLatencies& after);

// The best-of-list rule: the usable node with the lowest score (all nodes when
// none is usable), the earliest on equal scores. Throws std::invalid_argument
// for an empty list.
MeridianNode bestNodeOf(const std::vector<MeridianNode>& nodes);

// The automatic pick: the usable node with the lowest score, the earliest on
// ties; when none is usable, the first node; nothing for an empty list.
std::optional<MeridianNode> autoNodeOf(const std::vector<MeridianNode>& nodes);

// Nodes grouped by upper-cased country code, sorted by best latency (none
// counts as 9999), then name; groups equal on both keep first-appearance order.
std::vector<MeridianCountryGroup> groupByCountry(const std::vector<MeridianNode>& nodes);
// The same, moving the nodes into their groups.
std::vector<MeridianCountryGroup> groupByCountry(std::vector<MeridianNode>&& nodes);

// The groups sorted by region order, best latency and name.
std::vector<MeridianCountryGroup> countriesOf(const std::vector<MeridianNode>& nodes);

// At most `count` of the first groups of countriesOf that have a usable node.
std::vector<MeridianCountryGroup> quickCountriesOf(const std::vector<MeridianNode>& nodes, int count);

// One pin per country group, in countriesOf order, placed at the group's best
// node; a group whose best node has no coordinates gets no pin.
std::vector<MapNode> countryPinsOf(const std::vector<MeridianNode>& nodes,
                                   const std::function<std::string(const MeridianCountryGroup&)>& label);

}  // namespace selvane::app::meridian
