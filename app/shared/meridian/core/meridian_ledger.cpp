/*
 * Answers what a surface asks of one snapshot: which node is in effect, which nodes pass the
 * filters, and how many there are per region or country. Copies of a node list share one data
 * block, which fills in its search keys and automatic node when they are first needed. The node
 * getters build on one another, from target through effective and effectiveId down to an id lookup
 * or the automatic node. The filter getters run one shared test, the text search together with
 * inView, over indices that are the same in the nodes and in their keys.
 */
#include "app/shared/meridian/core/meridian_ledger.h"

#include <QString>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "app/shared/meridian/core/text_case.h"

namespace selvane::app::meridian {
namespace {

// The search step of the filter test: the query trimmed and lower-cased,
// found in a node's server name or display name, equal to its country code,
// or found in its id. Reads the list's keys, folded once per list.
class NodeSearch {
 public:
  // A blank query leaves the key pointer null, so a list that is never searched never pays for
  // folding its texts. The query is lower-cased because the keys it is compared with are.
  NodeSearch(std::string_view query, const MeridianNodeList& nodes)
      : key_(QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())).trimmed().toLower().toStdString()),
        keys_(key_.empty() ? nullptr : &nodes.searchKeys()) {}

  // The node at `index` of the list.
  bool matches(std::size_t index) const {
    // A query of nothing but spaces trims to empty and lets every node through.
    if (!keys_) return true;
    const MeridianSearchKey& key = (*keys_)[index];
    // The country code must be equal, not merely contain the query: "u" does not match the code
    // "us", though it may still be found in a name or an id.
    return contains(key.serverName) || contains(key.name) || key.countryCode == key_ || contains(key.id);
  }

 private:
  bool contains(const std::string& text) const { return text.find(key_) != std::string::npos; }

  // Must stay declared before keys_, whose initializer reads it.
  std::string key_;
  // Points into the list's shared data, so the search must not outlive the list.
  const std::vector<MeridianSearchKey>* keys_;
};

// Entry i belongs to nodes[i]; the search indexes both with the same number.
std::vector<MeridianSearchKey> searchKeysOf(const std::vector<MeridianNode>& nodes) {
  // Display names repeat across a country's nodes and are often not ASCII (a
  // Chinese list), so each is folded once.
  std::unordered_map<std::string, std::string> loweredNames;
  std::vector<MeridianSearchKey> keys;
  keys.reserve(nodes.size());
  for (const MeridianNode& node : nodes) {
    auto name = loweredNames.find(node.name());
    if (name == loweredNames.end()) name = loweredNames.emplace(node.name(), lowerCased(node.name())).first;
    const VpnServer& server = node.server();
    keys.push_back({lowerCased(server.name), name->second, lowerCased(server.countryCode), lowerCased(node.id())});
  }
  return keys;
}

}  // namespace

MeridianNodeList::MeridianNodeList() : MeridianNodeList(std::vector<MeridianNode>{}) {}

// Each list made from a vector gets a data block of its own; copying a list shares the block.
MeridianNodeList::MeridianNodeList(std::vector<MeridianNode> nodes) : data_(std::make_shared<Data>()) {
  data_->nodes = std::move(nodes);
}

// The size check keeps indices within the keys, but the texts are not compared: that both lists
// hold the same servers in the same order is the caller's promise.
MeridianNodeList::MeridianNodeList(std::vector<MeridianNode> nodes, const MeridianNodeList& sameTexts)
    : MeridianNodeList(std::move(nodes)) {
  // Taken only when they were made already; otherwise they are made for this
  // list when it is first searched.
  if (sameTexts.data_->keys && sameTexts.data_->keys->size() == data_->nodes.size()) data_->keys = sameTexts.data_->keys;
}

// Const, yet it writes to the shared block, so copies of this list profit from the first call.
// Nothing locks it, hence the single-thread rule of the class.
const std::vector<MeridianSearchKey>& MeridianNodeList::searchKeys() const {
  if (!data_->keys) data_->keys = std::make_shared<const std::vector<MeridianSearchKey>>(searchKeysOf(data_->nodes));
  return *data_->keys;
}

const std::optional<MeridianNode>& MeridianNodeList::autoNode() const {
  // A flag of its own is needed because null is a valid result, for an empty list, and must not be
  // worked out again.
  if (!data_->autoKnown) {
    data_->autoNode = autoNodeOf(data_->nodes);
    data_->autoKnown = true;
  }
  return data_->autoNode;
}

int MeridianRegionBlock::nodeCount() const {
  int count = 0;
  for (const MeridianCountryGroup& group : countries) count += static_cast<int>(group.nodes.size());
  return count;
}

std::optional<int> MeridianRegionBlock::bestLatency() const {
  std::optional<int> best;
  for (const MeridianCountryGroup& group : countries) {
    const std::optional<int> latency = group.bestLatency();
    if (latency && (!best || *latency < *best)) best = latency;
  }
  return best;
}

