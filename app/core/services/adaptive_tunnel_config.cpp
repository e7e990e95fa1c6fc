/*
 * Turns a VLESS document, a server address, backup endpoints and a policy into the JSON texts a
 * tunnel engine is configured with. nativeProfile calls outbounds, which rebuilds the primary
 * through realityOutbound and gets a backup by running UdpBackupConfig::build on that one entry;
 * each resulting outbound is then wrapped in a probe document and a tunnelConfig document. A bad
 * primary fails the whole call with FormatException, while a bad backup is only left out. The DNS
 * resolver is the one piece of shared state, so setDnsResolver has to run before the profile that
 * should carry it is built.
 */
#include "app/core/services/adaptive_tunnel_config.h"

#include <array>

#include "app/core/services/format_exception.h"
#include "platform/json/json_read.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;
namespace json = platform::json;

// Indexed by the enum value in name(), so the order must match TunnelProtocol.
constexpr std::array<std::string_view, 3> kNames = {"reality", "hysteria2", "tuic"};
constexpr const char* kInvalidPrimary = "Invalid adaptive primary endpoint.";

struct Backup {
  TunnelProtocol protocol;
  const char* name;
  int localPort;
};
// The order here sets the order of the backup routes and which one becomes the default in build.
// The local ports must differ because both inbounds can listen in one document.
constexpr std::array<Backup, 2> kBackups = {{{TunnelProtocol::hysteria2, "hysteria2", 10809},
                                             {TunnelProtocol::tuic, "tuic", 10810}}};

AdaptiveTunnelConfig::DnsResolver& resolverSetting() {
  // Cloudflare's public resolver, reached by address so that no lookup
  // happens outside the tunnel.
  static AdaptiveTunnelConfig::DnsResolver resolver{"1.1.1.1", "cloudflare-dns.com"};
  return resolver;
}

// A policy flag is off only when it is exactly false.
bool flagOn(const Json& policy, std::string_view key) {
  // A missing key, a null, 0 or the text "false" all leave the flag on.
  const Json* value = json::member(policy, key);
  return !(value && value->is_boolean() && !value->get<bool>());
}

// Refuses an empty list and a list of two or more, so no entry is ever picked silently. The result
// points into the list and lives only as long as it does.
const Json& only(const Json& list) {
  if (!list.is_array() || list.size() != 1) throw FormatException(kInvalidPrimary);
  return list.front();
}

const Json& field(const Json& object, std::string_view key) {
  const Json* value = json::member(object, key);
  if (!value) throw FormatException(kInvalidPrimary);
  return *value;
}

bool isText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Translates one document layout into another. The references taken below point into the local
// document, so it has to stay alive and unchanged until their values are copied into the result.
Json realityOutbound(const std::string& vlessDocument, const std::string& address) {
  Json document;
  try {
    document = json::decode(vlessDocument);
  } catch (const json::JsonFormatError&) {
    // Broken JSON gets the same exception and text as a wrong structure, so callers handle a
    // single failure.
    throw FormatException(kInvalidPrimary);
  }
  if (!document.is_object()) throw FormatException(kInvalidPrimary);
  const Json& outbound = only(field(document, "outbounds"));
  if (!outbound.is_object()) throw FormatException(kInvalidPrimary);
  const Json& server = only(field(field(outbound, "settings"), "vnext"));
  const Json& user = only(field(server, "users"));
  const Json& stream = field(outbound, "streamSettings");
  // The output below has a fixed type and a fixed TLS layout and names no transport, so an input
  // of another kind would turn into a wrong outbound instead of an error.
  if (!isText(field(outbound, "protocol"), "vless") || !isText(field(stream, "security"), "reality") ||
      !isText(field(stream, "network"), "tcp") || !isText(field(user, "flow"), "xtls-rprx-vision")) {
    throw FormatException(kInvalidPrimary);
  }
  const Json& reality = field(stream, "realitySettings");

  Json utls = Json::object();
  utls["enabled"] = true;
  utls["fingerprint"] = "chrome";
  Json realityTls = Json::object();
  realityTls["enabled"] = true;
  realityTls["public_key"] = field(reality, "publicKey");
  // The const operator[] needs an existing key, hence the lookup first. A short id is optional;
  // without it the key is still written, with an empty text.
  realityTls["short_id"] = json::member(reality, "shortId") ? reality["shortId"] : Json("");
  Json tls = Json::object();
  tls["enabled"] = true;
  tls["server_name"] = field(reality, "serverName");
  tls["utls"] = std::move(utls);
  tls["reality"] = std::move(realityTls);

  Json out = Json::object();
  out["tag"] = "reality";
  out["type"] = "vless";
  // The host comes from the caller, not from the document's server entry, while the port and the
  // user do come from there.
  out["server"] = address;
  out["server_port"] = field(server, "port");
  out["uuid"] = field(user, "id");
  out["flow"] = field(user, "flow");
  out["tls"] = std::move(tls);
  return out;
}

