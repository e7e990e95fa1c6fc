#pragma once

// The app side of the WireGuard tunnel over the wireguard channel pair: stage
// words become WGStage values, the traffic counters are polled once a second
// while the tunnel is up, and both go to the owner's two callbacks.
//
// Destroying the engine cancels its poll and its stage subscription.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/services/engine_handle.h"

namespace selvane::app {

enum class WGStage { preparing, connecting, connected, disconnecting, disconnected, error, denied, unknown };

std::string_view name(WGStage stage);
// "WGStage." followed by the name.
std::string toString(WGStage stage);

// One traffic sample of the WireGuard tunnel.
struct WireGuardStatus {
  std::chrono::seconds duration{0};
  std::string lastPacketReceive = "0";
  std::string byteIn = "0";
  std::string byteOut = "0";

  // Duration zero and the three texts "0".
  static WireGuardStatus empty() { return {}; }

  // From the tunnel's JSON object: every value is read through its text form;
  // a duration that is not a whole number of seconds counts as zero, an
  // absent or null text as "0". Throws UnexpectedAnswerError when `json` is
  // not an object.
  static WireGuardStatus fromJson(const nlohmann::ordered_json& json);

  // duration (text of its whole seconds), last_packet_receive, byte_in, byte_out.
  nlohmann::ordered_json toJson() const;
  // The JSON encoding of toJson().
  std::string toString() const;

  bool operator==(const WireGuardStatus&) const = default;
};

namespace engine {
struct WireGuardTraits;
}

// initialize() sends no usable group (the bridge's default) and first reports
// the empty sample. stage(): a non-empty word parsed; no answer or an empty
// one gives disconnected. status(): the tunnel's traffic JSON; no answer or an
// empty one gives the empty sample; fails when the call fails or the text is
// not a JSON object.
class WireGuard : public engine::EngineHandle<WGStage, WireGuardStatus, engine::WireGuardTraits> {
 public:

  static constexpr const char* kControlChannel = "com.selvanevpn.plexa.wireguard/vpncontrol";
  static constexpr const char* kStageChannel = "com.selvanevpn.plexa.wireguard/vpnstage";

  WireGuard(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
            channels::BinaryMessenger& messenger = channels::MessengerPair::process().app());

  // Sets the connection start to now and asks the bridge to start the tunnel
  // `tunnelName` with `config`. Fails with EngineException "WireGuard needs to
  // be initialized" before initialize (nothing is sent); any failure of the
  // call becomes EngineException carrying the failure's text form.
  async::Future<void> connect(std::string config, std::string tunnelName);

  // Sends `disconnect` and completes with its answer; the poll stops on the
  // "disconnected" stage that follows.
  async::Future<void> disconnect();
};

}  // namespace selvane::app
