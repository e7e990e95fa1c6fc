#pragma once

// The tunnel peers plug-in: the platform end of the openconnect, v2ray and
// adaptive-tunnel channels, which the VPN bridge does not serve. Registered
// by the host through its C entry point, like the bridge.

#include <memory>

#include "toolkit/channels/plugin_registrar.h"

namespace selvane::peers {

class V2RayPeer;
class OpenConnectPeer;
class AdaptivePeer;

class TunnelPeers {
 public:
  // The host's explicit switch for scripted tunnels (tests, the tour, a
  // demo): only with it set to "1" does a scripted service answer the
  // adaptive channel.
  static constexpr const char* kSimulationSwitch = "SELVANE_SIMULATED_TUNNELS";
  static bool simulationRequested();

  // Makes the process's peers and registers their channels. Settings come
  // from the environment (see README: SELVANE_SIMULATED_TUNNELS,
  // SELVANE_V2RAY_SOCKS_PORT, SELVANE_ADAPTIVE_SCENARIO).
  static void registerWithRegistrar(channels::PluginRegistrar& registrar);

  // The process's peers while registered (tests look at them).
  static std::shared_ptr<V2RayPeer> v2ray();
  static std::shared_ptr<OpenConnectPeer> openConnect();
  static std::shared_ptr<AdaptivePeer> adaptive();

  // Ends every engine at once and forgets the peers (app exit; a test's end).
  static void shutdown();
};

}  // namespace selvane::peers
