// The OpenVPN packet-tunnel extension: runs the profile's configuration in
// a real openvpn (openvpn_engine.h), or, when the framework asks for a
// simulation, the scripted tunnel. Both write the same app-group keys
// (openvpn_recorder.h). Credentials come from the start options or the
// provider configuration and are never written to a command line or printed.
#include "netext/extensions/openvpn_engine.h"
#include "netext/extensions/openvpn_recorder.h"
#include "netext/extensions/tunnel_extension.h"

int main(int argc, char** argv) {
  using namespace selvane::netext::extension;
  return runExtension(argc, argv, "openvpn",
                      [](const ExtensionContext& context, bool simulated) -> std::unique_ptr<TunnelEngine> {
                        auto recorder = std::make_unique<OpenVpnRecorder>(context.appGroup);
                        if (simulated) {
                          return std::make_unique<ScriptedTunnel>(std::move(recorder), checkOpenVpnConfiguration);
                        }
                        return std::make_unique<OpenVpnEngine>(context, std::move(recorder));
                      });
}
