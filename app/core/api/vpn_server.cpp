#include "app/core/api/vpn_server.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/core/models/untrusted_text.h"
#include "platform/json/json_read.h"

namespace selvane::app {
namespace {

namespace json = platform::json;
using Json = nlohmann::ordered_json;

// Officially assigned ISO 3166-1 alpha-2 codes, sorted.
constexpr std::array<std::string_view, 249> kAssignedCodes = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA", "BB", "BD",
    "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA",
    "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE",
    "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA",
    "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP",
    "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT",
    "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
    "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ",
    "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS",
    "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS", "ST",
    "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TR", "TT", "TV", "TW",
    "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA",
    "ZM", "ZW"};

constexpr std::string_view kGlobe = "\U0001F30D";

void appendUtf8(std::string& out, char32_t cp) {
  out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

std::string getCountryFlag(const std::string& upperCode) {
  std::string code = upperCode == "UK" ? "GB" : upperCode;
  // Caribbean Netherlands and Curaçao have no flag pair of their own here.
  if (code == "BQ" || code == "CW") return std::string(kGlobe);
  if (!std::binary_search(kAssignedCodes.begin(), kAssignedCodes.end(), std::string_view(code))) {
    return std::string(kGlobe);
  }
  std::string flag;
  for (char letter : code) appendUtf8(flag, 0x1F1E6 + static_cast<char32_t>(letter - 'A'));
  return flag;
}

std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "connected_devices" and friends: an integer, or a decimal text; 100.0 counts as absent.
std::optional<std::int64_t> parseToInt(const Json& row, std::string_view key) { return json::parseToInt(row, key); }

bool isTextEqual(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::optional<std::string> v2rayCredentialFromJson(const Json& row) {
  if (auto uuid = json::nonEmptyText(row, "v2ray_uuid")) return uuid;
  const Json* sub = json::member(row, "v2ray_sub_protocol");
  if (!sub) sub = json::member(row, "vpn_protocol_type");
  if (isTextEqual(sub, "trojan")) {
    if (auto password = json::nonEmptyText(row, "vpn_password")) return password;
  }
  return json::asText(row, "vpn_username");
}

std::optional<std::string> v2raySubProtocolFromJson(const Json& row) {
  if (auto sub = json::asText(row, "v2ray_sub_protocol")) return sub;
  const Json* type = json::member(row, "vpn_protocol_type");
  for (std::string_view kind : {"vless", "vmess", "trojan"}) {
    if (isTextEqual(type, kind)) return std::string(kind);
  }
  return std::nullopt;
}

Json adaptiveBackupsFromJson(const Json& row) {
  const Json* config = json::member(row, "protocol_config");
  const Json& source = (config && config->is_object()) ? *config : row;
  const Json* backups = json::member(source, "adaptive_backups");
  return (backups && backups->is_object()) ? *backups : Json::object();
}

Json adaptivePolicyFromJson(const Json& row) {
  const Json* policy = json::member(row, "adaptive_policy");
  return (policy && policy->is_object()) ? *policy : Json::object();
}

std::vector<RelayEndpoint> relayBackupsFromJson(const Json* value) {
  std::vector<RelayEndpoint> backups;
  if (!value || !value->is_array()) return backups;
  for (const auto& item : *value) {
    if (auto endpoint = RelayEndpoint::fromJson(item)) backups.push_back(std::move(*endpoint));
  }
  return backups;
}

bool relayDirectFallbackFromJson(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return json::isTrueOrOne(*value);
  return isTextEqual(value, "true") || isTextEqual(value, "1");
}

bool isRelayHost(const std::string& host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-' || c == '[' || c == ']';
  });
}

enum class RowForm { legacy, protocols };

VpnServer read(const Json& row, RowForm form) {
  json::expectObject(row);
  VpnServer s;

  // The load figures depend on these two.
  s.connectedDevices = parseToInt(row, "connected_devices").value_or(0);
  s.capacity = parseToInt(row, "capacity").value_or(100);

  s.id = json::asText(row, "id").value_or("null");
  const auto city = json::nonEmptyText(row, "city");
  const auto name = json::nonEmptyText(row, "name");
  if (form == RowForm::legacy) {
    s.name = city ? *city : name ? *name : "Unknown Node";
  } else {
    s.name = name ? *name : city ? *city : "Unknown Node";
  }
  s.name = cleanUntrustedText(s.name);
  s.ip = json::strictString(row, "ip").value_or("");
  s.country = cleanUntrustedText(city ? *city : json::nonEmptyText(row, "country").value_or(""));
  s.countryCode = asciiUpper(json::asText(row, "country_code").value_or(""));
  s.flag = getCountryFlag(s.countryCode);
  s.latency = 0;
  s.configUrl = json::strictString(row, form == RowForm::legacy ? "config_url" : "v2ray_share_url").value_or("");

  if (form == RowForm::legacy) {
    const Json* active = json::member(row, "is_active");
    const Json* enabled = json::member(row, "is_enabled");
    const bool activeOff = active && active->is_boolean() && !active->get<bool>();
    const bool enabledOff = enabled && ((enabled->is_boolean() && !enabled->get<bool>()) ||
                                        (enabled->is_number_integer() && json::parseToInt(*enabled) == 0));
    s.isActive = !(activeOff || enabledOff);
  } else {
    s.isActive = true;
  }

  s.protocol = json::strictString(row, "protocol").value_or("udp");
  s.tcpPort = json::asText(row, "tcp_port").value_or("1194");
  s.udpPort = json::asText(row, "udp_port").value_or("1194");
  s.port = parseToInt(row, "port").value_or(1194);
  s.vpnUsername = json::strictString(row, "vpn_username").value_or("");
  s.vpnPassword = json::strictString(row, "vpn_password").value_or("");
  s.useFile = json::isTrueOrOne(row, "use_file");
  s.order = parseToInt(row, "order").value_or(0);

  if (auto percentage = json::strictNumber(row, "load_percentage")) {
    s.loadPercentage = *percentage;
  } else {
    s.loadPercentage = s.capacity < 1 ? 0.0
                                      : static_cast<double>(s.connectedDevices) / static_cast<double>(s.capacity) * 100.0;
  }
  if (form == RowForm::legacy) {
    s.load = json::strictNumber(row, "load").value_or(s.loadPercentage / 100.0);
  } else {
    s.load = s.loadPercentage / 100.0;
  }
  s.isFull = json::strictBool(row, "is_full").value_or(s.connectedDevices >= s.capacity);

  s.vpnProtocolType = json::asText(row, "vpn_protocol_type").value_or("openvpn");
  s.protocols = json::strictStringList(row, "protocols");
  if (form == RowForm::protocols && !s.protocols) {
    s.protocols = json::strictStringList(row, "supported_protocols");
    if (!s.protocols) {
      if (auto config = json::strictObject(row, "protocol_config")) {
        std::vector<std::string> list{s.vpnProtocolType};
        for (const auto& [key, value] : config->items()) list.push_back(key);
        s.protocols = std::move(list);
      }
    }
  }

  s.provider = json::asText(row, "provider").value_or("manual");
  s.providerServerId = json::asText(row, "provider_server_id");
  if (const Json* payload = json::member(row, "provider_payload"); payload && payload->is_object()) {
    s.providerPayload = *payload;
  }
  s.flagUrl = json::asText(row, "flag_url");
  s.isImported = json::isTrueOrOne(row, "is_imported");

  s.v2raySubProtocol = v2raySubProtocolFromJson(row);
  s.v2rayUuid = v2rayCredentialFromJson(row);
  s.v2rayNetwork = json::asText(row, "v2ray_network");
  s.v2raySecurity = json::asText(row, "v2ray_security");
  s.v2rayPath = json::asText(row, "v2ray_path");
  s.v2rayHost = json::asText(row, "v2ray_host");
  s.v2rayPublicKey = json::asText(row, "v2ray_public_key");
  s.v2rayShortId = json::asText(row, "v2ray_short_id");
  s.v2rayPort = parseToInt(row, "v2ray_port");
  s.adaptiveBackups = adaptiveBackupsFromJson(row);
  s.adaptivePolicy = adaptivePolicyFromJson(row);
  s.ocServerUrl = json::asText(row, "oc_server_url");
  s.ocAuthGroup = json::asText(row, "oc_auth_group");
  s.ocServercert = json::asText(row, "oc_servercert");
  s.ocUsername = json::asText(row, "oc_username");
  s.ocPassword = json::asText(row, "oc_password");

  const Json* relay = json::member(row, "relay");
  if (relay) s.relay = RelayEndpoint::fromJson(*relay);
  s.relayBackups = relayBackupsFromJson(json::member(row, "relay_backups"));
  s.relayDirectFallback = relayDirectFallbackFromJson(json::member(row, "relay_direct_fallback"));
  return s;
}

template <class T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::optional<RelayEndpoint> RelayEndpoint::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string host = json::asText(value, "host").value_or("");
  std::optional<std::int64_t> port;
  if (const Json* raw = json::member(value, "port")) {
    port = raw->is_number_integer() ? json::parseToInt(*raw) : json::parseToInt(Json(json::textForm(*raw)));
  }
  if (!isRelayHost(host) || !port || *port <= 0 || *port >= 65536) return std::nullopt;
  return RelayEndpoint{host, static_cast<int>(*port)};
}

