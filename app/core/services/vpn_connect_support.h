#pragma once

// The pure pieces of the connect roads: reading node ids, the OpenVPN
// configuration checks and credential handling, the wording of OpenVPN
// failures, the retry copy of a node and the texts of the notifications.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/vpn_server.h"

namespace selvane::app::connect_support {

// The public DNS resolvers the minimal configuration names.
inline constexpr const char* kMinimalConfigDns1 = "1.1.1.1";
inline constexpr const char* kMinimalConfigDns2 = "8.8.8.8";

// A node id made only of decimal digits, as a number; nothing otherwise (the
// backend is then not asked for the node's configuration).
std::optional<std::int64_t> numericNodeId(std::string_view id);

// A client configuration made from the node's fields alone. It names no
// certificate authority, so it would accept any server: the connect road
// never hands it to the engine.
std::string createMinimalWorkingConfig(const VpnServer& node);

// OneConnect credentials arrive scrambled: the characters at odd positions,
// reversed ("abcdef" gives "fdb").
std::string decryptOneConnect(std::string_view text);

// Some line holds an "auth-user-pass" directive that is not commented out with ";".
bool needsCredentials(const std::string& config);
// Every inline "<auth-user-pass>...</auth-user-pass>" block replaced by the
// plain directive (the tunnel asks for the credentials separately).
std::string replaceInlineCredentialBlocks(std::string config);

// The message an OpenVPN connect failure is reported with, from the caught
// failure's text form: permission, network, configuration and authentication
// failures by keyword, anything else "VPN connection failed: <text>".
std::string openVpnFailureMessage(const std::string& failureText);

// The node as a plain OpenVPN node over the other transport, for the first
// retry: "UDP" on its UDP port (1194 when not a number) for a TCP node, "TCP"
// on its TCP port (443) otherwise; relays, V2Ray and OpenConnect members dropped.
VpnServer transportSwappedCopy(const VpnServer& node);

// A configuration with every directive that would run a program or load code
// on the device taken out, and the names of those taken out (each once, in
// the order first met). Every other line stays as it was.
struct HookFreeConfig {
  std::string config;
  std::vector<std::string> dropped;
};
// OpenVPN: every directive platform::openvpn::runsProgram names, in any of
// the forms openvpn reads ("--up", "up" quoted, "setenv opt up", any case,
// inside <connection>), and setenv/setenv-safe of a variable. Comment lines
// and inline data blocks stay.
HookFreeConfig withoutOpenVpnHooks(const std::string& config);
// WireGuard: PreUp, PostUp, PreDown and PostDown, in any letter case.
HookFreeConfig withoutWireGuardHooks(const std::string& config);
// Logs one ⚠️ line naming what was dropped from the `kind` configuration
// (nothing when nothing was), and gives the cleaned configuration.
std::string dropHooks(HookFreeConfig cleaned, std::string_view kind);

// "59s" under a minute, otherwise "2m 5s".
std::string formatSessionLength(std::chrono::seconds length);

}  // namespace selvane::app::connect_support
