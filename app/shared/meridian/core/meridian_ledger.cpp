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
// or found in its id.
class NodeSearch {
 public:
  explicit NodeSearch(std::string_view query)
      : key_(QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())).trimmed().toLower().toStdString()) {}

  bool matches(const MeridianNode& node) {
    if (key_.empty()) return true;
    const VpnServer& server = node.server();
    return contains(lowerCased(server.name)) || contains(loweredName(node.name())) ||
           lowerCased(server.countryCode) == key_ || contains(lowerCased(node.id()));
  }

 private:
  bool contains(const std::string& text) const { return text.find(key_) != std::string::npos; }

  // Display names repeat across a country's nodes and are often not ASCII (a
  // Chinese list), so each is folded once per search.
  const std::string& loweredName(const std::string& name) {
    auto it = loweredNames_.find(name);
    if (it == loweredNames_.end()) it = loweredNames_.emplace(name, lowerCased(name)).first;
    return it->second;
  }

  std::string key_;
  std::unordered_map<std::string, std::string> loweredNames_;
};

}  // namespace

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

std::optional<MeridianNode> MeridianLedger::nodeWithId(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const MeridianNode& n) { return n.id() == *id; });
  if (it == nodes.end()) return std::nullopt;
  return *it;
}

std::optional<MeridianNode> MeridianLedger::autoNode() const {
  return autoNodeOf(nodes);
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
  if (const std::optional<MeridianNode> node = autoNode()) return node->id();
  return std::nullopt;
}

std::optional<MeridianNode> MeridianLedger::effective() const {
  if (std::optional<MeridianNode> node = nodeWithId(effectiveId())) return node;
  return autoNode();
}

std::optional<MeridianNode> MeridianLedger::target() const {
  if (auto_) return autoNode();
  if (std::optional<MeridianNode> node = pending()) return node;
  return effective();
}

bool MeridianLedger::hasPendingSwitch() const {
  const std::optional<MeridianNode> node = target();
  return node && (!activeId || node->id() != *activeId);
}

std::vector<MeridianNode> MeridianLedger::filtered() const {
  NodeSearch search(query);
  std::vector<MeridianNode> out;
  for (const MeridianNode& node : nodes) {
    if (inView(node) && search.matches(node)) out.push_back(node);
  }
  return out;
}

int MeridianLedger::visibleCount() const {
  NodeSearch search(query);
  return static_cast<int>(std::count_if(
      nodes.begin(), nodes.end(), [&](const MeridianNode& node) { return inView(node) && search.matches(node); }));
}

std::vector<MeridianRegionBlock> MeridianLedger::blocks() const {
  // Filters and sorts into regions in one pass, copying each shown node once.
  NodeSearch search(query);
  std::array<std::vector<MeridianNode>, kMeridianRegions.size()> byRegion;
  for (const MeridianNode& node : nodes) {
    const auto rank = static_cast<std::size_t>(regionRank(node.region()));
    if (rank < byRegion.size() && inView(node) && search.matches(node)) byRegion[rank].push_back(node);
  }
  std::vector<MeridianRegionBlock> out;
  for (std::size_t i = 0; i < byRegion.size(); ++i) {
    if (!byRegion[i].empty()) {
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