// Takes a pointer so that a lookup result can be passed straight in; a missing member counts as
// empty.
bool isNonEmptyText(const Json* value) { return value && value->is_string() && !value->get_ref<const std::string&>().empty(); }

}  // namespace

std::string_view name(TunnelProtocol protocol) { return kNames[static_cast<std::size_t>(protocol)]; }

std::string toString(TunnelProtocol protocol) { return "TunnelProtocol." + std::string(name(protocol)); }

const AdaptiveTunnelConfig::DnsResolver& AdaptiveTunnelConfig::dnsResolver() { return resolverSetting(); }

void AdaptiveTunnelConfig::setDnsResolver(DnsResolver resolver) { resolverSetting() = std::move(resolver); }

// The first bad entry fails the whole call, even when the other one is fine. Callers that want to
// keep the good one must pass the entries separately, as outbounds does.
std::string UdpBackupConfig::build(const std::string& address, const Json& backups) {
  Json inbounds = Json::array();
  Json outbounds = Json::array();
  Json rules = Json::array();
  for (const Backup& backup : kBackups) {
    const Json* entry = json::member(backups, backup.name);
    if (!entry || !entry->is_object()) continue;
    const std::string invalid = std::string("Invalid ") + backup.name + " backup endpoint.";
    const Json* rawPort = json::member(*entry, "port");
    // The port is parsed from its text form, and a missing one goes the same way as the text
    // "null". The range check below then covers the parsed value: 65535 passes, 0 and 65536 fail.
    const auto port = json::parseToInt(Json(rawPort ? json::textForm(*rawPort) : std::string("null")));
    const Json* serverName = json::member(*entry, "server_name");
    const Json* password = json::member(*entry, "password");
    if (!port || !isNonEmptyText(serverName) || !isNonEmptyText(password) || *port < 1 || *port > 65535) {
      throw FormatException(invalid);
    }
    const bool tuic = backup.protocol == TunnelProtocol::tuic;
    const Json* uuid = json::member(*entry, "uuid");
    // Only TUIC needs the uuid. This check is also what makes the dereference of the pointer
    // further down valid.
    if (tuic && !isNonEmptyText(uuid)) throw FormatException("Missing TUIC UUID.");

    // This tag ties the inbound to its route rule, so that traffic entering on 10809 leaves
    // through hysteria2 and traffic on 10810 through tuic.
    const std::string inboundTag = std::string(backup.name) + "-in";
    Json inbound = Json::object();
    inbound["type"] = "mixed";
    inbound["tag"] = inboundTag;
    // Loopback only, so other devices on the network cannot use the proxy port.
    inbound["listen"] = "127.0.0.1";
    inbound["listen_port"] = backup.localPort;
    inbounds.push_back(std::move(inbound));

    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = *serverName;
    tls["insecure"] = false;
    tls["alpn"] = Json::array({"h3"});

    Json outbound = Json::object();
    outbound["type"] = backup.name;
    outbound["tag"] = backup.name;
    outbound["server"] = address;
    outbound["server_port"] = *port;
    outbound["password"] = *password;
    if (tuic) {
      outbound["uuid"] = *uuid;
      outbound["congestion_control"] = "cubic";
      outbound["zero_rtt_handshake"] = false;
      outbound["udp_relay_mode"] = "native";
    }
    outbound["tls"] = std::move(tls);
    outbounds.push_back(std::move(outbound));

    Json rule = Json::object();
    rule["inbound"] = Json::array({inboundTag});
    rule["action"] = "route";
    rule["outbound"] = backup.name;
    rules.push_back(std::move(rule));
  }
  // Must come before front() below, which is undefined on an empty array.
  if (outbounds.empty()) throw FormatException("No UDP backup endpoints.");

  Json route = Json::object();
  route["rules"] = std::move(rules);
  // The default is hysteria2 when both were built, otherwise the one that exists. Read it before
  // outbounds is moved into the document.
  route["final"] = outbounds.front()["tag"];

  Json document = Json::object();
  document["log"] = Json{{"level", "warn"}};
  document["inbounds"] = std::move(inbounds);
  document["outbounds"] = std::move(outbounds);
  document["route"] = std::move(route);
  return document.dump();
}

