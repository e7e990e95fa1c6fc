/*
 * Wires four channels to their handlers and owns the process-wide slots those handlers share.
 * Registration records the loop's thread before a handler is installed, then binds the control
 * channels to method handlers and the stage channels to stream handlers. Stage words travel
 * through callbacks: the openvpn listener sets the one on utils(), while the wireguard listener
 * stores its sink and also hooks a manager that already exists. Cancelling takes these callbacks
 * away again.
 */
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

#include <variant>

#include "netext/bundle.h"
#include "netext/notification_center.h"
#include "vpn_plugin/loop_thread.h"
#include "vpn_plugin/selvane_vpn_plexa_plugin.h"

namespace selvane::plexa {

using channels::EncodableValue;
using channels::EventSink;

namespace {

// The plug-in's process-wide objects. The notification centre is made first,
// so that it outlives the observers these objects remove when the process ends.
struct ProcessState {
  ProcessState() { (void)netext::NotificationCenter::defaultCenter(); }
  std::shared_ptr<VPNUtils> utils;
  std::shared_ptr<WireGuardManager> wgManager;
  std::optional<EventSink> wgStage;
};

// Built on the first call; later calls return the same object, so references to its slots stay
// valid until the process ends.
ProcessState& processState() {
  static ProcessState state;
  return state;
}

}  // namespace

void SelvaneVPNPlexaPlugin::registerWithRegistrar(channels::PluginRegistrar& registrar) {
  NativeSelvaneVPNPlexaPlugin::registerWith(registrar);
}

void NativeSelvaneVPNPlexaPlugin::registerWith(channels::PluginRegistrar& registrar) {
  detail::rememberLoopThread();
  // onRegister calls shared_from_this(), so a shared_ptr must already own the instance here. This
  // temporary one ends with the statement.
  std::make_shared<NativeSelvaneVPNPlexaPlugin>()->onRegister(registrar);
}

void NativeSelvaneVPNPlexaPlugin::onRegister(channels::PluginRegistrar& registrar) {
  auto& messenger = registrar.messenger();
  const channels::MethodChannel control(messenger, METHOD_CHANNEL_VPN_CONTROL);
  const channels::EventChannel stage(messenger, EVENT_CHANNEL_VPN_STAGE);
  stage.setStreamHandler(std::make_unique<StageHandler>());
  // The handler holds the instance: it lives as long as the channel's handler.
  control.setMethodCallHandler(
      [self = shared_from_this()](const channels::MethodCall& call, channels::MethodResult result) {
        self->setupOpenVPNMethodHandler(call, result);
      });

  const channels::MethodChannel wgControl(messenger, METHOD_CHANNEL_WG_CONTROL);
  const channels::EventChannel wgStageChannel(messenger, EVENT_CHANNEL_WG_STAGE);
  wgStageChannel.setStreamHandler(std::make_unique<WireGuardStageHandler>());
  // No instance is captured: the static handler reaches its manager and sink through the
  // process-wide slots.
  wgControl.setMethodCallHandler([](const channels::MethodCall& call, channels::MethodResult result) {
    setupWireGuardMethodHandler(call, result);
  });
}

// make_shared matters, because VPNUtils calls shared_from_this() for its asynchronous work. The
// slot is filled again on the first call after resetForTesting.
VPNUtils& NativeSelvaneVPNPlexaPlugin::utils() {
  auto& slot = processState().utils;
  if (!slot) slot = std::make_shared<VPNUtils>();
  return *slot;
}

std::shared_ptr<WireGuardManager>& NativeSelvaneVPNPlexaPlugin::wgManager() { return processState().wgManager; }

std::optional<EventSink>& NativeSelvaneVPNPlexaPlugin::wgStage() { return processState().wgStage; }

std::string NativeSelvaneVPNPlexaPlugin::hostAppName() {
  const auto bundle = netext::Bundle::main();
  // A key that is missing or holds something other than text is passed over, but an empty text
  // counts as found and is returned.
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    const auto value = bundle.objectForInfoDictionaryKey(key);
    if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value);
  }
  return "VPN";
}

void NativeSelvaneVPNPlexaPlugin::resetForTesting() {
  processState().utils.reset();
  // Another owner may still hold the manager, so its callback is cleared before the slot lets go
  // of it.
  if (auto& manager = wgManager()) manager->onStageChanged = nullptr;
  wgManager().reset();
  wgStage().reset();
}

void StageHandler::onListen(const EncodableValue&, EventSink events) {
  // No word is sent at the moment of listening; the app asks for the current one with the "stage"
  // call.
  NativeSelvaneVPNPlexaPlugin::utils().stage = [events](const std::string& word) { events.success(word); };
}

void StageHandler::onCancel(const EncodableValue&) { NativeSelvaneVPNPlexaPlugin::utils().stage = nullptr; }

void NativeSelvaneVPNPlexaPlugin::WireGuardStageHandler::onListen(const EncodableValue&, EventSink events) {
  // Stored whether or not a manager exists, so the sink is not lost when the app listens first.
  wgStage() = events;
  if (auto& manager = wgManager()) {
    manager->onStageChanged = [events](const std::string& word) { events.success(word); };
  }
}

void NativeSelvaneVPNPlexaPlugin::WireGuardStageHandler::onCancel(const EncodableValue&) {
  // Both places are cleared, because the manager's callback holds its own copy of the sink.
  wgStage().reset();
  if (auto& manager = wgManager()) manager->onStageChanged = nullptr;
}

}  // namespace selvane::plexa
