// The openvpn control channel: a thin dispatcher over VPNUtils that keeps the
// plug-in's initialized flag and turns results and failures into answers.
#include "netext/app_group_store.h"
#include "netext/error.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

namespace selvane::plexa {

using channels::EncodableMap;
using channels::EncodableValue;
using channels::getText;

// Tries the method names from top to bottom and returns from the branch that matches. An
// initialize or connect that passes its checks returns without an answer; the completion holding a
// copy of `result` gives it later.
void NativeSelvaneVPNPlexaPlugin::setupOpenVPNMethodHandler(const channels::MethodCall& call,
                                                            const channels::MethodResult& result) {
  const std::string& method = call.method;
  if (method == "status") {
    // The request is not awaited. The text read below is whatever the store holds now, so figures
    // written in response may show only in a later status call.
    utils().requestTrafficStats();
    const auto& group = utils().groupIdentifier;
    // Until an initialize has set a group, the standard store is read. A store that cannot be
    // opened and a missing key both give a null answer.
    auto store = group ? netext::AppGroupStore::suite(*group) : netext::AppGroupStore::standard();
    std::optional<std::string> traffic = store ? store->stringForKey("connectionUpdate") : std::nullopt;
    return result.success(traffic ? EncodableValue(*traffic) : EncodableValue());
  }
  if (method == "stage") return result.success(utils().currentStatus());
  if (method == "diagnostics") {
    EncodableMap map;
    for (const auto& [key, value] : utils().diagnosticsSnapshot()) {
      map[EncodableValue(key)] = value ? EncodableValue(*value) : EncodableValue();
    }
    return result.success(map);
  }
  if (method == "clearDiagnostics") {
    utils().clearDiagnostics();
    return result.success();
  }
  if (method == "initialize") {
    // All three arguments are checked before one is stored, so a refused call leaves the earlier
    // settings untouched.
    const auto providerBundleIdentifier = getText(call.arguments, "providerBundleIdentifier");
    if (!providerBundleIdentifier) return result.error("-2", "providerBundleIdentifier content empty or null");
    const auto localizedDescription = getText(call.arguments, "localizedDescription");
    if (!localizedDescription) return result.error("-3", "localizedDescription content empty or null");
    const auto groupIdentifier = getText(call.arguments, "groupIdentifier");
    if (!groupIdentifier) return result.error("-4", "groupIdentifier content empty or null");
    auto& vpn = utils();
    // Set before the load starts, because matchingManager compares the saved profiles with the
    // bundle identifier and the description.
    vpn.providerBundleIdentifier = providerBundleIdentifier;
    vpn.localizedDescription = localizedDescription;
    vpn.groupIdentifier = groupIdentifier;
    vpn.loadProviderManager([result](const std::optional<netext::Error>& error) {
      if (error) return result.error("-4", error->localizedDescription(), error->localizedDescription());
      result.success(utils().currentStatus());
    });
    // Does not wait for the load's outcome. A connect that comes before a manager is chosen still
    // works, since configureVPN creates one when there is none.
    initialized = true;
    return;
  }
  if (method == "disconnect") {
    if (auto& manager = utils().providerManager) manager->connection()->stopVPNTunnel();
    return result.success();
  }
  if (method == "connect") {
    if (!initialized) return result.error("-1", "VPNEngine need to be initialize");
    auto config = getText(call.arguments, "config");
    auto username = getText(call.arguments, "username");
    auto password = getText(call.arguments, "password");
    if (!config) return result.error("-2", "Config is empty or nulled", "Config can't be nulled");
    // Success means that the start was accepted, not that the tunnel is up; its progress arrives
    // as stage words.
    utils().configureVPN(std::move(config), std::move(username), std::move(password),
                         [result](const std::optional<netext::Error>& error) {
                           if (error) return result.error("99", "permission denied", error->localizedDescription());
                           result.success();
                         });
    return;
  }
  if (method == "dispose") {
    // Only the permission to connect is withdrawn: the manager, the settings and a running tunnel
    // stay as they are.
    initialized = false;
    return result.success();
  }
  result.notImplemented();
}

}  // namespace selvane::plexa
