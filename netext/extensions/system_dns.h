#pragma once

// The name servers and search domains a tunnel brings (pushed by an OpenVPN
// server, a WireGuard "DNS =" line), set on the tunnel's device through
// systemd-resolved where it runs and taken back when the tunnel ends. Where
// it does not run, the system's DNS stays as it is and the caller logs the
// line `apply` returns.

#include <string>
#include <vector>

namespace selvane::netext::extension {

struct TunnelDns {
  std::vector<std::string> servers;  // IPv4 or IPv6 addresses
  std::vector<std::string> domains;  // search domains
  bool empty() const { return servers.empty() && domains.empty(); }
};

class SystemDns {
 public:
  // Whether systemd-resolved answers here (its runtime folder and resolvectl).
  static bool resolvedRunning();

  // Sets `dns` on `device`; entries that are not an address or a domain name
  // are left out. Returns the line for the log: what was set, or that DNS is
  // unchanged and why.
  std::string apply(const std::string& device, const TunnelDns& dns);
  // Takes back what `apply` set (nothing when it set nothing).
  void restore();

 private:
  std::string device_;
};

}  // namespace selvane::netext::extension