Json RelayEndpoint::toJson() const {
  Json out = Json::object();
  out["host"] = host;
  out["port"] = port;
  return out;
}

VpnServer VpnServer::fromJson(const Json& row) { return read(row, RowForm::legacy); }

VpnServer VpnServer::fromJsonWithProtocols(const Json& row) { return read(row, RowForm::protocols); }

VpnServer VpnServer::withRelayRoute(const Json& material) const {
  VpnServer s = *this;
  const Json* relay = json::member(material, "relay");
  s.relay = relay ? RelayEndpoint::fromJson(*relay) : std::nullopt;
  s.relayBackups = relayBackupsFromJson(json::member(material, "relay_backups"));
  s.relayDirectFallback = relayDirectFallbackFromJson(json::member(material, "relay_direct_fallback"));
  return s;
}

VpnServer VpnServer::withConnectionMaterial(const Json& material) const {
  const Json& m = json::expectObject(material);
  VpnServer s = *this;
  // Each member the answer holds, read by the reader's own rule (a null
  // member reads as an absent one).
  auto take = [&m](const char* key, auto& field, auto read) {
    if (m.contains(key)) field = read(m, key);
  };
  const auto text = [](const Json& row, std::string_view key) { return json::asText(row, key); };
  take("ip", s.ip, [](const Json& row, std::string_view key) { return json::strictString(row, key).value_or(""); });
  take("port", s.port, [](const Json& row, std::string_view key) { return parseToInt(row, key).value_or(1194); });
  take("protocol", s.protocol,
       [](const Json& row, std::string_view key) { return json::strictString(row, key).value_or("udp"); });
  for (auto [key, field] : {std::pair{"tcp_port", &s.tcpPort}, std::pair{"udp_port", &s.udpPort}}) {
    take(key, *field, [](const Json& row, std::string_view k) { return json::asText(row, k).value_or("1194"); });
  }
  take("config_url", s.configUrl,
       [](const Json& row, std::string_view key) { return json::strictString(row, key).value_or(""); });
  take("use_file", s.useFile, [](const Json& row, std::string_view key) { return json::isTrueOrOne(row, key); });
  take("vpn_protocol_type", s.vpnProtocolType,
       [](const Json& row, std::string_view key) { return json::asText(row, key).value_or("openvpn"); });
  for (auto [key, field] : {std::pair{"v2ray_network", &s.v2rayNetwork}, std::pair{"v2ray_security", &s.v2raySecurity},
                            std::pair{"v2ray_path", &s.v2rayPath}, std::pair{"v2ray_host", &s.v2rayHost},
                            std::pair{"v2ray_public_key", &s.v2rayPublicKey},
                            std::pair{"v2ray_short_id", &s.v2rayShortId}, std::pair{"oc_server_url", &s.ocServerUrl},
                            std::pair{"oc_auth_group", &s.ocAuthGroup}, std::pair{"oc_servercert", &s.ocServercert},
                            std::pair{"oc_username", &s.ocUsername}, std::pair{"oc_password", &s.ocPassword}}) {
    take(key, *field, text);
  }
  take("v2ray_port", s.v2rayPort, [](const Json& row, std::string_view key) { return parseToInt(row, key); });
  if (const Json* config = json::member(m, "protocol_config"); (config && config->is_object()) ||
                                                               m.contains("adaptive_backups")) {
    s.adaptiveBackups = adaptiveBackupsFromJson(m);
  }
  if (m.contains("adaptive_policy")) s.adaptivePolicy = adaptivePolicyFromJson(m);
  if (m.contains("relay")) {
    const Json* relay = json::member(m, "relay");
    s.relay = relay ? RelayEndpoint::fromJson(*relay) : std::nullopt;
  }
  if (m.contains("relay_backups")) s.relayBackups = relayBackupsFromJson(json::member(m, "relay_backups"));
  if (m.contains("relay_direct_fallback")) {
    s.relayDirectFallback = relayDirectFallbackFromJson(json::member(m, "relay_direct_fallback"));
  }

  // The credentials: a REALITY record holds none of its own.
  const bool reality = v2raySecurity == "reality";
  const auto ownText = [reality](const std::string& value) { return reality ? std::string() : value; };
  s.vpnUsername = m.contains("vpn_username") ? json::strictString(m, "vpn_username").value_or("") : ownText(vpnUsername);
  s.vpnPassword = m.contains("vpn_password") ? json::strictString(m, "vpn_password").value_or("") : ownText(vpnPassword);
  // The sub-protocol and the V2Ray credential follow from several members at
  // once: the answer's where it has them, else the record's.
  Json credentials = Json::object();
  credentials["v2ray_sub_protocol"] = orNull(v2raySubProtocol);
  credentials["vpn_protocol_type"] = vpnProtocolType;
  credentials["v2ray_uuid"] = reality ? Json(nullptr) : orNull(v2rayUuid);
  credentials["vpn_username"] = ownText(vpnUsername);
  credentials["vpn_password"] = ownText(vpnPassword);
  for (const char* key : {"v2ray_sub_protocol", "vpn_protocol_type", "v2ray_uuid", "vpn_username", "vpn_password"}) {
    if (m.contains(key)) credentials[key] = m[key];
  }
  s.v2raySubProtocol = v2raySubProtocolFromJson(credentials);
  s.v2rayUuid = v2rayCredentialFromJson(credentials);
  return s;
}

