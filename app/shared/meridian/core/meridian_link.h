#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/services/vpn_state.h"
#include "app/shared/meridian/core/meridian_node.h"

namespace selvane::app::meridian {

// The surfaces' view of the VPN connection, read by the connect orb and the
// world map (link arc, wash colour, pulse).
enum class LinkState { idle, connecting, connected, disconnecting, failed };

// "LinkState.idle" and so on.
std::string_view toString(LinkState state);

// The link state the surfaces show for the shared connection state; no state
// yet counts as disconnected.
LinkState linkStateOf(std::optional<VpnState> state);

// What the home surface hands to its panels about the link.
struct MeridianLink {
  LinkState state = LinkState::idle;
  double progress = 0;             // 1 when connected, else the surface's connecting animation (0..1)
  MeridianNode node;               // the current node
  std::string nodeName;            // the current server's display name for the language
  std::string elapsed;             // "--:--" unless connected or disconnecting with a known time
  bool chosen = false;             // the node is the user's (or a run's) choice, not the smart pick
  std::function<void()> onToggle;  // connect or disconnect
  std::function<void()> onRetry;   // the failure note's action
};

}  // namespace selvane::app::meridian
