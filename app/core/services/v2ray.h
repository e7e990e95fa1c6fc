#pragma once

// The app side of the V2Ray family (VLESS, VMess, Trojan, Shadowsocks) over
// the v2ray channel pair, whose native service lies outside this app: it is
// handed a complete client document and reports stage words. The status is
// polled once a second while the tunnel is up.
//
// The status and stage reads never fail: every failure gives the
// disconnected status or `unknown`. Destroying the engine cancels its poll and
// its stage subscription.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/services/engine_handle.h"

namespace selvane::app {

struct VpnServer;

enum class V2RayStage { disconnected, preparing, connecting, connected, disconnecting, error, denied, unknown };

std::string_view name(V2RayStage stage);
// "V2RayStage." followed by the name.
std::string toString(V2RayStage stage);

// The sub-protocol named on the wire.
enum class V2RaySubProtocol { vless, vmess, trojan, shadowsocks, unknown };

std::string_view name(V2RaySubProtocol subProtocol);
// "V2RaySubProtocol." followed by the name.
std::string toString(V2RaySubProtocol subProtocol);
// The sub-protocol whose name is exactly `text`; `vless` for none or no match.
V2RaySubProtocol subProtocolOf(const std::optional<std::string>& text);

// One status sample of the V2Ray service.
struct V2RayStatus {
  std::string state = "unknown";
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  std::optional<std::string> error;

  // state "disconnected", both counters 0.
  static V2RayStatus disconnected();

  // Every present value is read through its text form; a counter that is not
  // a whole number counts as 0. Throws UnexpectedAnswerError when `json` is
  // not an object.
  static V2RayStatus fromJson(const nlohmann::ordered_json& json);

  // "V2RayStatus(state: <state>, in: <n>, out: <n>)".
  std::string toString() const;

  bool operator==(const V2RayStatus&) const = default;
};

namespace engine {
struct V2RayTraits;
}

class V2Ray : public engine::EngineHandle<V2RayStage, V2RayStatus, engine::V2RayTraits> {
 public:

  static constexpr const char* kControlChannel = "com.selvanevpn.plexa.v2ray/vpncontrol";
  static constexpr const char* kStageChannel = "com.selvanevpn.plexa.v2ray/vpnstage";

  V2Ray(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
        channels::BinaryMessenger& messenger = channels::MessengerPair::process().app());

  // Sets the connection start to now and hands the client document to the
  // service. Fails with BadStateError "V2Ray must be initialized first."
  // before initialize (nothing is sent); a platform error (also "not
  // implemented") becomes ArgumentError with its message.
  async::Future<void> connect(std::string configJson, std::string name, V2RaySubProtocol subProtocol);

  // Clears the start time, stops the poll and asks the service to disconnect;
  // errors map as for connect.
  async::Future<void> disconnect();

  // ---- client documents (JSON text, keys in a fixed order) ----
  // Their local SOCKS inbound listens on 127.0.0.1 only. None validates its
  // inputs: an empty user id or password is written as the empty text.

  static std::string buildVmessConfig(const std::string& address, const std::string& network,
                                      const std::optional<std::string>& path, std::int64_t port,
                                      const std::string& security, const std::optional<std::string>& serverName,
                                      const std::string& userId);
  static std::string buildTrojanConfig(const std::string& address, const std::string& password, std::int64_t port,
                                       const std::optional<std::string>& serverName);
  static std::string buildShadowsocksConfig(const std::string& address, const std::string& method,
                                            const std::string& password, std::int64_t port);
};

// The client document of a V2Ray-family node, by its sub-protocol ("vless"
// when it has none): VMess, Trojan and Shadowsocks by their builders, anything
// else by VlessConfig::build, whose FormatException passes to the caller.
std::string buildV2RayConfigJson(const VpnServer& node);

}  // namespace selvane::app
