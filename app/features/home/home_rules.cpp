/*
 * Answers the home controller's questions by plain comparison and keeps nothing between calls, so
 * the caller has to pass in the state of the moment.
 */
#include "app/features/home/home_rules.h"

namespace selvane::app {

HomeToggleAction homeToggleActionFor(std::optional<VpnState> state) {
  // A press while the link is still coming up, such as in preparing or authenticating, gives it up
  // instead of being ignored.
  switch (state.value_or(VpnState::disconnected)) {
    case VpnState::connected:
    case VpnState::waitConnection:
    case VpnState::connecting:
    case VpnState::reconnecting:
    case VpnState::preparing:
    case VpnState::authenticating:
      return HomeToggleAction::disconnect;
    case VpnState::disconnected:
    case VpnState::error:
    case VpnState::denied:
      return HomeToggleAction::connect;
    case VpnState::disconnecting:
      return HomeToggleAction::none;
  }
  return HomeToggleAction::none;
}

std::string relayNoticeTextKey(const std::string& code) {
  if (code == "macos_xray_only") return "macos_xray_only_notice";
  if (code == "tun_component_missing") return "tun_component_missing_notice";
  if (code == "tun_fallback") return "tun_fallback_notice";
  return "relay_switch_notice";
}

bool killSwitchSheetApplies(bool killSwitchOn, bool userDisconnected, std::optional<VpnState> previous) {
  // With no earlier state the answer is no, and a drop from reconnecting to error also gives
  // false.
  return killSwitchOn && !userDisconnected && previous &&
         (*previous == VpnState::connected || *previous == VpnState::connecting);
}

bool usableOriginalLocation(const IpAddressInfo& info) { return !info.ip.empty() && info.ip != "Unknown"; }

}  // namespace selvane::app
