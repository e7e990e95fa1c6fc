/*
 * Turns server records into display nodes and ranks, groups and pins them. A node is light: a raw
 * pointer to its server record plus a place shared between nodes of one country, and that place
 * also owns the records, so the pointer stays valid as long as the node does. Making a list
 * settles load, status and latency per node; later latency changes produce a new list by
 * withLatencies instead of altering nodes. Grouping first collects countries in order of
 * appearance, then sorts the groups by keys computed beforehand. The choice of a best node rests
 * on score, where lower is better.
 */
#include "app/shared/meridian/core/meridian_node.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/core/text_case.h"

namespace selvane::app::meridian {
namespace {

// Stands in for a missing latency in scores and group sorting, which puts unmeasured nodes behind
// those with ordinary measured values.
constexpr int kUnknownLatency = 9999;

// A server without a protocol list has none; the comparison is exact, case included.
bool hasProtocol(const VpnServer& server, std::string_view protocol) {
  return server.protocols &&
         std::find(server.protocols->begin(), server.protocols->end(), protocol) != server.protocols->end();
}

// The kinds the connection core has a road for. OpenConnect nodes have one
// of their own, so an active OpenConnect node is usable like any other.
bool isSupported(const VpnServer& server) {
  const std::string& type = server.vpnProtocolType;
  // OpenVPN and WireGuard count from either the type or the protocol list, the others from the
  // type alone, except that the oneconnect provider is enough by itself.
  return type == "openvpn" || hasProtocol(server, "openvpn") || type == "wireguard" ||
         hasProtocol(server, "wireguard") || type == "v2ray" || type == "vless" || type == "vmess" ||
         type == "trojan" || type == "openconnect" || server.provider == "oneconnect" || type == "oneconnect";
}

// Percent, rounded half away from zero and clamped to 0..100. A value that is
// not a number (which no JSON reader makes) counts as 0.
int loadPercentOf(const VpnServer& server) {
  // A positive percentage wins; otherwise the load is read as a fraction. With no percentage, a
  // load of 0.625 gives 62.5 and is rounded to 63.
  const double raw = server.loadPercentage > 0 ? server.loadPercentage : server.load * 100;
  // Has to come before the clamp, which passes NaN through, and converting NaN to int is
  // undefined.
  if (std::isnan(raw)) return 0;
  return static_cast<int>(std::round(std::clamp(raw, 0.0, 100.0)));
}

// The place of a node, shared by the nodes of one list that have the same
// country code and country text (all it is made from): a catalogue has
// thousands of nodes in a few dozen countries.
class PlaceCache {
 public:
  // Keeps only a view of the language code, so the caller's text must outlive the cache.
  PlaceCache(std::string_view languageCode, std::shared_ptr<const void> records)
      : languageCode_(languageCode), records_(std::move(records)) {}

  std::shared_ptr<const MeridianNode::Place> placeOf(const VpnServer& server) {
    // Indexing creates a null slot for a new pair, filled just below. The country text is part of
    // the key because it becomes the name when the code has no known point.
    auto& slot = places_[{server.countryCode, server.country}];
    if (!slot) slot = std::make_shared<const MeridianNode::Place>(make(server));
    return slot;
  }

 private:
  MeridianNode::Place make(const VpnServer& server) const {
    const std::string key = countryKey(server.countryCode);
    const CountryPoint* point = key.empty() ? nullptr : findCountryPoint(key);
    // A known country takes its name from the table in the wanted language, and the server's own
    // country text is ignored. Otherwise the node lands in region "other" without coordinates,
    // which keeps it off the map but still in lists.
    if (point) {
      return {upperCased(server.countryCode), std::string(point->name(languageCode_)), std::string(point->region),
              point->lat, point->lon, records_};
    }
    // The code serves as the name when the record has no country text.
    std::string name = server.country.empty() ? upperCased(server.countryCode) : server.country.str();
    return {upperCased(server.countryCode), std::move(name), "other", std::nullopt, std::nullopt, records_};
  }

