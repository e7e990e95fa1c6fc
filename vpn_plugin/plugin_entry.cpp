#include "toolkit/channels/plugin_registrar.h"
#include "vpn_plugin/selvane_vpn_plexa_plugin.h"

// The plug-in's C entry point; the host calls it once at start.
extern "C" SELVANE_PLUGIN_EXPORT void selvanevpn_plexa_register_with_registrar(void* registrar) {
  selvane::plexa::SelvaneVPNPlexaPlugin::registerWithRegistrar(selvane::channels::PluginRegistrar::fromHandle(registrar));
}
