#include "netext/extensions/wireguard_config.h"

#include <arpa/inet.h>

#include <charconv>

#include "netext/config_hooks.h"

namespace selvane::netext::extension::wireguard {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> commaList(std::string_view value) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const auto item = trimmed(value.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text, Number low, Number high) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// A WireGuard key: 32 bytes in base64, 44 characters ending in "=".
bool isKey(std::string_view text) {
  if (text.size() != 44 || text.back() != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// A search domain for the resolver: letters, digits, "-", "." and "_", never
// starting with "-" (it becomes an argument).
bool isDomain(std::string_view text) {
  if (text.empty() || text.size() > 253 || text.front() == '-' || text.front() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Endpoint = host:port or [v6]:port; the host is resolved by wg itself.
bool isEndpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!wholeNumber<unsigned>(text.substr(colon + 1), 1, 65535)) return false;
  auto host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.back() != ']') return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &address) == 1;
  }
  return isDomain(host);
}

enum class Section { none, interface, peer };

}  // namespace

std::optional<Cidr> parseCidr(std::string_view text) {
  text = trimmed(text);
  const auto slash = text.find('/');
  const std::string address(text.substr(0, slash));
  Cidr cidr;
  char buffer[INET6_ADDRSTRLEN] = {};
  in6_addr v6{};
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    ::inet_ntop(AF_INET, &v4, buffer, sizeof buffer);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    ::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer);
    cidr.v6 = true;
  } else {
    return std::nullopt;
  }
  cidr.address = buffer;
  const int full = cidr.v6 ? 128 : 32;
  cidr.prefix = full;
  if (slash != std::string_view::npos) {
    auto prefix = wholeNumber<int>(text.substr(slash + 1), 0, full);
    if (!prefix) return std::nullopt;
    cidr.prefix = *prefix;
  }
  return cidr;
}

bool Config::fullTunnel(bool v6) const {
  for (const auto& peer : peers) {
    for (const auto& cidr : peer.allowedIps) {
      if (cidr.v6 == v6 && cidr.isDefault()) return true;
    }
  }
  return false;
}

ParseResult parseConfig(std::string_view text) {
  ParseResult result;
  auto fail = [&](std::string why) {
    result.config.reset();
    result.error = std::move(why);
    return result;
  };
  if (text.find('\0') != std::string_view::npos) return fail("Invalid WireGuard configuration");
  if (auto hook = wireGuardHookDirective(text)) return fail("The configuration carries a command (" + *hook + "); refused");

  Config config;
  Section section = Section::none;
  bool sawInterface = false;
  bool sawPrivateKey = false;
  std::size_t start = 0;
  int lineNumber = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trimmed(line);
    if (line.empty()) continue;
    const std::string where = " (line " + std::to_string(lineNumber) + ")";
    if (line.front() == '[') {
      const std::string name = lower(line);
      if (name == "[interface]") {
        if (sawInterface) return fail("The WireGuard configuration has two [Interface] sections" + where);
        section = Section::interface;
        sawInterface = true;
        config.setconf += "[Interface]\n";
      } else if (name == "[peer]") {
        section = Section::peer;
        config.peers.emplace_back();
        config.setconf += "[Peer]\n";
      } else {
        return fail("Unknown section in the WireGuard configuration" + where);
      }
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return fail("Invalid line in the WireGuard configuration" + where);
    const std::string key = lower(trimmed(line.substr(0, equals)));
    const std::string_view value = trimmed(line.substr(equals + 1));
    auto keep = [&](const char* name) { config.setconf += std::string(name) + " = " + std::string(value) + "\n"; };
    if (section == Section::none) return fail("A WireGuard setting stands outside a section" + where);
    if (section == Section::interface) {
      if (key == "privatekey") {
        if (!isKey(value)) return fail("The WireGuard private key is not a key" + where);
        sawPrivateKey = true;
        keep("PrivateKey");
      } else if (key == "listenport") {
        if (!wholeNumber<unsigned>(value, 0, 65535)) return fail("Invalid ListenPort" + where);
        keep("ListenPort");
      } else if (key == "fwmark") {
        if (lower(value) != "off" && !wholeNumber<unsigned>(value, 0, 0xffffffffu)) return fail("Invalid FwMark" + where);
        keep("FwMark");
      } else if (key == "address") {
        for (auto item : commaList(value)) {
          auto cidr = parseCidr(item);
          if (!cidr) return fail("Invalid Address" + where);
          config.addresses.push_back(*cidr);
        }
      } else if (key == "dns") {
        for (auto item : commaList(value)) {
          if (auto server = parseCidr(item); server && item.find('/') == std::string_view::npos) {
            config.dnsServers.push_back(server->address);
          } else if (isDomain(item)) {
            config.dnsDomains.emplace_back(item);
          } else {
            return fail("Invalid DNS" + where);
          }
        }
      } else if (key == "mtu") {
        auto mtu = wholeNumber<int>(value, 576, 65535);
        if (!mtu) return fail("Invalid MTU" + where);
        config.mtu = *mtu;
      } else if (key == "table") {
        const std::string word = lower(value);
        if (word == "off") {
          config.routesOff = true;
        } else if (word != "auto" && word != "main") {
          auto table = wholeNumber<unsigned>(value, 1, 0xfffffffeu);
          if (!table) return fail("Invalid Table" + where);
          config.table = *table;
        }
      } else if (key == "saveconfig") {
        // wg-quick writes the running state back into its file; there is no file here.
      } else {
        return fail("Unknown WireGuard setting" + where);
      }
      continue;
    }
    Peer& peer = config.peers.back();
    if (key == "publickey") {
      if (!isKey(value)) return fail("A WireGuard public key is not a key" + where);
      peer.publicKey = std::string(value);
      keep("PublicKey");
    } else if (key == "presharedkey") {
      if (!isKey(value)) return fail("A WireGuard preshared key is not a key" + where);
      keep("PresharedKey");
    } else if (key == "allowedips") {
      for (auto item : commaList(value)) {
        auto cidr = parseCidr(item);
        if (!cidr) return fail("Invalid AllowedIPs" + where);
        peer.allowedIps.push_back(*cidr);
      }
      keep("AllowedIPs");
    } else if (key == "endpoint") {
      if (!isEndpoint(value)) return fail("Invalid Endpoint" + where);
      keep("Endpoint");
    } else if (key == "persistentkeepalive") {
      const bool off = lower(value) == "off";
      auto interval = off ? std::optional<unsigned>(0) : wholeNumber<unsigned>(value, 0, 65535);
      if (!interval) return fail("Invalid PersistentKeepalive" + where);
      peer.keepsAlive = *interval > 0;
      keep("PersistentKeepalive");
    } else {
      return fail("Unknown WireGuard setting" + where);
    }
  }
  if (!sawInterface || !sawPrivateKey) return fail("Invalid WireGuard configuration");
  if (config.peers.empty()) return fail("The WireGuard configuration names no peer");
  for (const auto& peer : config.peers) {
    if (peer.publicKey.empty()) return fail("A WireGuard peer has no public key");
  }
  result.config = std::move(config);
  return result;
}

}  // namespace selvane::netext::extension::wireguard
