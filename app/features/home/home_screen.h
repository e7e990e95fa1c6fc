#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "app/shared/components/shell_actions.h"
#include "toolkit/async/future.h"
#include "toolkit/state/provider.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

class AdMobService;

// Page 0 of the main shell: the controller of the home tab. It decides when
// and where the app connects (auto-connect, the toggle, exit selection),
// reacts to every change of the connection state, and hands plain values and
// callbacks to the home surface, which draws everything else.
class HomeScreen final : public ui::StatefulView {
 public:
  explicit HomeScreen(ShellActionsBuilder shellActionsBuilder) : shellActionsBuilder(std::move(shellActionsBuilder)) {}

  ShellActionsBuilder shellActionsBuilder;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "HomeScreen"; }
};

// The services the home screen reaches beyond the shared providers: the node
// list of its auto-connect run (the backend's legacy list), the ads service
// and the VPN notification action. Tests put their own in place.
struct HomeServices {
  std::function<async::Future<std::vector<VpnServer>>()> loadAutoConnectList;
  AdMobService* ads = nullptr;
  std::function<async::Future<void>()> initializeVpnNotifications;
};
extern const state::Provider<HomeServices> homeServicesProvider;

// The preference holding the public IP seen while not connected.
inline constexpr const char* kOriginalLocationKey = "original_location_v1";

}  // namespace selvane::app
