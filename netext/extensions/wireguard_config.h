#pragma once

// A WireGuard configuration as users write it for wg-quick, split into what
// `wg setconf` takes and what the extension does itself with `ip`: addresses,
// MTU, routes for AllowedIPs, DNS. Every value that later becomes an argument
// of a command is checked here for its exact form (an address, a prefix, a
// number, a domain name), so nothing of the configuration reaches a command
// line as anything but such a value, and nothing becomes a path or a program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::netext::extension::wireguard {

// "10.7.0.2/32", "fd00::2/128": an address and its prefix length, checked.
struct Cidr {
  std::string address;  // the canonical text of the address
  int prefix = 0;
  bool v6 = false;
  std::string text() const { return address + "/" + std::to_string(prefix); }
  bool isDefault() const { return prefix == 0; }
};

struct Peer {
  std::string publicKey;
  std::vector<Cidr> allowedIps;
  bool keepsAlive = false;  // PersistentKeepalive set to a non-zero interval
};

struct Config {
  // The configuration for `wg setconf`: [Interface] and [Peer] sections with
  // only the keys wg knows, one "Key = Value" a line.
  std::string setconf;
  std::vector<Cidr> addresses;
  std::optional<int> mtu;
  // Table = off: no routes at all; a number: routes into that table, no
  // policy rules; otherwise routes in the main table and, for a full tunnel,
  // policy routing in a table of our own.
  bool routesOff = false;
  std::optional<unsigned> table;
  std::vector<std::string> dnsServers;  // canonical address texts
  std::vector<std::string> dnsDomains;
  std::vector<Peer> peers;

  bool fullTunnel(bool v6) const;
};

// The configuration, or why it cannot run a tunnel. A key that runs a command
// (PreUp, PostUp, PreDown, PostDown) is refused here too.
struct ParseResult {
  std::optional<Config> config;
  std::string error;
};
ParseResult parseConfig(std::string_view text);

// An address with optional prefix ("10.0.0.1", "10.0.0.0/24", "::/0"); the
// full length when there is no prefix.
std::optional<Cidr> parseCidr(std::string_view text);

}  // namespace selvane::netext::extension::wireguard