bool VpnServer::isV2Ray() const {
  return vpnProtocolType == "v2ray" || vpnProtocolType == "vless" || vpnProtocolType == "vmess" ||
         vpnProtocolType == "trojan";
}

bool VpnServer::isOneConnect() const { return provider == "oneconnect" || vpnProtocolType == "oneconnect"; }

Json VpnServer::toJson() const {
  // REALITY credentials come back from the backend with every refresh; a
  // stored copy of the record never carries them.
  const bool reality = v2raySecurity == "reality";

  Json relays = Json::array();
  for (const auto& backup : relayBackups) relays.push_back(backup.toJson());

  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  // Written as null: a reader takes "city" before "name" and "country", so a
  // copy of the name here would replace the country when read back.
  out["city"] = nullptr;
  out["ip"] = ip;
  out["country"] = country;
  out["country_code"] = countryCode;
  out["flag"] = flag;
  out["latency"] = latency;
  out["config_url"] = configUrl;
  out["is_active"] = isActive;
  out["load"] = load;
  out["capacity"] = capacity;
  out["load_percentage"] = loadPercentage;
  out["is_full"] = isFull;
  out["protocol"] = protocol;
  out["tcp_port"] = tcpPort;
  out["udp_port"] = udpPort;
  out["port"] = port;
  out["vpn_username"] = reality ? std::string() : vpnUsername;
  out["vpn_password"] = reality ? std::string() : vpnPassword;
  out["use_file"] = useFile;
  out["connected_devices"] = connectedDevices;
  out["order"] = order;
  out["protocols"] = orNull(protocols);
  out["vpn_protocol_type"] = vpnProtocolType;
  out["v2ray_sub_protocol"] = orNull(v2raySubProtocol);
  out["v2ray_uuid"] = reality ? Json(nullptr) : orNull(v2rayUuid);
  out["v2ray_port"] = orNull(v2rayPort);
  out["v2ray_network"] = orNull(v2rayNetwork);
  out["v2ray_security"] = orNull(v2raySecurity);
  out["v2ray_path"] = orNull(v2rayPath);
  out["v2ray_host"] = orNull(v2rayHost);
  out["v2ray_public_key"] = orNull(v2rayPublicKey);
  out["v2ray_short_id"] = orNull(v2rayShortId);
  out["relay"] = relay ? relay->toJson() : Json(nullptr);
  out["relay_backups"] = std::move(relays);
  out["relay_direct_fallback"] = relayDirectFallback;
  out["provider"] = provider;
  out["provider_server_id"] = orNull(providerServerId);
  out["provider_payload"] = orNull(providerPayload);
  out["flag_url"] = orNull(flagUrl);
  out["is_imported"] = isImported;
  out["adaptive_backups"] = adaptiveBackups;
  out["adaptive_policy"] = adaptivePolicy;
  out["oc_server_url"] = orNull(ocServerUrl);
  out["oc_auth_group"] = orNull(ocAuthGroup);
  out["oc_servercert"] = orNull(ocServercert);
  out["oc_username"] = orNull(ocUsername);
  out["oc_password"] = orNull(ocPassword);
  return out;
}

}  // namespace selvane::app
