/*
 * Text and record helpers for the connect path: they parse node numbers, write and clean tunnel
 * configurations, word failures and make the node copy used for a retry over the other transport.
 * They share no mutable state and work on what they are given. The hook cleaners return the
 * remaining text with the dropped names, which dropHooks then logs before handing on the text
 * alone.
 */
#include "app/core/services/vpn_connect_support.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

#include "platform/config/openvpn_directives.h"
#include "platform/logging/log.h"
#include "platform/time/date_time.h"
#include "toolkit/core/text.h"

namespace selvane::app::connect_support {

namespace {

// The whole text has to be one number that fits 64 bits: "443" gives 443, while "", "443x", " 443"
// and an overflowing value give nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text.data();
  // std::from_chars does not accept a plus sign, so it is skipped here; a lone "+" is left in
  // place and fails to parse.
  if (*begin == '+' && text.size() > 1) ++begin;  // a leading "+" reads as a number too
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> numericNodeId(std::string_view id) {
  // 18 digits stay below the 64-bit limit of about 9.22e18, so the parse cannot overflow. The
  // digit test also refuses the signs that wholeNumber would take.
  if (id.empty() || id.size() > 18) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return wholeNumber(id);
}

std::string createMinimalWorkingConfig(const VpnServer& node) {
  // Both parts are needed: a user name without a password gives the passwordless form.
  const bool credentials = !node.vpnUsername.empty() && !node.vpnPassword.empty();
  std::string text;
  const auto line = [&text](const std::string& l) { text += l + "\n"; };
  line("client");
  line("dev tun");
  // Records may hold "TCP" or "UDP" in capitals, as transportSwappedCopy writes them, while the
  // directive takes lower case.
  line("proto " + ascii::toLower(node.protocol));
  line("remote " + node.ip + " " + std::to_string(node.port));
  line("resolv-retry infinite");
  line("nobind");
  line("persist-key");
  line("persist-tun");
  line("verb 3");
  line("pull");
  line("redirect-gateway def1");
  line(std::string("dhcp-option DNS ") + kMinimalConfigDns1);
  line(std::string("dhcp-option DNS ") + kMinimalConfigDns2);
  if (credentials) {
    // The bare directive makes openvpn ask for the credentials; their values are not written into
    // the text.
    line("auth-user-pass");
    line("auth-nocache");
  } else {
    line("# No authentication required");
  }
  line(std::string("# Simplified config for ") + (credentials ? "authenticated" : "passwordless") + " connection");
  line("# Protocol: " + node.protocol + " on port " + std::to_string(node.port));
  line("# Generated on: " + platform::DateTime::now().toLocal().toIso8601String());
  return text;
}

// Keeps the characters at odd positions and reverses them: "xaybzc" keeps "abc" and gives "cba". A
// text of one character or none gives an empty result.
std::string decryptOneConnect(std::string_view text) {
  std::string kept;
  for (std::size_t i = 1; i < text.size(); i += 2) kept += text[i];
  return std::string(kept.rbegin(), kept.rend());
}

// Looks for the directive at the start of a line, after optional blanks, so lines commented with
// "#" or ";" do not count. An inline <auth-user-pass> block does not count either until
// replaceInlineCredentialBlocks has turned it into the bare directive.
bool needsCredentials(const std::string& config) {
  static const std::regex kDirective(R"(^(?!;)\s*auth-user-pass\b)");
  std::size_t start = 0;
  // start may equal the size after a final line end; substr then gives an empty line and the loop
  // ends.
  while (start <= config.size()) {
    const std::size_t cut = config.find('\n', start);
    const std::string line = config.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (std::regex_search(line, kDirective, std::regex_constants::match_continuous)) return true;
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return false;
}

std::string replaceInlineCredentialBlocks(std::string config) {
  static constexpr std::string_view kOpen = "<auth-user-pass>";
  static constexpr std::string_view kClose = "</auth-user-pass>";
  std::size_t from = 0;
  while (true) {
    const std::size_t open = config.find(kOpen, from);
    if (open == std::string::npos) break;
    const std::size_t close = config.find(kClose, open + kOpen.size());
    // An opening tag with no closing one leaves the rest of the text as it is.
    if (close == std::string::npos) break;
    config.replace(open, close + kClose.size() - open, "auth-user-pass");
    // The search resumes behind the inserted word, so each round moves forward.
    from = open + std::string_view("auth-user-pass").size();
  }
  return config;
}

// The first match wins and letter case counts: a text with both "network" and "config" gives the
// network message.
std::string openVpnFailureMessage(const std::string& failureText) {
  if (failureText.find("permission") != std::string::npos) return "VPN permission denied - please check app permissions";
  if (failureText.find("network") != std::string::npos) return "Network error - please check internet connection";
  if (failureText.find("config") != std::string::npos) return "Configuration error - server config may be invalid";
  if (failureText.find("auth") != std::string::npos) return "Authentication failed - check server credentials";
  return "VPN connection failed: " + failureText;
}

// Starts from a default record and copies chosen fields, so a field not named here keeps its
// default instead of the node's value. A new field of VpnServer has to be added here if the retry
// needs it.
VpnServer transportSwappedCopy(const VpnServer& node) {
  VpnServer copy;
  copy.id = node.id;
  copy.name = node.name;
  copy.ip = node.ip;
  copy.country = node.country;
  copy.countryCode = node.countryCode;
  copy.flag = node.flag;
  copy.configUrl = node.configUrl;
  copy.isActive = node.isActive;
  copy.load = node.load;
  copy.tcpPort = node.tcpPort;
  copy.udpPort = node.udpPort;
  copy.vpnUsername = node.vpnUsername;
  copy.vpnPassword = node.vpnPassword;
  copy.useFile = node.useFile;
  copy.connectedDevices = node.connectedDevices;
  copy.order = node.order;
  // Anything but TCP swaps to TCP. A "tcp" node with an empty udpPort becomes UDP on 1194; a "UDP"
  // node with tcpPort "8443" becomes TCP on 8443.
  const bool toUdp = ascii::toLower(node.protocol) == "tcp";
  copy.protocol = toUdp ? "UDP" : "TCP";
  copy.port = toUdp ? wholeNumber(node.udpPort).value_or(1194) : wholeNumber(node.tcpPort).value_or(443);
  copy.latency = 0;
  copy.capacity = 100;
  copy.loadPercentage = 0;
  copy.isFull = false;
  copy.isImported = false;
  copy.relayDirectFallback = false;
  copy.vpnProtocolType = "openvpn";
  copy.provider = "manual";
  // Adaptive, relay and provider data are emptied, so the copy describes a plain OpenVPN node.
  copy.adaptiveBackups = VpnServer::Json::object();
  copy.adaptivePolicy = VpnServer::Json::object();
  copy.relayBackups.clear();
  copy.relay.reset();
  copy.protocols.reset();
  copy.providerServerId.reset();
  copy.providerPayload.reset();
  copy.flagUrl.reset();
  return copy;
}

// 59 gives "59s", 125 gives "2m 5s" and 3600 gives "60m 0s", as there is no hour part; a negative
// length counts as 0.
std::string formatSessionLength(std::chrono::seconds length) {
  const auto total = std::max<std::int64_t>(0, length.count());
  if (total < 60) return std::to_string(total) + "s";
  return std::to_string(total / 60) + "m " + std::to_string(total % 60) + "s";
}

namespace {

// Kept in lower case because keys are lowercased before the comparison.
constexpr std::string_view kWireGuardHooks[] = {"preup", "postup", "predown", "postdown"};

// Splits into lines keeping each line's end, so a rejoin gives the text back.
std::vector<std::string_view> linesOf(std::string_view text) {
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto cut = text.find('\n');
    const auto length = cut == std::string_view::npos ? text.size() : cut + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// The list keeps first-seen order and holds a repeated name once.
void noteDropped(std::vector<std::string>& dropped, std::string name) {
  if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) dropped.push_back(std::move(name));
}

}  // namespace

HookFreeConfig withoutOpenVpnHooks(const std::string& config) {
  HookFreeConfig out;
  // The reading openvpn itself does (quotes, "--", "setenv opt", blocks),
  // shared with the tunnel extension's check.
  out.config = platform::openvpn::withoutDirectives(
      config,
      [](const platform::openvpn::Directive& d) {
        // setenv and setenv-safe go as well, whatever they set.
        return platform::openvpn::runsProgram(d.name) || d.name == "setenv" || d.name == "setenv-safe";
      },
      &out.dropped);
  return out;
}

HookFreeConfig withoutWireGuardHooks(const std::string& config) {
  HookFreeConfig out;
  for (const std::string_view line : linesOf(config)) {
    const std::string_view trimmed = ascii::trimView(line);
    // Without "=" the find gives npos and the whole line becomes the key; the assignment test
    // below then keeps the line, as for "[Interface]".
    const std::string key = ascii::toLower(ascii::trimView(trimmed.substr(0, trimmed.find('='))));
    const bool assignment = trimmed.find('=') != std::string_view::npos;
    if (assignment && std::find(std::begin(kWireGuardHooks), std::end(kWireGuardHooks), key) !=
                          std::end(kWireGuardHooks)) {
      // Noted in the spelling of the file, so "PostUp" and "postup" are two names in the list.
      noteDropped(out.dropped, std::string(ascii::trimView(trimmed.substr(0, trimmed.find('=')))));
      continue;
    }
    // The line still carries its own end, so kept lines come through byte for byte.
    out.config += line;
  }
  return out;
}

std::string dropHooks(HookFreeConfig cleaned, std::string_view kind) {
  if (!cleaned.dropped.empty()) {
    std::string names;
    for (const auto& name : cleaned.dropped) names += (names.empty() ? "" : ", ") + name;
    platform::logWarn("Dropped from the " + std::string(kind) + " configuration, as they would run programs: " +
                      names);
  }
  // A member of a parameter is not moved implicitly on return, so std::move spares a copy of the
  // text.
  return std::move(cleaned.config);
}

}  // namespace selvane::app::connect_support
