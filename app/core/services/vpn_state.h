#pragma once

#include <string>
#include <string_view>

namespace selvane::app {

// The connection state the whole app shares. The screens map it to their link
// states by index, so the declared order is part of the contract.
enum class VpnState {
  disconnected,
  connecting,
  connected,
  disconnecting,
  error,
  reconnecting,
  preparing,  // declared for the screens; the connection core never sets it
  authenticating,
  denied,
  waitConnection,
};

// The value's name ("waitConnection").
std::string_view name(VpnState state);
// "VpnState." followed by the name.
std::string toString(VpnState state);

}  // namespace selvane::app
