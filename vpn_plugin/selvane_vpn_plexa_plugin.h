#pragma once

#include "toolkit/channels/plugin_registrar.h"

namespace selvane::plexa {

// What the host's plug-in registrant names: it registers the native VPN
// bridge (NativeSelvaneVPNPlexaPlugin) with the toolkit's registrar.
class SelvaneVPNPlexaPlugin {
 public:
  static void registerWithRegistrar(channels::PluginRegistrar& registrar);
};

}  // namespace selvane::plexa
