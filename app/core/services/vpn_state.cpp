/*
 * Turns a `VpnState` into text by using its numeric value as a table index, so the table must keep
 * the enum's declared order.
 */
#include "app/core/services/vpn_state.h"

#include <array>

namespace selvane::app {

namespace {

constexpr std::array<std::string_view, 10> kStateNames = {
    "disconnected", "connecting", "connected", "disconnecting",  "error",
    "reconnecting", "preparing",  "authenticating", "denied", "waitConnection"};

}  // namespace

std::string_view name(VpnState state) {
  const auto index = static_cast<std::size_t>(state);
  // A value outside the table, such as 10, reads as "disconnected".
  return index < kStateNames.size() ? kStateNames[index] : std::string_view("disconnected");
}

std::string toString(VpnState state) {
  return "VpnState." + std::string(name(state));
}

}  // namespace selvane::app
