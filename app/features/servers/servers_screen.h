#pragma once

// Page 1 of the main shell: the node list. The controller behind the nodes
// surface: it connects to the node the user chose (with its snack bars and
// failure texts), toggles favourites, reloads the catalogue, shows the load
// diagnostic and the details sheet, measures latencies whenever a new list
// arrives, and supplies the page's banner and native ad views.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/server_list.h"
#include "app/core/api/vpn_server.h"
#include "app/shared/components/shell_actions.h"
#include "platform/ads/mobile_ads.h"
#include "toolkit/async/future.h"
#include "toolkit/state/provider.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// What the servers page asks of the services outside it. The default reaches
// the process-wide connection core, latency probe and ads service; tests
// override the provider with scripted ones.
struct ServersScreenServices {
  // True when the attempt started; false when it failed or was superseded.
  std::function<async::Future<bool>(VpnServer)> connectToServer;
  std::function<void(ServerList)> measureLatencies;
  std::function<void()> incrementActionCounter;
  // Why the last connect failed, in the engine's words, when it said.
  std::function<std::optional<std::string>()> lastFailure;
  // None when the ads are switched off.
  std::function<std::shared_ptr<platform::AdView>(platform::AdView::Loaded, platform::AdView::Failed)> createBannerAd;
  std::function<std::shared_ptr<platform::AdView>(platform::AdView::Loaded, platform::AdView::Failed)> createNativeAd;
};

extern const state::Provider<ServersScreenServices> serversScreenServicesProvider;

// The key the main shell gives its one servers page.
extern const ui::Key serversScreenKey;

class ServersScreen final : public ui::StatefulView {
 public:
  explicit ServersScreen(ShellActionsBuilder shellActionsBuilder) : shellActionsBuilder(std::move(shellActionsBuilder)) {
    key = serversScreenKey;
  }
  ShellActionsBuilder shellActionsBuilder;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "ServersScreen"; }
};

}  // namespace selvane::app
