#pragma once

// The servers page's sheet about one node: flag, name and country, latency,
// load and users, address and protocol, and a button that connects to it.

#include <functional>
#include <optional>
#include <string>

#include "app/core/api/vpn_server.h"
#include "app/core/services/vpn_state.h"
#include "toolkit/ui/core/view.h"

namespace selvane::app {

struct ServerDetailsSheetData {
  VpnServer node;
  std::optional<int> latency;  // as measured when the sheet opened
  // The node is the current node and the link to it is up: only then does
  // the button say "Currently Connected".
  bool connectedToIt = false;
  std::function<void()> onConnect;  // closes the sheet first
};

// Whether the sheet says the node is connected: it is the current node and
// the connection is up.
bool detailsSheetShowsConnected(const std::optional<VpnServer>& current, std::optional<VpnState> state,
                                const VpnServer& node);

ui::ViewPtr serverDetailsSheet(ServerDetailsSheetData data);

// Opens the sheet over the page of `context`.
void showServerDetailsSheet(ui::BuildContext& context, ServerDetailsSheetData data);

}  // namespace selvane::app
