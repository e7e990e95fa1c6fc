#pragma once

// The app side of the OpenVPN tunnel: speaks to the native bridge over the
// openvpn channel pair, turns its stage words into VPNStage values, polls the
// traffic counters once a second while the tunnel is up and hands stages and
// samples to the two callbacks its owner gives when it makes the engine.
//
// Destroying the engine (the owner replaces it) cancels its status poll and
// its stage subscription; answers that arrive afterwards are dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/services/vpn_status.h"
#include "app/core/services/engine_handle.h"

namespace selvane::app {

// Declared order is also the order in which stage words are matched.
enum class VPNStage {
  prepare,
  authenticating,
  connecting,
  authentication,
  connected,
  disconnected,
  disconnecting,
  denied,
  error,
  wait_connection,
  vpn_generate_config,
  get_config,
  tcp_connect,
  udp_connect,
  assign_ip,
  resolve,
  exiting,
  unknown,
};

// The value's name ("wait_connection").
std::string_view name(VPNStage stage);
// "VPNStage." followed by the name.
std::string toString(VPNStage stage);

namespace engine {
struct OpenVpnTraits;
}

// initialize() first reports the empty status. stage(): the bridge's current
// stage; no answer counts as "disconnected". status(): the current traffic
// sample, the empty status unless the stage is connected; fails when a read
// fails or the traffic text cannot be read.
class OpenVPN : public engine::EngineHandle<VPNStage, VpnStatus, engine::OpenVpnTraits> {
 public:
  static constexpr const char* kControlChannel = "com.selvanevpn.plexa.openvpn/vpncontrol";
  static constexpr const char* kStageChannel = "com.selvanevpn.plexa.openvpn/vpnstage";
  static constexpr const char* kGroupIdentifier = "group.com.app.selvanevpnbh";
  static constexpr const char* kProviderBundleIdentifier = "com.app.selvanevpnbh.VPNExtension";
  static constexpr const char* kLocalizedDescription = "Selvane VPN Connection";

  // `messenger` is the app end of the channels (the process's by default).
  OpenVPN(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
          channels::BinaryMessenger& messenger = channels::MessengerPair::process().app());

  // Asks the bridge to start the tunnel. Fails with EngineException "OpenVPN
  // need to be initialized" before initialize (nothing is sent); a platform
  // error becomes ArgumentError with its message; other failures pass as they
  // are. The configuration goes as it is given (`certIsRequired` adds nothing:
  // "client-cert-not-required" is a server option that a client refuses).
  async::Future<void> connect(std::string config, std::string name, std::optional<std::string> username = std::nullopt,
                              std::optional<std::string> password = std::nullopt,
                              std::vector<std::string> bypassPackages = {}, bool certIsRequired = false);

  // Sends `disconnect` without waiting for it and stops the poll.
  void disconnect();
};

}  // namespace selvane::app
