#pragma once

// The home controller's decisions that depend on values alone: what one press
// of the connect control does in each connection state, which text a notice
// of the connection core becomes, when the kill-switch sheet shows, and which
// public IP may stand for this device.

#include <optional>
#include <string>

#include "app/core/api/ip_address_info.h"
#include "app/core/services/vpn_state.h"

namespace selvane::app {

enum class HomeToggleAction { disconnect, connect, none };

// None counts as disconnected.
HomeToggleAction homeToggleActionFor(std::optional<VpnState> state);

// The text key of a notice code of the connection core.
std::string relayNoticeTextKey(const std::string& code);

// The kill-switch sheet shows when the setting is on, the user did not switch
// the VPN off with the toggle, and the link was up or coming up.
bool killSwitchSheetApplies(bool killSwitchOn, bool userDisconnected, std::optional<VpnState> previous);

// A public IP that can name this device: not empty and not "Unknown".
bool usableOriginalLocation(const IpAddressInfo& info);

}  // namespace selvane::app
