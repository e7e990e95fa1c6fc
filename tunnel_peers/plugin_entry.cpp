#include "toolkit/channels/plugin_registrar.h"
#include "tunnel_peers/tunnel_peers.h"

// The plug-in's C entry point; the host calls it once at start.
extern "C" SELVANE_PLUGIN_EXPORT void selvane_tunnel_peers_register_with_registrar(void* registrar) {
  selvane::peers::TunnelPeers::registerWithRegistrar(selvane::channels::PluginRegistrar::fromHandle(registrar));
}
