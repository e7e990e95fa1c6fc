/*
 * Turns the relay choices held by a node into concrete targets. A caller takes the list from
 * routesOf and passes one entry at a time to apply, which returns an adjusted copy and leaves the
 * node untouched. The two configuration rewriters do the same for text, line by line through
 * eachLine. Nothing is kept between calls, and text that matches no pattern comes back as it was.
 */
#include "app/core/services/relay_route.h"

#include <QUrl>
#include <regex>

namespace selvane::app {

namespace {

// Applies `rewrite` to each line of `text` (split at "\n", so a "^" of the
// patterns below means the start of a line).
template <class F>
std::string eachLine(const std::string& text, F rewrite) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find('\n', start);
    const std::string line = text.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    out += rewrite(line);
    // Tested after the rewrite so that the last piece is handled too: "a\n" gives "a" and "", and
    // the final newline survives.
    if (cut == std::string::npos) break;
    out += '\n';
    start = cut + 1;
  }
  return out;
}

}  // namespace

std::string RelayRoute::bareHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::vector<std::optional<RelayEndpoint>> RelayRoute::routesOf(const VpnServer& node) {
  std::vector<std::optional<RelayEndpoint>> routes;
  routes.push_back(node.relay);
  for (const auto& backup : node.relayBackups) routes.emplace_back(backup);
  if (node.relayDirectFallback) routes.emplace_back(std::nullopt);
  return routes;
}

VpnServer RelayRoute::apply(const VpnServer& node, const std::optional<RelayEndpoint>& route) {
  if (!route) return node;
  VpnServer routed = node;
  routed.ip = bareHost(route->host);
  routed.port = route->port;
  routed.v2rayPort = route->port;
  routed.tcpPort = std::to_string(route->port);
  routed.udpPort = std::to_string(route->port);
  // Falls back to `node.ip`, not `routed.ip`, which already holds the relay's address by now.
  routed.v2rayHost = node.v2rayHost && !node.v2rayHost->empty() ? *node.v2rayHost : node.ip;
  if (node.ocServerUrl && !node.ocServerUrl->empty()) {
    routed.ocServerUrl = rewriteUrl(std::string(*node.ocServerUrl), *route);
  }
  routed.latency = 0;
  return routed;
}

std::string RelayRoute::rewriteUrl(const std::string& address, const RelayEndpoint& route) {
  QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return address;
  url.setHost(QString::fromStdString(bareHost(route.host)));
  url.setPort(route.port);
  // A host or port that QUrl refuses makes the URL invalid, and the original address is returned.
  if (!url.isValid()) return address;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string RelayRoute::rewriteOpenVpn(const std::string& config, const RelayEndpoint& route) {
  // The port is optional, the tail is kept: "remote a.example 1194 udp" and "remote a.example udp"
  // both become "remote <relay> <port> udp".
  static const std::regex kRemote(R"(^([ \t]*)remote[ \t]+\S+(?:[ \t]+\d+)?([^\n]*))");
  const std::string host = bareHost(route.host);
  return eachLine(config, [&](const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, kRemote, std::regex_constants::match_continuous)) return line;
    return match[1].str() + "remote " + host + " " + std::to_string(route.port) + match[2].str() +
           match.suffix().str();
  });
}

std::string RelayRoute::rewriteWireGuard(const std::string& config, const RelayEndpoint& route) {
  static const std::regex kEndpoint(R"(^([ \t]*Endpoint[ \t]*=[ \t]*)\S+([^\n]*))", std::regex::icase);
  std::string host = bareHost(route.host);
  // A colon in the bare host marks IPv6; without brackets its last group would run into the port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return eachLine(config, [&](const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, kEndpoint, std::regex_constants::match_continuous)) return line;
    return match[1].str() + host + ":" + std::to_string(route.port) + match[2].str() + match.suffix().str();
  });
}

}  // namespace selvane::app
