#pragma once

// Pointing a node, an address or a configuration text at a relay endpoint.
// Pure functions; a host given in brackets ("[2001:db8::2]") is written in
// the form each target needs (bare in a node and an OpenVPN "remote" line,
// bracketed once in a URL and a WireGuard "Endpoint").

#include <optional>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"

namespace selvane::app {

class RelayRoute {
 public:
  // The routes of a node in the order they are tried: its `relay` (none is
  // the direct route), each of `relayBackups`, and a final direct route when
  // `relayDirectFallback` is set.
  static std::vector<std::optional<RelayEndpoint>> routesOf(const VpnServer& node);

  // The node as reached through `route` (none: the node itself): address and
  // ports of the relay, the original address kept as the V2Ray host, the
  // OpenConnect URL rewritten, latency 0.
  static VpnServer apply(const VpnServer& node, const std::optional<RelayEndpoint>& route);

  // `address` with the relay's host and port (scheme, path and query kept);
  // unchanged when it does not parse or has no host.
  static std::string rewriteUrl(const std::string& address, const RelayEndpoint& route);

  // Every "remote <host> [<port>]" line pointed at the relay; the rest of the
  // line and its indent stay ("remote-cert-tls" is another directive).
  static std::string rewriteOpenVpn(const std::string& config, const RelayEndpoint& route);

  // Every "Endpoint = host:port" line (any letter case) pointed at the relay;
  // an IPv6 host in brackets.
  static std::string rewriteWireGuard(const std::string& config, const RelayEndpoint& route);

  // `host` without one pair of enclosing brackets.
  static std::string bareHost(const std::string& host);
};

}  // namespace selvane::app