  std::string_view languageCode_;
  // Copied into every place made here, so a node holding a place keeps the records alive.
  std::shared_ptr<const void> records_;
  // Keyed by the records' own texts, which outlive the cache.
  std::map<std::pair<std::string_view, std::string_view>, std::shared_ptr<const MeridianNode::Place>> places_;
};

MeridianNode nodeOf(const VpnServer& server, PlaceCache& places, const NodeLatencies& latencies) {
  // Full is decided from the raw load, before any rounding to a percentage.
  const bool full = server.isFull || server.load >= 1.0;
  const int load = loadPercentOf(server);

  MeridianNodeStatus status = MeridianNodeStatus::maintenance;
  // Status starts as maintenance and improves only for an active, supported server that is not
  // full. A load of 69 is then online and 70 is busy.
  if (server.isActive && !full && isSupported(server)) {
    status = load < 70 ? MeridianNodeStatus::online : MeridianNodeStatus::busy;
  }
  std::optional<int> latency;
  // An entry may itself hold null, which gives the same result as having no entry.
  if (const auto it = latencies.find(server.id); it != latencies.end()) latency = it->second;
  return MeridianNode(&server, places.placeOf(server), latency, load, status);
}

// A load as a node keeps it (a percent, so well within its range).
std::int16_t clampedLoad(int load) { return static_cast<std::int16_t>(std::clamp(load, -32768, 32767)); }

// Two decimals of an absolute coordinate. printf rounds an exact tie (a value
// ending in .125, .375, .625 or .875) to even; labels round it up, as the
// decimal reading of the value does everywhere else.
std::string twoDecimals(double value) {
  const double eighths = value * 8;  // exact in binary; an odd number of eighths is a tie
  // 37.125 is 297 eighths, an odd number, so it becomes 37.1275 and prints as 37.13 where printf
  // alone would give 37.12. 22.5 is 180 eighths and stays untouched. The value must not be
  // negative, as fmod would then return -1 for a tie; coords passes absolute values.
  if (eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1) {
    value += 0.0025;
  }
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.2f", value);
  return text.data();
}

int latencyKey(const MeridianCountryGroup& group) {
  return group.bestLatency().value_or(kUnknownLatency);
}

// Groups by upper-cased code in the order codes first appear; copies the
// nodes from a const list and moves them from a temporary one.
template <typename Nodes>
std::vector<MeridianCountryGroup> groupsInAppearanceOrder(Nodes&& nodes) {
  std::vector<MeridianCountryGroup> groups;
  std::unordered_map<std::string, std::size_t> indexOf;
  for (auto& node : nodes) {
    // Offers the next free index for the code; when the code is already known, the stored index is
    // kept and the offer is dropped. The new group must be pushed at once, or the index would
    // point past the end.
    const auto [it, added] = indexOf.try_emplace(node.countryCode(), groups.size());
    // The group takes its name and region from the first node with this code. They are read before
    // the node is moved away below.
    if (added) groups.push_back(MeridianCountryGroup{node.name(), node.countryCode(), node.region(), {}});
    // Nodes deduces to a reference type for a named list and to a plain type for a temporary,
    // which is how the two cases are told apart.
    if constexpr (std::is_lvalue_reference_v<Nodes>) {
      groups[it->second].nodes.push_back(node);
    } else {
      groups[it->second].nodes.push_back(std::move(node));
    }
  }
  return groups;
}

// Sorts stably by (region rank when `byRegion`, best latency, name), each key
// computed once per group.
void sortGroups(std::vector<MeridianCountryGroup>& groups, bool byRegion) {
  struct Key {
    int rank;
    int latency;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Without byRegion every rank is 0, so latency decides first. Groups with rank and latency (0,
    // 80), (0, 40) and (2, 10) sort as 40, 80, 10 with regions and as 10, 40, 80 without.
    keys.push_back({byRegion ? regionRank(groups[i].region) : 0, latencyKey(groups[i]), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.latency != b.latency) return a.latency < b.latency;
    return codeUnitLess(groups[a.index].name, groups[b.index].name);
  });
  std::vector<MeridianCountryGroup> sorted;
  sorted.reserve(groups.size());
  // The moves wait until sorting is over, because the comparison reads the names in groups through
  // the stored indices.
  for (const Key& key : keys) sorted.push_back(std::move(groups[key.index]));
  groups = std::move(sorted);
}

// The earliest node with the lowest score among those `accept` lets through.
template <typename Accept>
const MeridianNode* lowestScore(const std::vector<MeridianNode>& nodes, Accept accept) {
  const MeridianNode* best = nullptr;
  int bestScore = 0;
  for (const MeridianNode& node : nodes) {
    if (!accept(node)) continue;
    const int score = node.score();
    // The strict comparison keeps the earlier of two equal scores.
    if (!best || score < bestScore) {
      best = &node;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace

std::string_view toString(MeridianNodeStatus status) {
  switch (status) {
    case MeridianNodeStatus::online:
      return "MeridianNodeStatus.online";
    case MeridianNodeStatus::busy:
      return "MeridianNodeStatus.busy";
    case MeridianNodeStatus::maintenance:
      return "MeridianNodeStatus.maintenance";
  }
  // Reached only by a value outside the enumerators, as in the other conversions here.
  return "MeridianNodeStatus.unknown";
}

std::string_view toString(MapNodeStatus status) {
  switch (status) {
    case MapNodeStatus::online:
      return "MapNodeStatus.online";
    case MapNodeStatus::busy:
      return "MapNodeStatus.busy";
    case MapNodeStatus::maintenance:
      return "MapNodeStatus.maintenance";
  }
  return "MapNodeStatus.unknown";
}

std::string_view toString(LinkState state) {
  switch (state) {
    case LinkState::idle:
      return "LinkState.idle";
    case LinkState::connecting:
      return "LinkState.connecting";
    case LinkState::connected:
      return "LinkState.connected";
    case LinkState::disconnecting:
      return "LinkState.disconnecting";
    case LinkState::failed:
      return "LinkState.failed";
  }
  return "LinkState.unknown";
}

MapNodeStatus mapStatusOf(MeridianNodeStatus status) {
  switch (status) {
    case MeridianNodeStatus::online:
      return MapNodeStatus::online;
    case MeridianNodeStatus::busy:
      return MapNodeStatus::busy;
    case MeridianNodeStatus::maintenance:
      return MapNodeStatus::maintenance;
  }
  return MapNodeStatus::maintenance;
}

// A key not in the list gets 7, one past "other", so it sorts last and callers using the rank as
// an index must check it.
int regionRank(std::string_view regionKey) {
  static constexpr std::array<std::string_view, 7> kOrder{"apac", "mea", "na", "oc", "eu", "sa", "other"};
  const auto it = std::find(kOrder.begin(), kOrder.end(), regionKey);
  return static_cast<int>(it - kOrder.begin());
}

// Makes a single node with a place of its own, for when there is no list to share places with.
MeridianNode::MeridianNode(std::shared_ptr<const VpnServer> server, std::string name, std::string region,
                           std::optional<int> latency, int load, MeridianNodeStatus status, std::optional<double> lat,
                           std::optional<double> lon)
    : server_(server.get()), latency_(latency), idHash_(0), load_(clampedLoad(load)), status_(status) {
  // Must precede the hash and the place, which both read through the pointer.
  if (!server_) throw std::invalid_argument("a node needs its server record");
  idHash_ = idHashOf(server_->id);
  // Ownership of the server moves into the place. The raw pointer stays valid because the place
  // now holds the record, and the country code is read through it rather than through the moved
  // argument.
  place_ = std::make_shared<const Place>(
      Place{upperCased(server_->countryCode), std::move(name), std::move(region), lat, lon, std::move(server)});
}

// Checks both pointers for null but cannot check that the place owns the record; the caller must
// pass a place that keeps the server alive.
MeridianNode::MeridianNode(const VpnServer* server, std::shared_ptr<const Place> place, std::optional<int> latency,
                           int load, MeridianNodeStatus status)
    : server_(server),
      place_(std::move(place)),
      latency_(latency),
      idHash_(0),
      load_(clampedLoad(load)),
      status_(status) {
  if (!server_) throw std::invalid_argument("a node needs its server record");
  if (!place_) throw std::invalid_argument("a node needs its place");
  idHash_ = idHashOf(server_->id);
}

// Different ids can share a value, so equal hashes do not prove equal ids. std::hash is only
// stable within one run of the program, so the value must not be stored.
std::uint32_t MeridianNode::idHashOf(std::string_view id) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
}

int MeridianNode::score() const {
  // Each percent of load costs 0.3 ms: 40 ms at 50 percent scores 55 and beats 60 ms at no load.
  // An unmeasured idle node scores 9999.
  return latency_.value_or(kUnknownLatency) + static_cast<int>(std::round(load_ * 0.3));
}

std::string MeridianNode::coords() const {
  const std::optional<double> lat = place_->lat;
  const std::optional<double> lon = place_->lon;
  // Half a position is treated as none. Latitude -33.87 with longitude 151.21 reads "33.87°S
  // 151.21°E", and zero counts as north or east.
  if (!lat || !lon) return "--";
  return twoDecimals(std::abs(*lat)) + "°" + (*lat >= 0 ? "N" : "S") + " " + twoDecimals(std::abs(*lon)) + "°" +
         (*lon >= 0 ? "E" : "W");
}

MapNode MeridianNode::toMapNode(std::string label) const {
  // Callers must test the coordinates first, as countryPinsOf does.
  if (!place_->lat || !place_->lon) throw std::logic_error("a map pin needs a node with coordinates");
  return MapNode{id(), *place_->lat, *place_->lon, name(), std::move(label), mapStatusOf(status_)};
}

int MeridianCountryGroup::usableCount() const {
  return static_cast<int>(std::count_if(nodes.begin(), nodes.end(), [](const MeridianNode& n) { return n.usable(); }));
}

// A fast node that is not usable does not count, so a group can have latencies and still return
// null.
std::optional<int> MeridianCountryGroup::bestLatency() const {
  std::optional<int> best;
  for (const MeridianNode& node : nodes) {
    if (node.usable() && node.latency() && (!best || *node.latency() < *best)) best = node.latency();
  }
  return best;
}

// Throws for a group without nodes; the grouping functions here never make one, since they add a
// node right after creating its group.
MeridianNode MeridianCountryGroup::bestNode() const {
  return bestNodeOf(nodes);
}

std::vector<MeridianNode> meridianNodesOf(const std::shared_ptr<const std::vector<VpnServer>>& servers,
                                          std::string_view languageCode, const NodeLatencies& latencies) {
  std::vector<MeridianNode> nodes;
  // A null list gives no nodes, just like an empty one.
  if (!servers) return nodes;
  nodes.reserve(servers->size());
  // The places share ownership of the whole list; each node points at its own row.
  PlaceCache places(languageCode, servers);
  for (const VpnServer& server : *servers) {
    nodes.push_back(nodeOf(server, places, latencies));
  }
  return nodes;
}

// Copies the records into a shared list that the nodes can own, so the caller's vector may go
// away; passing a shared list avoids that copy.
std::vector<MeridianNode> meridianNodesOf(const std::vector<VpnServer>& servers, std::string_view languageCode,
                                          const NodeLatencies& latencies) {
  return meridianNodesOf(std::make_shared<const std::vector<VpnServer>>(servers), languageCode, latencies);
}

// The copy shares the place and the server record with this node; only the latency differs.
MeridianNode MeridianNode::withLatency(std::optional<int> latency) const {
  MeridianNode copy = *this;
  copy.latency_ = latency;
  return copy;
}

std::vector<MeridianNode> withLatencies(const std::vector<MeridianNode>& nodes, const NodeLatencies& before,
                                        const NodeLatencies& after) {
  // The ids whose entry differs, in one walk over both sorted maps; a missing
  // entry reads as no latency, as it does when the nodes are made.
  if (before.sharesWith(after)) return nodes;
  // The keys are views into the two maps, which outlive this function's use of them.
  std::unordered_map<std::string_view, std::optional<int>> changed;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // Advances whichever side has the smaller id, so an id found on one side only is seen alone.
    // With before {a: 40, b: null} and after {a: 40, c: 55}, a is equal, b had no latency to lose,
    // and the result is just c: 55.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      // The id lost its entry, which matters only if it had a latency.
      if (b->second) changed.emplace(b->first, std::nullopt);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      if (a->second) changed.emplace(a->first, a->second);
      ++a;
    } else {
      if (a->second != b->second) changed.emplace(a->first, a->second);
      ++a;
      ++b;
    }
  }
  // Order and length stay as they were, which is what lets the new node list take over the search
  // keys of the old one.
  std::vector<MeridianNode> out = nodes;
  if (changed.empty()) return out;
  for (MeridianNode& node : out) {
    // Nodes whose id did not change keep the latency they already carry.
    if (const auto it = changed.find(node.id()); it != changed.end()) node = node.withLatency(it->second);
  }
  return out;
}

MeridianNode bestNodeOf(const std::vector<MeridianNode>& nodes) {
  if (nodes.empty()) throw std::invalid_argument("the best node of an empty list");
  // A usable node wins over an unusable one with a better score.
  if (const MeridianNode* best = lowestScore(nodes, [](const MeridianNode& n) { return n.usable(); })) return *best;
  // With no usable node the lowest score overall decides; the list is not empty here, so there is
  // a result to dereference.
  return *lowestScore(nodes, [](const MeridianNode&) { return true; });
}

// Differs from bestNodeOf when no node is usable, taking the first in list order instead of the
// lowest score, and when the list is empty, returning null instead of throwing.
std::optional<MeridianNode> autoNodeOf(const std::vector<MeridianNode>& nodes) {
  if (nodes.empty()) return std::nullopt;
  if (const MeridianNode* best = lowestScore(nodes, [](const MeridianNode& n) { return n.usable(); })) return *best;
  return nodes.front();
}

std::vector<MeridianCountryGroup> groupByCountry(const std::vector<MeridianNode>& nodes) {
  std::vector<MeridianCountryGroup> groups = groupsInAppearanceOrder(nodes);
  sortGroups(groups, false);
  return groups;
}

std::vector<MeridianCountryGroup> groupByCountry(std::vector<MeridianNode>&& nodes) {
  // The caller's nodes are moved from and should not be read afterwards.
  std::vector<MeridianCountryGroup> groups = groupsInAppearanceOrder(std::move(nodes));
  sortGroups(groups, false);
  return groups;
}

std::vector<MeridianCountryGroup> countriesOf(const std::vector<MeridianNode>& nodes) {
  // Sorting the appearance order stably by all three keys gives the same order
  // as sorting groupByCountry's result by them.
  std::vector<MeridianCountryGroup> groups = groupsInAppearanceOrder(nodes);
  sortGroups(groups, true);
  return groups;
}

std::vector<MeridianCountryGroup> quickCountriesOf(const std::vector<MeridianNode>& nodes, int count) {
  std::vector<MeridianCountryGroup> quick;
  if (count <= 0) return quick;
  // The loop keeps the temporary list alive to its end, so groups can be moved out of it.
  for (MeridianCountryGroup& group : countriesOf(nodes)) {
    // Skipped before counting, so such a country does not use up one of the places; the result is
    // shorter than count when too few countries remain.
    if (group.allMaintenance()) continue;
    quick.push_back(std::move(group));
    if (static_cast<int>(quick.size()) == count) break;
  }
  return quick;
}

// Gives at most one pin per country, carrying the id, position and status of that country's best
// node.
std::vector<MapNode> countryPinsOf(const std::vector<MeridianNode>& nodes,
                                   const std::function<std::string(const MeridianCountryGroup&)>& label) {
  std::vector<MapNode> pins;
  for (const MeridianCountryGroup& group : countriesOf(nodes)) {
    const MeridianNode best = group.bestNode();
    // Countries without a known point are left out here, which also keeps toMapNode from throwing.
    if (!best.lat() || !best.lon()) continue;
    // An unset label function would throw when called, so it yields an empty label instead.
    pins.push_back(best.toMapNode(label ? label(group) : std::string()));
  }
  return pins;
}

}  // namespace selvane::app::meridian
