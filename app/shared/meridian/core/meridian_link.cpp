/*
 * Folds the connection's many states into the five that surfaces draw, with denied shown as a
 * failure and each preparatory state as connecting.
 */
#include "app/shared/meridian/core/meridian_link.h"

namespace selvane::app::meridian {

LinkState linkStateOf(std::optional<VpnState> state) {
  if (!state) return LinkState::idle;
  switch (*state) {
    case VpnState::disconnected:
      return LinkState::idle;
    case VpnState::connected:
      return LinkState::connected;
    case VpnState::disconnecting:
      return LinkState::disconnecting;
    case VpnState::error:
    case VpnState::denied:
      return LinkState::failed;
    case VpnState::connecting:
    case VpnState::reconnecting:
    case VpnState::preparing:
    case VpnState::authenticating:
    case VpnState::waitConnection:
      return LinkState::connecting;
  }
  // Reached only by a value outside the enumerators, since each named state returns above.
  return LinkState::idle;
}

}  // namespace selvane::app::meridian
