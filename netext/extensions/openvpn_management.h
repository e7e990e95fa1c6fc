#pragma once

// Lines of openvpn's management interface ("--management <socket> unix"),
// read for the engine: real-time state, byte counts, password requests,
// log lines and fatal errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netext/extensions/system_dns.h"

namespace selvane::netext::extension::management {

// ">STATE:<time>,<NAME>,<description>,<local address>,<remote address>,..."
struct State {
  std::string name;  // CONNECTING, WAIT, AUTH, GET_CONFIG, ASSIGN_IP, ADD_ROUTES, CONNECTED, RECONNECTING, EXITING ...
  std::string description;  // "SUCCESS", "auth-failure", "SIGTERM" ...
  std::string localAddress;
};
std::optional<State> state(std::string_view line);

// ">BYTECOUNT:<in>,<out>"
struct ByteCount {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};
std::optional<ByteCount> byteCount(std::string_view line);

// ">PASSWORD:Need 'Auth' username/password", ">PASSWORD:Need 'Private Key' password",
// ">PASSWORD:Verification Failed: 'Auth' ['reason']".
struct PasswordLine {
  enum class Kind { need, verificationFailed } kind = Kind::need;
  std::string type;  // "Auth", "Private Key" ...
  bool wantsUsername = false;
  std::string reason;  // a failure's reason from the server, if any
};
std::optional<PasswordLine> password(std::string_view line);

// ">LOG:<time>,<flags>,<message>": the message and its flags ("F" fatal, "N" error, "W" warning, "I" info).
struct LogLine {
  std::string flags;
  std::string message;
};
std::optional<LogLine> log(std::string_view line);

// ">FATAL:<message>"
std::optional<std::string> fatal(std::string_view line);

// The tunnel device a log message names ("TUN/TAP device tun0 opened").
std::optional<std::string> openedDevice(std::string_view message);
// The name servers and domains of a pushed reply ("PUSH_REPLY,...,dhcp-option DNS 10.0.0.1,...").
std::optional<TunnelDns> pushedDns(std::string_view message);
// A route openvpn added through a gateway ("net_route_v4_add: 192.0.2.1/32 via 10.0.2.2 dev ..."),
// as "ip route del" arguments: "192.0.2.1/32 via 10.0.2.2".
std::optional<std::string> addedGatewayRoute(std::string_view message);

// A value for "username"/"password" commands: double-quoted, '\' and '"' escaped.
std::string quoted(std::string_view value);

}  // namespace selvane::netext::extension::management
