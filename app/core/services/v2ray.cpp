/*
 * Turns a node record into a V2Ray client document and carries the connect and disconnect commands
 * to the native service, with the stage and status answers parsed on the way back.
 * buildV2RayConfigJson picks a builder by sub-protocol; the builder assembles an outbound, which
 * is wrapped with the local SOCKS inbound into the text that connect later sends unchanged.
 * EngineHandle holds the state_ that both commands touch, and V2RayTraits gives it the types,
 * labels and stage parser of this engine. The engine has to be initialized before connect, which
 * otherwise fails without sending anything.
 */
#include "app/core/services/v2ray.h"

#include <array>

#include "app/core/api/vpn_server.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "app/core/services/polled_engine.h"
#include "app/core/services/vless_config.h"
#include "platform/json/json_read.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::app {

using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;
namespace json = platform::json;
using Json = nlohmann::ordered_json;

namespace {

// Indexed by the numeric value of V2RayStage, so the order here has to match the enum. A stage
// inserted in only one of the two would shift the later names and the later parsed stages.
constexpr std::array<std::string_view, 8> kV2RayStageNames = {"disconnected",  "preparing", "connecting", "connected",
                                                              "disconnecting", "error",     "denied",     "unknown"};
// In the order of V2RaySubProtocol, for the same index lookup. These words also leave the app as
// "sub_protocol" in connect, so a changed spelling changes the message.
constexpr std::array<std::string_view, 5> kSubProtocolNames = {"vless", "vmess", "trojan", "shadowsocks", "unknown"};
// Trimming and lowercasing come first, so " Connected " matches index 3 and gives
// V2RayStage::connected. An empty or unfamiliar word gives unknown instead of an error.
V2RayStage parseV2RayStage(std::string_view word) {
  const std::string lower = ascii::toLower(ascii::trim(word));
  // The bound stops before the last entry, since "unknown" is what falling out of the loop returns
  // anyway.
  for (std::size_t i = 0; i + 1 < kV2RayStageNames.size(); ++i) {
    if (lower == kV2RayStageNames[i]) return V2RayStage(i);
  }
  return V2RayStage::unknown;
}

// Wraps an outbound of the VMess, Trojan and Shadowsocks builders. Passing false leaves UDP out of
// the SOCKS inbound; VlessConfig::build makes its own document with UDP on.
std::string document(Json outbound) {
  return v2ray_document::document(std::move(outbound), v2ray_document::socksInbound(false));
}

using v2ray_document::tlsSettings;

}  // namespace

std::string_view name(V2RayStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  // A value cast from outside the enum reads as "unknown" instead of indexing past the array.
  return index < kV2RayStageNames.size() ? kV2RayStageNames[index] : std::string_view("unknown");
}

std::string toString(V2RayStage stage) {
  return "V2RayStage." + std::string(name(stage));
}

std::string_view name(V2RaySubProtocol subProtocol) {
  const auto index = static_cast<std::size_t>(subProtocol);
  return index < kSubProtocolNames.size() ? kSubProtocolNames[index] : std::string_view("unknown");
}

std::string toString(V2RaySubProtocol subProtocol) {
  return "V2RaySubProtocol." + std::string(name(subProtocol));
}

// The match is exact, without the trimming and lowercasing of parseV2RayStage: "VMess" falls back
// to vless. The word "unknown" is in the table, so it comes back as unknown and not as vless.
V2RaySubProtocol subProtocolOf(const std::optional<std::string>& text) {
  const std::string wanted = text.value_or("vless");
  for (std::size_t i = 0; i < kSubProtocolNames.size(); ++i) {
    if (wanted == kSubProtocolNames[i]) return V2RaySubProtocol(i);
  }
  return V2RaySubProtocol::vless;
}

V2RayStatus V2RayStatus::disconnected() {
  V2RayStatus status;
  status.state = "disconnected";
  return status;
}

V2RayStatus V2RayStatus::fromJson(const Json& object) {
  if (!object.is_object()) throw UnexpectedAnswerError("The V2Ray status is not a JSON object");
  V2RayStatus status;
  // A status without a readable state is still a valid sample: it keeps its counters and says
  // "unknown". Only an answer that is not an object throws.
  status.state = json::asText(object, "state").value_or("unknown");
  status.bytesIn = engine::counterField(object, "bytes_in");
  status.bytesOut = engine::counterField(object, "bytes_out");
  status.error = json::asText(object, "error");
  return status;
}

std::string V2RayStatus::toString() const {
  return "V2RayStatus(state: " + state + ", in: " + std::to_string(bytesIn) + ", out: " + std::to_string(bytesOut) +
         ")";
}

namespace engine {

// The header only forward-declares this type, so it has to be complete before the explicit
// instantiation below uses its members.
struct V2RayTraits : QuietTraits<V2RayTraits> {
  using Stage = V2RayStage;
  using Status = V2RayStatus;
  static constexpr const char* kEngine = "V2Ray";
  static constexpr const char* kStatusCallback = "V2Ray status callback";
  static constexpr const char* kStageCallback = "V2Ray stage callback";
  static constexpr const char* kStatusPoll = "V2Ray status poll";
  static Stage parseStage(std::string_view word) { return parseV2RayStage(word); }
};

template class EngineHandle<V2RayStage, V2RayStatus, V2RayTraits>;

}  // namespace engine

