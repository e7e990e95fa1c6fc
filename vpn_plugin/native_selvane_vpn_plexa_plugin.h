#pragma once

#include <memory>
#include <optional>
#include <string>

#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/plugin_registrar.h"
#include "vpn_plugin/vpn_utils.h"
#include "vpn_plugin/wireguard_manager.h"

namespace selvane::plexa {

// The native VPN bridge: serves the openvpn and wireguard channel pairs of
// the app. Registration makes the four channels, the two control handlers
// and the two stage handlers; the process-wide objects they share (the one
// OpenVPN profile manager, the current WireGuard manager and the WireGuard
// stage sink) live here.
//
// Everything runs on the loop's thread. Every call is answered exactly once;
// answers that wait for the VPN framework are given from its completions.
class NativeSelvaneVPNPlexaPlugin : public std::enable_shared_from_this<NativeSelvaneVPNPlexaPlugin> {
 public:
  static constexpr const char* METHOD_CHANNEL_VPN_CONTROL = "com.selvanevpn.plexa.openvpn/vpncontrol";
  static constexpr const char* EVENT_CHANNEL_VPN_STAGE = "com.selvanevpn.plexa.openvpn/vpnstage";
  static constexpr const char* METHOD_CHANNEL_WG_CONTROL = "com.selvanevpn.plexa.wireguard/vpncontrol";
  static constexpr const char* EVENT_CHANNEL_WG_STAGE = "com.selvanevpn.plexa.wireguard/vpnstage";
  // The app group of a wireguard initialize that names none.
  static constexpr const char* kDefaultWireGuardGroup = "group.com.selvanevpn";
  // The wireguard traffic text while no manager exists.
  static constexpr const char* kNoManagerTraffic =
      R"({"byte_in":"0","byte_out":"0","duration":"0","last_packet_receive":"0"})";

  // Stream handler of the wireguard stage channel: keeps the sink in
  // wgStage() and hooks the current manager to it.
  class WireGuardStageHandler final : public channels::StreamHandler {
   public:
    void onListen(const channels::EncodableValue& arguments, channels::EventSink events) override;
    void onCancel(const channels::EncodableValue& arguments) override;
  };

  // Creates one instance and registers it.
  static void registerWith(channels::PluginRegistrar& registrar);
  void onRegister(channels::PluginRegistrar& registrar);

  // Set by the openvpn initialize, cleared by dispose; only connect reads it.
  bool initialized = false;

  // The one OpenVPN profile manager, made on first use.
  static VPNUtils& utils();
  // The current WireGuard manager (replaced by each wireguard initialize), or none.
  static std::shared_ptr<WireGuardManager>& wgManager();
  // The wireguard stage sink while the app listens, or none.
  static std::optional<channels::EventSink>& wgStage();

  // The default name of a WireGuard tunnel: the main bundle's display name,
  // else its name, else "VPN".
  static std::string hostAppName();

  // The control handlers of the two channels.
  void setupOpenVPNMethodHandler(const channels::MethodCall& call, const channels::MethodResult& result);
  static void setupWireGuardMethodHandler(const channels::MethodCall& call, const channels::MethodResult& result);

  // Forgets the process-wide objects, as a new app process starts without
  // them (tests). Call before the messenger the sinks belong to goes away.
  static void resetForTesting();
};

// Stream handler of the openvpn stage channel: hands each stage word of
// utils() to the listening app.
class StageHandler final : public channels::StreamHandler {
 public:
  void onListen(const channels::EncodableValue& arguments, channels::EventSink events) override;
  void onCancel(const channels::EncodableValue& arguments) override;
};

}  // namespace selvane::plexa