// Walks the list, hashing the wanted id once up front instead of once per node. An unset id and an
// id without a node both give null.
std::optional<MeridianNode> MeridianLedger::nodeWithId(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  const std::uint32_t hash = MeridianNode::idHashOf(*id);
  const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const MeridianNode& n) { return n.hasId(*id, hash); });
  if (it == nodes.end()) return std::nullopt;
  return *it;
}

std::optional<MeridianNode> MeridianLedger::autoNode() const {
  return nodes.autoNode();
}

std::optional<MeridianNode> MeridianLedger::active() const {
  return nodeWithId(activeId);
}

std::optional<MeridianNode> MeridianLedger::pending() const {
  return nodeWithId(pendingId);
}

std::optional<std::string> MeridianLedger::effectiveId() const {
  if (!auto_) {
    if (pendingId) return pendingId;
    if (activeId) return activeId;
  }
  // Reached with auto on, or with auto off and neither id set.
  if (const std::optional<MeridianNode> node = autoNode()) return node->id();
  return std::nullopt;
}

std::optional<MeridianNode> MeridianLedger::effective() const {
  if (std::optional<MeridianNode> node = nodeWithId(effectiveId())) return node;
  return autoNode();
}

// A stale pending id leads to the automatic node and not to the active one, because effectiveId
// still returns the pending id and its lookup fails.
std::optional<MeridianNode> MeridianLedger::target() const {
  if (auto_) return autoNode();
  if (std::optional<MeridianNode> node = pending()) return node;
  return effective();
}

bool MeridianLedger::hasPendingSwitch() const {
  const std::optional<MeridianNode> node = target();
  // Without an active server, any target counts as a switch.
  return node && (!activeId || node->id() != *activeId);
}

std::vector<MeridianNode> MeridianLedger::filtered() const {
  const NodeSearch search(query, nodes);
  std::vector<MeridianNode> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (search.matches(i) && inView(nodes[i])) out.push_back(nodes[i]);
  }
  return out;
}

// Applies the same test as filtered, without copying nodes; the two must change together.
int MeridianLedger::visibleCount() const {
  const NodeSearch search(query, nodes);
  int count = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (search.matches(i) && inView(nodes[i])) ++count;
  }
  return count;
}

std::vector<MeridianRegionBlock> MeridianLedger::blocks() const {
  // Filters and sorts into regions in one pass, copying each shown node once.
  const NodeSearch search(query, nodes);
  std::array<std::vector<MeridianNode>, kMeridianRegions.size()> byRegion;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const MeridianNode& node = nodes[i];
    const auto rank = static_cast<std::size_t>(regionRank(node.region()));
    // The rank picks the bucket, and the bucket's index picks the region below, so
    // kMeridianRegions has to follow regionRank's order. A rank past its end drops the node.
    if (rank < byRegion.size() && search.matches(i) && inView(node)) byRegion[rank].push_back(node);
  }
  std::vector<MeridianRegionBlock> out;
  for (std::size_t i = 0; i < byRegion.size(); ++i) {
    if (!byRegion[i].empty()) {
      // Moving the bucket selects the groupByCountry overload that moves nodes rather than copying
      // them.
      out.push_back(MeridianRegionBlock{kMeridianRegions[i], groupByCountry(std::move(byRegion[i]))});
    }
  }
  return out;
}

bool MeridianLedger::inView(const MeridianNode& node) const {
  if (favoritesOnly && !favorites.contains(node.id())) return false;
  return !regionFilter || node.region() == *regionFilter;
}

int MeridianLedger::countryCount() const {
  std::unordered_set<std::string> codes;
  for (const MeridianNode& node : nodes) codes.insert(node.countryCode());
  return static_cast<int>(codes.size());
}

int MeridianLedger::countIn(std::string_view regionKey) const {
  return static_cast<int>(
      std::count_if(nodes.begin(), nodes.end(), [&](const MeridianNode& n) { return n.region() == regionKey; }));
}

int MeridianLedger::countryCountIn(std::string_view regionKey) const {
  std::unordered_set<std::string> codes;
  for (const MeridianNode& node : nodes) {
    if (node.region() == regionKey) codes.insert(node.countryCode());
  }
  return static_cast<int>(codes.size());
}

// Counts nodes, not ids: a favourite whose server has left the list adds nothing.
int MeridianLedger::favoriteCount() const {
  return static_cast<int>(
      std::count_if(nodes.begin(), nodes.end(), [&](const MeridianNode& n) { return favorites.contains(n.id()); }));
}

bool MeridianLedger::isFavorite(std::string_view id) const {
  return favorites.contains(id);
}

std::optional<int> MeridianLedger::bestIn(std::string_view regionKey) const {
  std::optional<int> best;
  for (const MeridianNode& node : nodes) {
    if (node.region() == regionKey && node.usable() && node.latency() && (!best || *node.latency() < *best)) {
      best = node.latency();
    }
  }
  return best;
}

std::string msLabel(std::optional<int> latency) {
  return latency ? std::to_string(*latency) + " ms" : std::string("--");
}

}  // namespace selvane::app::meridian
