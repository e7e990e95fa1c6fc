#pragma once

// The app side of the OpenConnect tunnel over the openconnect channel pair,
// whose native service lies outside this app. Stage words become OCStage
// values; the status is polled once a second while the tunnel is up.
//
// The status, stage and running reads never fail: every failure gives the
// disconnected status, `unknown` or "not running". Destroying the engine
// cancels its poll and its stage subscription.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/services/engine_handle.h"

namespace selvane::app {

enum class OCStage {
  disconnected,
  preparing,
  connecting,
  authenticating,
  connected,
  disconnecting,
  error,
  denied,
  unknown
};

std::string_view name(OCStage stage);
// "OCStage." followed by the name.
std::string toString(OCStage stage);

// One status sample of the OpenConnect service.
struct OpenConnectStatus {
  std::string state = "unknown";
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  std::optional<std::string> tunnelIp;
  std::optional<std::string> error;

  // state "disconnected", both counters 0, no address or error.
  static OpenConnectStatus disconnected();

  // Every present value is read through its text form; a counter that is not
  // a whole number counts as 0. Throws UnexpectedAnswerError when `json` is
  // not an object.
  static OpenConnectStatus fromJson(const nlohmann::ordered_json& json);

  // "OpenConnectStatus(state: <state>, tunnelIp: <ip or null>, in: <n>, out: <n>)".
  std::string toString() const;

  bool operator==(const OpenConnectStatus&) const = default;
};

namespace engine {
struct OpenConnectTraits;
}

class OpenConnect : public engine::EngineHandle<OCStage, OpenConnectStatus, engine::OpenConnectTraits> {
 public:
  static constexpr const char* kControlChannel = "com.selvanevpn.plexa.openconnect/vpncontrol";
  static constexpr const char* kStageChannel = "com.selvanevpn.plexa.openconnect/vpnstage";

  OpenConnect(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
              channels::BinaryMessenger& messenger = channels::MessengerPair::process().app());

  // Sets the connection start to now and asks the service to connect.
  // Fails with BadStateError "OpenConnect must be initialized first." before
  // initialize (nothing is sent); a platform error (also "not implemented")
  // becomes ArgumentError with its message; other failures pass as they are.
  async::Future<void> connect(std::string serverUrl, std::string name,
                              std::optional<std::string> username = std::nullopt,
                              std::optional<std::string> password = std::nullopt,
                              std::optional<std::string> authGroup = std::nullopt,
                              std::optional<std::string> servercert = std::nullopt);

  // Clears the start time, stops the poll and asks the service to disconnect;
  // errors map as for connect.
  async::Future<void> disconnect();

  // True only when the service answers true.
  async::Future<bool> isServiceRunning();
};

}  // namespace selvane::app
