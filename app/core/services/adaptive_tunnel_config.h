#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvane::app {

// The routes of the adaptive tunnel: the primary and its two UDP backups.
enum class TunnelProtocol { reality, hysteria2, tuic };

std::string_view name(TunnelProtocol protocol);
// "TunnelProtocol." followed by the name.
std::string toString(TunnelProtocol protocol);

// The profile the adaptive tunnel service starts with: per route a probe
// document and a tunnel document, plus the failover policy.
class AdaptiveTunnelConfig {
 public:
  using Json = nlohmann::ordered_json;
  using Outbounds = std::vector<std::pair<TunnelProtocol, Json>>;

  // The public DNS-over-HTTPS resolver the tunnel document sends queries to,
  // through the tunnel itself.
  struct DnsResolver {
    std::string address;
    std::string serverName;
  };
  static const DnsResolver& dnsResolver();
  static void setDnsResolver(DnsResolver resolver);

  // The profile as JSON text: {"reality": {"probe": text, "tunnel": text},
  // ...backups, "_policy": {"auto_failover", "auto_return"}}. Fails as
  // outbounds does.
  static std::string nativeProfile(const std::string& vlessDocument, const std::string& address, const Json& backups,
                                   const Json& policy);

  // The reality outbound, then the valid backups the policy allows (when
  // failover is on), in the order hysteria2, tuic. Fails with FormatException
  // "Invalid adaptive primary endpoint." when the document is not VLESS over
  // TCP with REALITY and the vision flow. A policy flag is off only when it is
  // exactly false.
  static Outbounds outbounds(const std::string& vlessDocument, const std::string& address, const Json& backups,
                             const Json& policy);

  // The tunnel document of one outbound, as JSON text.
  static std::string tunnelConfig(const Json& outbound);
};

// The document of the UDP backup routes (Hysteria2 on local port 10809, TUIC
// on 10810).
class UdpBackupConfig {
 public:
  // Every entry of `backups` under "hysteria2" or "tuic" that is an object
  // becomes an inbound, an outbound and a route rule. Fails with
  // FormatException: "Invalid <name> backup endpoint." (port not 1..65535,
  // server_name or password not a non-empty text), "Missing TUIC UUID.",
  // "No UDP backup endpoints." (nothing to build).
  static std::string build(const std::string& address, const nlohmann::ordered_json& backups);
};

}  // namespace selvane::app