AdaptiveTunnelConfig::Outbounds AdaptiveTunnelConfig::outbounds(const std::string& vlessDocument,
                                                                 const std::string& address, const Json& backups,
                                                                 const Json& policy) {
  Outbounds result;
  // Outside the try block on purpose: a failing primary has to reach the caller.
  result.emplace_back(TunnelProtocol::reality, realityOutbound(vlessDocument, address));
  if (!flagOn(policy, "auto_failover")) return result;
  for (const Backup& backup : kBackups) {
    // Looks up "allow_hysteria2" and "allow_tuic"; a policy without these keys allows both.
    if (!flagOn(policy, std::string("allow_") + backup.name)) continue;
    const Json* entry = json::member(backups, backup.name);
    if (!entry || !entry->is_object()) continue;
    // One entry per call, so that an invalid TUIC entry cannot take a valid Hysteria2 route down
    // with it.
    Json single = Json::object();
    single[backup.name] = *entry;
    try {
      // Only the outbound is kept; the local inbound and its rule are dropped, since the tunnel
      // document brings its own.
      const Json document = Json::parse(UdpBackupConfig::build(address, single));
      result.emplace_back(backup.protocol, document["outbounds"].front());
    } catch (const FormatException&) {
      // An invalid backup only drops that route; the primary always stays.
    }
  }
  return result;
}

std::string AdaptiveTunnelConfig::tunnelConfig(const Json& outbound) {
  // The DNS detour and the default route both refer to the outbound by this tag. An outbound
  // without one gives null in both places.
  const Json tag = outbound.is_object() && outbound.contains("tag") ? outbound["tag"] : Json(nullptr);
  const DnsResolver& resolver = dnsResolver();

  Json server = Json::object();
  server["type"] = "https";
  server["tag"] = "vpn-dns";
  server["server"] = resolver.address;
  // The server is given as an address, so the name for the TLS handshake has to be supplied
  // separately.
  server["tls"] = Json{{"server_name", resolver.serverName}};
  server["detour"] = tag;
  Json dns = Json::object();
  dns["servers"] = Json::array({server});
  dns["final"] = "vpn-dns";

  Json tun = Json::object();
  tun["type"] = "tun";
  tun["tag"] = "vpn";
  tun["address"] = Json::array({"172.19.32.1/30", "fd58:2c4d:8241::1/126"});
  tun["mtu"] = 1400;
  tun["auto_route"] = true;
  tun["stack"] = "mixed";

  Json rule = Json::object();
  // DNS traffic to port 53 is handed to the dns section above; whatever does not match this rule
  // follows the default route.
  rule["action"] = "hijack-dns";
  rule["port"] = 53;
  Json route = Json::object();
  route["rules"] = Json::array({rule});
  route["final"] = tag;

  Json document = Json::object();
  document["log"] = Json{{"disabled", true}};
  document["dns"] = std::move(dns);
  document["inbounds"] = Json::array({tun});
  document["outbounds"] = Json::array({outbound});
  document["route"] = std::move(route);
  return document.dump();
}

std::string AdaptiveTunnelConfig::nativeProfile(const std::string& vlessDocument, const std::string& address,
                                                const Json& backups, const Json& policy) {
  Json profile = Json::object();
  for (const auto& [protocol, outbound] : outbounds(vlessDocument, address, backups, policy)) {
    Json probe = Json::object();
    probe["log"] = Json{{"disabled", true}};
    probe["outbounds"] = Json::array({outbound});
    // Works because the outbound's tag equals the protocol name; changing one without the other
    // leaves the probe pointing at no outbound.
    probe["route"] = Json{{"final", std::string(name(protocol))}};

    Json route = Json::object();
    // Both documents are stored as text inside the profile, so a reader has to parse them a second
    // time.
    route["probe"] = probe.dump();
    route["tunnel"] = tunnelConfig(outbound);
    profile[std::string(name(protocol))] = std::move(route);
  }
  Json flags = Json::object();
  // Written as plain booleans with the default already applied, so an absent flag arrives as true.
  // The "_policy" key sits beside the route names, and a reader looping over routes must skip it.
  flags["auto_failover"] = flagOn(policy, "auto_failover");
  flags["auto_return"] = flagOn(policy, "auto_return");
  profile["_policy"] = std::move(flags);
  return profile.dump();
}

}  // namespace selvane::app
