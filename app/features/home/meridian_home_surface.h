#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

// What the home screen hands its surface on every rebuild. The surface reads
// the shared state itself (connection state, node list, latencies,
// favourites, current node, traffic, the location seen before connecting)
// and calls back for everything that touches the VPN or the routes.
struct MeridianHomeSurfaceInputs {
  // The desktop layout (rail, map and route card); otherwise the phone layout.
  bool desktop = false;
  // Connect or disconnect (the orb, the action block, the shortcut, Retry).
  std::function<void()> onToggle;
  // Make that server the exit (a country chosen on the map, strip or rail).
  std::function<void(const VpnServer&)> onSelectExit;
  // Open the node list.
  std::function<void()> onOpenNodes;
  // Open the settings page.
  std::function<void()> onOpenSettings;
  // Open the details sheet of that server.
  std::function<void(const VpnServer&)> onServerDetails;
  // The phone layout only: the main shell's actions in the head row, the
  // views stacked under it (a banner) and those appended to the control panel
  // (the connection statistics).
  std::vector<ui::ViewPtr> shellActions;
  std::vector<ui::ViewPtr> headerViews;
  std::vector<ui::ViewPtr> panelViews;
};

// The visual surface of the home tab: the world map with the link between
// this device and the exit node, the connect control and its status copy, the
// quick countries, and the toasts that confirm a country choice. Ctrl+Enter
// (Cmd+Enter on macOS) toggles the connection while the surface has the
// keyboard focus; a held key toggles once.
class MeridianHomeSurface final : public ui::StatefulView {
 public:
  explicit MeridianHomeSurface(MeridianHomeSurfaceInputs inputs) : in(std::move(inputs)) {}
  MeridianHomeSurfaceInputs in;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "MeridianHomeSurface"; }
};

inline ui::ViewPtr meridianHomeSurface(MeridianHomeSurfaceInputs inputs) {
  return ui::make<MeridianHomeSurface>(std::move(inputs));
}

}  // namespace selvane::app