V2Ray::V2Ray(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged, channels::BinaryMessenger& messenger)
    : EngineHandle(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger, kControlChannel,
                   kStageChannel) {}

async::Future<void> V2Ray::connect(std::string configJson, std::string name, V2RaySubProtocol subProtocol) {
  // Tested before any state changes, so a refused connect leaves connectedAt as it was. The error
  // travels in the returned future and is not thrown at the call.
  if (!state_->initialized) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(BadStateError("V2Ray must be initialized first.")));
  }
  // The time counts from the request, not from the service's answer.
  state_->connectedAt = platform::DateTime::now();
  // The parameter called name hides the free function of that name, which is why the
  // sub-protocol's word is fetched through app::name.
  EncodableMap arguments{
      {"config_json", std::move(configJson)},
      {"name", std::move(name)},
      {"sub_protocol", std::string(app::name(subProtocol))},
      {"bypass_packages", EncodableList{}},
  };
  return engine::command(state_->control.invokeMethod("connect", std::move(arguments)));
}

async::Future<void> V2Ray::disconnect() {
  // Local state is cleared before the request goes out, so the poll stops even when the service
  // answers late or with an error.
  state_->connectedAt.reset();
  state_->cancelStatusTimer();
  return engine::command(state_->control.invokeMethod("disconnect"));
}

std::string V2Ray::buildVmessConfig(const std::string& address, const std::string& network,
                                    const std::optional<std::string>& path, std::int64_t port,
                                    const std::string& security, const std::optional<std::string>& serverName,
                                    const std::string& userId) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // finished text.
  Json user = Json::object();
  user["id"] = userId;
  user["alterId"] = 0;
  user["security"] = "auto";

  const Json server = v2ray_document::vnextServer(address, port, std::move(user));

  Json stream = Json::object();
  stream["network"] = network;
  // Only "ws" gets a path block, with "/" when no path is given; for "tcp" a given path is
  // ignored.
  if (network == "ws") stream["wsSettings"] = Json{{"path", path.value_or("/")}};
  stream["security"] = security;
  // Any other security word is written as it stands, with no settings block beside it.
  if (security == "tls") stream["tlsSettings"] = tlsSettings(serverName, address);

  Json outbound = Json::object();
  outbound["protocol"] = "vmess";
  outbound["settings"] = Json{{"vnext", Json::array({server})}};
  outbound["streamSettings"] = std::move(stream);
  return document(std::move(outbound));
}

// TCP and TLS are fixed for Trojan, so the node's own network and security values have no effect
// on this document.
std::string V2Ray::buildTrojanConfig(const std::string& address, const std::string& password, std::int64_t port,
                                     const std::optional<std::string>& serverName) {
  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["password"] = password;

  Json stream = Json::object();
  stream["network"] = "tcp";
  stream["security"] = "tls";
  stream["tlsSettings"] = tlsSettings(serverName, address);

  Json outbound = Json::object();
  outbound["protocol"] = "trojan";
  outbound["settings"] = Json{{"servers", Json::array({server})}};
  outbound["streamSettings"] = std::move(stream);
  return document(std::move(outbound));
}

// No streamSettings are written: for Shadowsocks the encryption is named by method, inside the
// server entry.
std::string V2Ray::buildShadowsocksConfig(const std::string& address, const std::string& method,
                                          const std::string& password, std::int64_t port) {
  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["method"] = method;
  server["password"] = password;

  Json outbound = Json::object();
  outbound["protocol"] = "shadowsocks";
  outbound["settings"] = Json{{"servers", Json::array({server})}};
  return document(std::move(outbound));
}

// The record's fields change meaning with the sub-protocol: v2rayUuid is the user id for VMess and
// VLESS but the password for Trojan and Shadowsocks, and v2raySecurity is the transport security
// except for Shadowsocks, where it names the cipher. The defaults differ for the same reason.
std::string buildV2RayConfigJson(const VpnServer& node) {
  const std::string subProtocol = node.v2raySubProtocol.value_or("vless");
  // A V2Ray port wins over the general one: v2rayPort 8443 with port 443 gives 8443.
  const std::int64_t port = node.v2rayPort.value_or(node.port);
  const std::string& address = node.ip;
  const std::string userId = node.v2rayUuid.value_or("");
  if (subProtocol == "vmess") {
    return V2Ray::buildVmessConfig(address, node.v2rayNetwork.value_or("tcp"), node.v2rayPath, port,
                                   node.v2raySecurity.value_or("tls"), node.v2rayHost, userId);
  }
  if (subProtocol == "trojan") return V2Ray::buildTrojanConfig(address, userId, port, node.v2rayHost);
  if (subProtocol == "shadowsocks") {
    return V2Ray::buildShadowsocksConfig(address, node.v2raySecurity.value_or("chacha20-ietf-poly1305"), userId, port);
  }
  // Reached for any word not matched above. With no security given the mode is "reality", so a
  // node that also lacks a public key or host name makes build throw.
  return VlessConfig::build(address, node.v2rayNetwork.value_or("tcp"), port, node.v2rayPublicKey,
                            node.v2raySecurity.value_or("reality"), node.v2rayHost, node.v2rayShortId, userId);
}

}  // namespace selvane::app
