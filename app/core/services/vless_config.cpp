/*
 * Validates a VLESS endpoint and writes its client document, and supplies the JSON pieces that the
 * other V2Ray builders share. VlessConfig::build runs its checks before it assembles anything, so
 * bad input ends in a FormatException and never in a partial document. The user goes into a vnext
 * server, the server into an outbound, and document joins that with the SOCKS inbound as text.
 */
#include "app/core/services/vless_config.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/core/services/format_exception.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;

// Plain range tests keep the checks to ASCII whatever the locale, which std::isalpha would not.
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
  // A name without a dot, such as "localhost", is refused.
  if (lastDot == std::string_view::npos) return false;
  const std::string_view top = name.substr(lastDot + 1);
  if (top.size() < 2 || top.size() > 63) return false;
  // Letters only in the last label, so a dotted IPv4 address fails here.
  for (char c : top) {
    if (!isAsciiLetter(c)) return false;
  }
  // "vpn.example.com" splits into the top "com" and the rest "vpn.example."; "example.com" passes
  // too, with one label before the top. Because rest ends in a dot, the find below succeeds on
  // each round and dot + 1 stays within range.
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

// 43 characters is what 32 bytes take in unpadded Base64: 256 bits at 6 bits each, rounded up.
// Only length and alphabet are tested; the key is not decoded.
bool isRealityPublicKey(std::string_view key) {
  if (key.size() != 43) return false;
  for (char c : key) {
    if (!isAsciiLetter(c) && !isDigit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// An empty id passes, as its length 0 is even, so a node without a short id is accepted. "ab12"
// passes, "abc" does not.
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
  // Checked ahead of the mode, so an endpoint wrong in both ways reports the incomplete endpoint.
  if (address.empty() || port < 1 || port > 65535 || userId.empty()) {
    throw FormatException("Incomplete VLESS endpoint.");
  }
  if (security != "none" && security != "tls" && security != "reality") {
    throw FormatException("Unsupported VLESS security mode.");
  }
  const bool reality = security == "reality";
  if (reality) {
    // Missing values are tested as empty text: that fails the host name and key tests but passes
    // the short id test. The limit to "tcp" applies to REALITY alone.
    if (network != "tcp" || !isHostName(serverName.value_or("")) || !isRealityPublicKey(publicKey.value_or("")) ||
        !isShortId(shortId.value_or(""))) {
      throw FormatException("Incomplete or invalid Reality endpoint.");
    }
  }

  Json user = Json::object();
  user["id"] = userId;
  user["encryption"] = "none";
  // The key is written in every mode, with an empty value outside REALITY.
  user["flow"] = reality ? "xtls-rprx-vision" : "";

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
    // Mode "none" gets neither settings block.
    stream["tlsSettings"] = v2ray_document::tlsSettings(serverName, address);
  }

  Json outbound = Json::object();
  outbound["protocol"] = "vless";
  outbound["settings"] = Json{{"vnext", Json::array({v2ray_document::vnextServer(address, port, std::move(user))})}};
  outbound["streamSettings"] = std::move(stream);
  return v2ray_document::document(std::move(outbound), v2ray_document::socksInbound(true));
}

namespace v2ray_document {

Json socksInbound(bool udp) {
  Json inbound = Json::object();
  inbound["listen"] = "127.0.0.1";
  inbound["port"] = 10808;
  inbound["protocol"] = "socks";
  inbound["settings"] = Json{{"auth", "noauth"}};
  // Without UDP the key is left out, not written as false.
  if (udp) inbound["settings"]["udp"] = true;
  return inbound;
}

std::string document(Json outbound, Json inbound) {
  Json doc = Json::object();
  doc["log"] = Json{{"loglevel", "warning"}};
  doc["inbounds"] = Json::array({std::move(inbound)});
  doc["outbounds"] = Json::array({std::move(outbound)});
  // dump gives compact text on one line and throws if a string in the document is not valid UTF-8.
  return doc.dump();
}

Json vnextServer(const std::string& address, std::int64_t port, Json user) {
  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["users"] = Json::array({std::move(user)});
  return server;
}

Json tlsSettings(const std::optional<std::string>& serverName, const std::string& address) {
  Json tls = Json::object();
  // The address stands in only when no server name was given at all.
  tls["serverName"] = serverName.value_or(address);
  tls["allowInsecure"] = false;
  return tls;
}

}  // namespace v2ray_document

}  // namespace selvane::app
