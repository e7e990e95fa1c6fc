#pragma once

// The node list of the servers page: every node of the catalogue by region
// and country, with search, region and favourites filters, the smart pick,
// a pending choice and the switch to it. On phones one scrolling page under a
// fixed head row; on desktop windows a region sidebar, the list and (from
// 1080 px) a detail panel.
//
// The surface keeps view state only. It reads the shared state (catalogue,
// latencies, favourites, current node, connection state, the place seen
// before connecting) from the providers and hands everything that changes
// the world outside to the callbacks it is given.

#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/ip_address_info.h"
#include "app/core/api/latency_table.h"
#include "app/core/api/vpn_server.h"
#include "app/core/services/vpn_state.h"
#include "app/core/localization/app_localizations.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "app/shared/providers/node_list_provider.h"
#include "toolkit/async/timer.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/view.h"

namespace selvane::ui {
class FocusNode;
class TextEditingController;
}  // namespace selvane::ui

namespace selvane::app {

namespace nodes {
struct NodeCounts;
struct NodesView;
}  // namespace nodes

class MeridianNodesSurface final : public ui::StatefulView {
 public:
  bool desktop = false;
  std::function<void(const VpnServer&)> onConnect;
  std::function<void(const std::string&)> onToggleFavorite;
  std::function<void(const VpnServer&)> onServerDetails;
  std::function<void()> onOpenSettings;
  std::function<void()> onRetry;
  std::function<void(std::exception_ptr)> onShowDiagnostic;
  // Under the filter chips, each after a 10 px gap (the banner ad).
  std::vector<ui::ViewPtr> headerViews;
  // In the phone head row (theme toggle and menu).
  std::vector<ui::ViewPtr> shellActions;
  // After the first region block when there are at least two.
  ui::ViewPtr nativeAdCard;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "MeridianNodesSurface"; }
};

// How long a toast stays.
inline constexpr std::chrono::milliseconds kNodesToastDuration{2000};
// From this window width the desktop frame shows the detail panel.
inline constexpr double kDetailPanelMinWidth = 1080;

class MeridianNodesSurfaceState final : public ui::State<MeridianNodesSurface> {
 public:
  MeridianNodesSurfaceState();
  ~MeridianNodesSurfaceState() override;

  void initState() override;
  void dispose() override;
  ui::ViewPtr build(ui::BuildContext& context) override;

  // The view state, for the views and for tests.
  bool autoMode() const { return auto_; }
  const std::optional<std::string>& pendingId() const { return pendingId_; }
  const std::string& query() const { return query_; }
  const std::optional<std::string>& region() const { return region_; }
  bool favoritesOnly() const { return favoritesOnly_; }
  const std::optional<std::string>& toast() const { return toast_; }
  // The ledger of the last rebuild.
  const std::shared_ptr<const meridian::MeridianLedger>& ledger() const { return ledger_; }

  // The actions the views call.
  void select(const std::string& id);
  void toggleAuto();
  void apply(const meridian::MeridianNode& node);
  void setQuery(const std::string& text);
  void setRegion(std::optional<std::string> region);
  void toggleFavoritesOnly();
  void resetFilters();
  void showToast(std::string text);

 private:
  void subscribe();
  // The nodes of the catalogue, made again only when the list, the latencies
  // or the language changed (by whichever page asks first).
  void refreshNodes(const std::string& languageCode);
  ui::ViewPtr phoneFrame(ui::BuildContext& context, const nodes::NodesView& v);
  // The phone page's top row: the brand, the shell's actions, the avatar.
  ui::ViewPtr phoneHeadRow(const meridian::MeridianTokens& t, const AppLocalizations& l10n);
  ui::ViewPtr desktopFrame(ui::BuildContext& context, const nodes::NodesView& v);
  ui::ViewPtr withSearchShortcut(ui::ViewPtr frame);

  std::unique_ptr<ui::TextEditingController> search_;
  std::unique_ptr<ui::FocusNode> searchFocus_;
  std::unique_ptr<ui::FocusNode> areaFocus_;
  std::string query_;
  std::optional<std::string> region_;
  bool favoritesOnly_ = false;
  bool auto_ = true;
  std::optional<std::string> pendingId_;
  std::optional<std::string> toast_;
  async::Timer toastTimer_;

  // Shared state as last delivered by the providers.
  std::vector<state::ProviderSubscription> subscriptions_;
  bool subscribed_ = false;
  std::shared_ptr<const std::vector<VpnServer>> servers_;
  bool loading_ = true;
  std::exception_ptr loadError_;
  LatencyTable latencies_;  // the notifier's, shared
  std::set<std::string, std::less<>> favorites_;
  std::optional<VpnServer> current_;
  std::optional<VpnState> vpnState_;
  std::optional<IpAddressInfo> origin_;

  // Derived once per catalogue, latency table and language, and shared with
  // the home page.
  std::shared_ptr<SharedNodeList> nodeLists_;
  std::optional<meridian::MeridianNodeList> nodes_;  // shared by every ledger made from it
  std::shared_ptr<const nodes::NodeCounts> counts_;
  std::shared_ptr<const meridian::MeridianLedger> ledger_;
};

}  // namespace selvane::app
