// The wireguard control channel: each initialize puts a new WireGuardManager
// in place; the other methods act on the current one.
#include "netext/error.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

namespace selvane::plexa {

using channels::getText;

void NativeSelvaneVPNPlexaPlugin::setupWireGuardMethodHandler(const channels::MethodCall& call,
                                                              const channels::MethodResult& result) {
  const std::string& method = call.method;
  if (method == "initialize") {
    auto manager =
        std::make_shared<WireGuardManager>(getText(call.arguments, "groupIdentifier").value_or(kDefaultWireGuardGroup));
    manager->subscribeToStatusChanges();
    if (const auto& sink = wgStage()) {
      manager->onStageChanged = [events = *sink](const std::string& word) { events.success(word); };
    }
    // A replaced manager may still finish a connect; it reports to nobody.
    if (auto& previous = wgManager()) previous->onStageChanged = nullptr;
    wgManager() = manager;
    // The answer waits until a tunnel left running by the last app process is
    // found again: the app asks for the stage right after it.
    manager->restore([result] { result.success(); });
    return;
  }
  if (method == "connect") {
    auto config = getText(call.arguments, "config");
    if (!config || config->empty()) return result.error("INVALID_CONFIG", "WireGuard config required");
    auto tunnelName = getText(call.arguments, "tunnelName");
    if (!tunnelName || tunnelName->empty()) tunnelName = hostAppName();
    auto& manager = wgManager();
    if (!manager) return result.error("-1", "WireGuard engine needs to be initialized");
    manager->connect(std::move(*config), std::move(*tunnelName), [result](const std::optional<netext::Error>& error) {
      if (error) return result.error("CONNECT_FAILED", error->localizedDescription());
      result.success();
    });
    return;
  }
  if (method == "disconnect") {
    if (auto& manager = wgManager()) manager->disconnect();
    return result.success();
  }
  if (method == "status") return result.success(wgManager() ? wgManager()->getStatus() : kNoManagerTraffic);
  if (method == "stage") return result.success(wgManager() ? wgManager()->currentStage : "disconnected");
  result.notImplemented();
}

}  // namespace selvane::plexa
