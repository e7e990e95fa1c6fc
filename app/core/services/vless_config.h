#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace selvane::app {

// The client document of a VLESS node, in one of three security modes:
// "none", "tls" and "reality". The same document goes to the V2Ray engine and,
// for REALITY, to the adaptive tunnel's profile.
class VlessConfig {
 public:
  // The document as JSON text, after validation. Fails with FormatException:
  // "Incomplete VLESS endpoint." (empty address or user id, port outside
  // 1..65535), "Unsupported VLESS security mode." (not exactly one of the
  // three), "Incomplete or invalid Reality endpoint." (REALITY over another
  // network than "tcp", a server name that is not a host name of at least two
  // labels, a public key that is not 43 URL-safe Base64 characters, a short id
  // that is not up to 16 hex digits in pairs).
  static std::string build(const std::string& address, const std::string& network, std::int64_t port,
                           const std::optional<std::string>& publicKey, const std::string& security,
                           const std::optional<std::string>& serverName, const std::optional<std::string>& shortId,
                           const std::string& userId);
};

// The pieces every V2Ray client document shares (VLESS here, VMess, Trojan
// and Shadowsocks in v2ray.cpp).
namespace v2ray_document {
using Json = nlohmann::ordered_json;
// The local SOCKS inbound on 127.0.0.1:10808 without authentication (and
// with UDP when asked). Loopback only: a proxy open to the network would
// carry anyone's traffic.
Json socksInbound(bool udp);
// {"log": warnings only, "inbounds": [inbound], "outbounds": [outbound]} as text.
std::string document(Json outbound, Json inbound);
// One "vnext" server entry: address, port and its one user.
Json vnextServer(const std::string& address, std::int64_t port, Json user);
// TLS to `serverName` (else the address), certificates always checked.
Json tlsSettings(const std::optional<std::string>& serverName, const std::string& address);
}  // namespace v2ray_document

}  // namespace selvane::app
