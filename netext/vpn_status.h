#pragma once

namespace selvane::netext {

// Status of a VPN connection. Values outside the six named ones can occur
// (a newer system may add some); callers must handle them.
enum class NEVPNStatus : int {
  invalid = 0,
  disconnected = 1,
  connecting = 2,
  connected = 3,
  reasserting = 4,
  disconnecting = 5,
};

// Name of the notification posted whenever a connection's status changes;
// its object is the connection (an NEVPNConnection).
inline constexpr const char* kNEVPNStatusDidChange = "NEVPNStatusDidChange";

}  // namespace selvane::netext
