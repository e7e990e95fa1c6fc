#pragma once

#include <memory>
#include <optional>

#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/plugin_registrar.h"
#include "vpn_plugin/wireguard_manager.h"

namespace selvane::plexa {

// A second, self-contained plug-in for the wireguard channel pair, in the
// openvpn channel's dialect (an initialize with three required keys, numeric
// error codes, dispose). The bridge's registration does not register it; a
// host may, with registerWith. It keeps its own manager and stage sink.
class WireGuardPlexaPlugin : public std::enable_shared_from_this<WireGuardPlexaPlugin> {
 public:
  static constexpr const char* METHOD_CHANNEL_VPN_CONTROL = "com.selvanevpn.plexa.wireguard/vpncontrol";
  static constexpr const char* EVENT_CHANNEL_VPN_STAGE = "com.selvanevpn.plexa.wireguard/vpnstage";

  static void registerWith(channels::PluginRegistrar& registrar);
  void onRegister(channels::PluginRegistrar& registrar);

  bool initialized = false;
  static std::shared_ptr<WireGuardManager>& manager();
  static std::optional<channels::EventSink>& stage();

  void handle(const channels::MethodCall& call, const channels::MethodResult& result);

  // Forgets the process-wide manager and sink (tests).
  static void resetForTesting();
};

// Stream handler of WireGuardPlexaPlugin's stage channel.
class WireGuardStageHandler final : public channels::StreamHandler {
 public:
  void onListen(const channels::EncodableValue& arguments, channels::EventSink events) override;
  void onCancel(const channels::EncodableValue& arguments) override;
};

}  // namespace selvane::plexa
