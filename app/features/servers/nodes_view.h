#pragma once

// What every view of the nodes surface is handed on a rebuild: the tokens,
// the texts, the ledger of this rebuild and what is derived from it once
// (blocks, counts, target), the link state and the callbacks that end every
// tap. The views are stateless; only the surface's state changes anything.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "app/core/localization/app_localizations.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/core/meridian_region.h"
#include "app/shared/meridian/ui/meridian_tokens.h"

namespace selvane::ui {
class FocusNode;
class TextEditingController;
}  // namespace selvane::ui

namespace selvane::app::nodes {

// Counts over the whole node list, whatever the filters: they change only
// with the list, so they are counted once per list, not per keystroke.
struct NodeCounts {
  int total = 0;
  int countries = 0;
  std::array<int, meridian::kMeridianRegions.size()> regionNodes{};
  std::array<int, meridian::kMeridianRegions.size()> regionCountries{};
  std::array<std::optional<int>, meridian::kMeridianRegions.size()> regionBest{};

  static NodeCounts of(const meridian::MeridianLedger& ledger);
};

struct NodesView {
  const meridian::MeridianTokens* tokens = nullptr;
  AppLocalizations l10n{Locale("en")};
  std::shared_ptr<const meridian::MeridianLedger> ledger;
  // The ledger's blocks of this rebuild (filtered, grouped, sorted).
  std::shared_ptr<const std::vector<meridian::MeridianRegionBlock>> blocks;
  std::shared_ptr<const NodeCounts> counts;
  int favoriteCount = 0;
  std::optional<std::string> effectiveId;
  std::optional<meridian::MeridianNode> effective;
  std::optional<meridian::MeridianNode> targetNode;
  std::optional<meridian::MeridianNode> currentNode;
  // The current server's id (also when no node of the list has it).
  std::optional<std::string> currentId;
  meridian::LinkState link = meridian::LinkState::idle;
  std::string selfName;
  ui::TextEditingController* search = nullptr;
  ui::FocusNode* searchFocus = nullptr;
  std::optional<std::string> toast;

  std::function<void(const std::string&)> onSelect;
  std::function<void(const std::string&)> onToggleFavorite;
  std::function<void(const meridian::MeridianNode&)> onApply;
  std::function<void(const VpnServer&)> onServerDetails;
  std::function<void()> onToggleAuto;
  std::function<void(const std::string&)> onQuery;
  std::function<void(std::optional<std::string>)> onRegion;
  std::function<void()> onToggleFavoritesOnly;
  std::function<void()> onResetFilters;

  const meridian::MeridianLedger& l() const { return *ledger; }
  const meridian::MeridianTokens& t() const { return *tokens; }
  const std::optional<meridian::MeridianNode>& target() const { return targetNode; }
  const std::optional<meridian::MeridianNode>& current() const { return currentNode; }
  // A target exists and it is not the current node (none counts as different).
  bool preview() const { return targetNode && (!currentNode || targetNode->id() != currentNode->id()); }
  bool busy() const { return link == meridian::LinkState::connecting; }
  bool isCurrent(const std::string& id) const { return currentId && *currentId == id; }
  std::string tr(std::string_view key) const { return l10n.translate(key); }
};

}  // namespace selvane::app::nodes
