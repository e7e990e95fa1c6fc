/*
 * Answers method calls by creating and driving one process-wide WireGuardManager, and forwards its
 * stage words to the app's event sink. Manager and sink share one static state and may arrive in
 * either order: initialize hooks a sink already present to the new manager, and onListen hooks a
 * new sink to the manager already present. A connect needs an earlier initialize, whereas status,
 * stage and disconnect also answer without one. Connect and disconnect are answered from the
 * manager's completions.
 */
#include "vpn_plugin/wireguard_plexa_plugin.h"

#include "netext/app_group_store.h"
#include "netext/error.h"
#include "netext/notification_center.h"
#include "vpn_plugin/loop_thread.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

namespace selvane::plexa {

using channels::EncodableValue;
using channels::EventSink;
using channels::getText;

namespace {

// The callback holds its own copy of the sink, so resetting the stored sink does not silence the
// manager; the callback has to be replaced as well.
void hook(WireGuardManager& manager, const std::optional<EventSink>& sink) {
  if (sink) {
    manager.onStageChanged = [events = *sink](const std::string& word) { events.success(word); };
  } else {
    manager.onStageChanged = nullptr;
  }
}

}  // namespace

void WireGuardPlexaPlugin::registerWith(channels::PluginRegistrar& registrar) {
  detail::rememberLoopThread();
  std::make_shared<WireGuardPlexaPlugin>()->onRegister(registrar);
}

void WireGuardPlexaPlugin::onRegister(channels::PluginRegistrar& registrar) {
  const channels::MethodChannel control(registrar.messenger(), METHOD_CHANNEL_VPN_CONTROL);
  const channels::EventChannel stageChannel(registrar.messenger(), EVENT_CHANNEL_VPN_STAGE);
  stageChannel.setStreamHandler(std::make_unique<WireGuardStageHandler>());
  // Once registerWith returns, the pointer captured here is what keeps the plug-in alive, so it
  // lives as long as the handler.
  control.setMethodCallHandler(
      [self = shared_from_this()](const channels::MethodCall& call, channels::MethodResult result) {
        self->handle(call, result);
      });
}

namespace {

// This class's process-wide objects; the notification centre is made first
// so that it outlives the manager's observer at the end of the process.
struct WireGuardProcessState {
  WireGuardProcessState() { (void)netext::NotificationCenter::defaultCenter(); }
  std::shared_ptr<WireGuardManager> manager;
  std::optional<EventSink> stage;
};

WireGuardProcessState& wireGuardState() {
  static WireGuardProcessState state;
  return state;
}

}  // namespace

// Returns a reference to the shared slot, so callers replace or clear the manager by assigning
// through it.
std::shared_ptr<WireGuardManager>& WireGuardPlexaPlugin::manager() {
  return wireGuardState().manager;
}

std::optional<EventSink>& WireGuardPlexaPlugin::stage() {
  return wireGuardState().stage;
}

void WireGuardPlexaPlugin::handle(const channels::MethodCall& call, const channels::MethodResult& result) {
  const std::string& method = call.method;
  if (method == "status") {
    // Read straight from the store and not through getStatus(), so missing statistics give "{}"
    // here and not the zero counters.
    std::optional<std::string> stats;
    if (manager()) {
      if (auto store = netext::AppGroupStore::suite(manager()->groupIdentifier)) stats = store->stringForKey("wg_stats");
    }
    return result.success(stats.value_or("{}"));
  }
  if (method == "stage") return result.success(manager() ? manager()->currentStage : "disconnected");
  if (method == "initialize") {
    // This key and the next are only checked for presence; the manager takes the extension's
    // identifier from a framework constant.
    if (!getText(call.arguments, "providerBundleIdentifier")) {
      return result.error("-2", "providerBundleIdentifier content empty or null");
    }
    if (!getText(call.arguments, "localizedDescription")) {
      return result.error("-3", "localizedDescription content empty or null");
    }
    const auto group = getText(call.arguments, "groupIdentifier");
    if (!group) return result.error("-4", "groupIdentifier content empty or null");
    auto fresh = std::make_shared<WireGuardManager>(*group);
    fresh->subscribeToStatusChanges();
    hook(*fresh, stage());
    // Pending completions may keep the old manager alive, so it is cut off from the sink before
    // the new one takes its place.
    if (auto& previous = manager()) previous->onStageChanged = nullptr;
    manager() = std::move(fresh);
    initialized = true;
    // No restore runs here, so this is the new manager's initial word, "disconnected".
    return result.success(manager()->currentStage);
  }
  if (method == "disconnect") {
    if (!manager()) return result.success();
    // After initialize but before a connect the manager has no profile, so stopVPN fails and the
    // answer is "-5"; with no manager at all the answer above is success.
    manager()->stopVPN([result](const std::optional<netext::Error>& error) {
      if (error) return result.error("-5", "Disconnect failed", error->localizedDescription());
      result.success();
    });
    return;
  }
  if (method == "connect") {
    // Both are checked because dispose clears the flag but keeps the manager.
    if (!initialized || !manager()) return result.error("-1", "WireGuard engine needs to be initialized");
    auto config = getText(call.arguments, "config");
    if (!config) return result.error("-2", "Config is empty or null", "WireGuard config cannot be null");
    auto tunnelName = getText(call.arguments, "tunnelName");
    manager()->connect(std::move(*config), tunnelName ? std::move(*tunnelName) : NativeSelvaneVPNPlexaPlugin::hostAppName(),
                       [result](const std::optional<netext::Error>& error) {
                         if (error) {
                           return result.error("99", "Connection failed or permission denied",
                                               error->localizedDescription());
                         }
                         result.success();
                       });
    return;
  }
  if (method == "dispose") {
    // The tunnel is not stopped and the manager stays: status, stage and disconnect go on using
    // it, and only connect is refused until the next initialize.
    initialized = false;
    return result.success();
  }
  result.notImplemented();
}

void WireGuardPlexaPlugin::resetForTesting() {
  // Something else may still own the manager, so dropping the pointer alone might not stop its
  // reports.
  if (auto& current = manager()) current->onStageChanged = nullptr;
  manager().reset();
  stage().reset();
}

// Only words reported from now on reach the sink; the current one is not replayed and can be asked
// for with the "stage" method.
void WireGuardStageHandler::onListen(const EncodableValue&, EventSink events) {
  WireGuardPlexaPlugin::stage() = events;
  if (auto& manager = WireGuardPlexaPlugin::manager()) hook(*manager, WireGuardPlexaPlugin::stage());
}

// The manager itself stays and keeps updating currentStage, so "stage" still answers correctly
// with nobody listening.
void WireGuardStageHandler::onCancel(const EncodableValue&) {
  WireGuardPlexaPlugin::stage().reset();
  if (auto& manager = WireGuardPlexaPlugin::manager()) manager->onStageChanged = nullptr;
}

}  // namespace selvane::plexa
