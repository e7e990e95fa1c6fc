#include "app/core/services/vless_config.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/core/services/format_exception.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// At least two dot-ended labels of 1..63 letters, digits and inner hyphens,
// then a last label of 2..63 letters; letter case does not count. Checked by
// hand over the whole text, so a trailing line end cannot slip through.
bool isHostName(std::string_view name) {
  if (name.size() > 253) return false;
  const auto lastDot = name.rfind('.');
  if (lastDot == std::string_view::npos) return false;
  const std::string_view top = name.substr(lastDot + 1);
  if (top.size() < 2 || top.size() > 63) return false;
  for (char c : top) {
    if (!isAsciiLetter(c)) return false;
  }
  std::string_view rest = name.substr(0, lastDot + 1);  // labels, each ending in '.'
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!isAsciiLetter(c) && !isDigit(c) && c != '-') return false;
    }
    if (label.front() == '-' || label.back() == '-') return false;
    rest.remove_prefix(dot + 1);
  }
  return true;
}

bool isRealityPublicKey(std::string_view key) {
  if (key.size() != 43) return false;
  for (char c : key) {
    if (!isAsciiLetter(c) && !isDigit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool isShortId(std::string_view id) {
  if (id.size() % 2 != 0 || id.size() > 16) return false;
  for (char c : id) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::string VlessConfig::build(const std::string& address, const std::string& network, std::int64_t port,
                               const std::optional<std::string>& publicKey, const std::string& security,
                               const std::optional<std::string>& serverName, const std::optional<std::string>& shortId,
                               const std::string& userId) {
  if (address.empty() || port < 1 || port > 65535 || userId.empty()) {
    throw FormatException("Incomplete VLESS endpoint.");
  }
  if (security != "none" && security != "tls" && security != "reality") {
    throw FormatException("Unsupported VLESS security mode.");
  }
  const bool reality = security == "reality";
  if (reality) {
    if (network != "tcp" || !isHostName(serverName.value_or("")) || !isRealityPublicKey(publicKey.value_or("")) ||
        !isShortId(shortId.value_or(""))) {
      throw FormatException("Incomplete or invalid Reality endpoint.");
    }
  }

  Json user = Json::object();
  user["id"] = userId;
  user["encryption"] = "none";
  user["flow"] = reality ? "xtls-rprx-vision" : "";

  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["users"] = Json::array({user});

  Json stream = Json::object();
  stream["network"] = network;
  stream["security"] = security;
  if (reality) {
    Json settings = Json::object();
    settings["serverName"] = serverName.value_or("");
    settings["publicKey"] = publicKey.value_or("");
    settings["shortId"] = shortId.value_or("");
    settings["fingerprint"] = "chrome";
    stream["realitySettings"] = std::move(settings);
  } else if (security == "tls") {
    Json settings = Json::object();
    settings["serverName"] = serverName.value_or(address);
    settings["allowInsecure"] = false;
    stream["tlsSettings"] = std::move(settings);
  }

  Json outbound = Json::object();
  outbound["protocol"] = "vless";
  outbound["settings"] = Json{{"vnext", Json::array({server})}};
  outbound["streamSettings"] = std::move(stream);

  Json inbound = Json::object();
  inbound["listen"] = "127.0.0.1";
  inbound["port"] = 10808;
  inbound["protocol"] = "socks";
  inbound["settings"] = Json::object();
  inbound["settings"]["auth"] = "noauth";
  inbound["settings"]["udp"] = true;

  Json document = Json::object();
  document["log"] = Json{{"loglevel", "warning"}};
  document["inbounds"] = Json::array({inbound});
  document["outbounds"] = Json::array({outbound});
  return document.dump();
}

}  // namespace selvane::app
