#include "app/core/api/vpn_server.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// The members a reader takes from a row, each found in one pass over the row.
enum Slot : std::uint8_t {
  kId, kCity, kName, kIp, kCountry, kCountryCode, kConfigUrl, kV2rayShareUrl, kIsActive, kIsEnabled,
  kProtocol, kTcpPort, kUdpPort, kPort, kVpnUsername, kVpnPassword, kUseFile, kOrder, kConnectedDevices, kCapacity,
  kLoadPercentage, kLoad, kIsFull, kVpnProtocolType, kProtocols, kSupportedProtocols, kProtocolConfig, kProvider,
  kProviderServerId, kProviderPayload, kFlagUrl, kIsImported, kV2raySubProtocol, kV2rayUuid, kV2rayNetwork,
  kV2raySecurity, kV2rayPath, kV2rayHost, kV2rayPublicKey, kV2rayShortId, kV2rayPort, kAdaptiveBackups,
  kAdaptivePolicy, kOcServerUrl, kOcAuthGroup, kOcServercert, kOcUsername, kOcPassword, kRelay, kRelayBackups,
  kRelayDirectFallback, kSlotCount
};

// Indexed by Slot.
constexpr std::array<std::string_view, kSlotCount> kSlotKeys = {
    "id", "city", "name", "ip", "country", "country_code", "config_url", "v2ray_share_url", "is_active", "is_enabled",
    "protocol", "tcp_port", "udp_port", "port", "vpn_username", "vpn_password", "use_file", "order",
    "connected_devices", "capacity", "load_percentage", "load", "is_full", "vpn_protocol_type", "protocols",
    "supported_protocols", "protocol_config", "provider", "provider_server_id", "provider_payload", "flag_url",
    "is_imported", "v2ray_sub_protocol", "v2ray_uuid", "v2ray_network", "v2ray_security", "v2ray_path", "v2ray_host",
    "v2ray_public_key", "v2ray_short_id", "v2ray_port", "adaptive_backups", "adaptive_policy", "oc_server_url",
    "oc_auth_group", "oc_servercert", "oc_username", "oc_password", "relay", "relay_backups",
    "relay_direct_fallback"};

constexpr std::size_t kLongestKey = 24;

// The slots whose keys have each length: a key is compared only with the few
// of its own length.
struct SlotsByLength {
  std::array<std::array<std::uint8_t, 8>, kLongestKey + 1> table{};
  std::array<std::uint8_t, kLongestKey + 1> count{};

  constexpr SlotsByLength() {
    for (std::uint8_t slot = 0; slot < kSlotCount; ++slot) {
      const std::size_t length = kSlotKeys[slot].size();
      table[length][count[length]++] = slot;
    }
  }
};
constexpr SlotsByLength kSlotsByLength;

int slotOf(const std::string& key) {
  const std::size_t length = key.size();
  if (length > kLongestKey) return -1;
  const auto& candidates = kSlotsByLength.table[length];
  for (std::uint8_t i = 0; i < kSlotsByLength.count[length]; ++i) {
    const std::uint8_t slot = candidates[i];
    if (std::memcmp(kSlotKeys[slot].data(), key.data(), length) == 0) return slot;
  }
  return -1;
}

// A row's members by slot; a missing or null member is nullptr, as
// json::member gives it.
class RowMembers {
 public:
  explicit RowMembers(const Json& row) {
    for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
      if (value.is_null()) continue;
      if (const int slot = slotOf(key); slot >= 0) at_[static_cast<std::size_t>(slot)] = &value;
    }
  }
  const Json* operator[](Slot slot) const { return at_[slot]; }

 private:
  std::array<const Json*, kSlotCount> at_{};
};

// The json:: reads on a member already found (nullptr when absent), with the
// same results and type errors.
[[noreturn]] void typeFailure(const Json& actual, std::string_view expected) {
  throw json::JsonTypeError(json::typeName(actual), std::string(expected));
}

std::string optionalType(std::string_view type) { return std::string(type) + "?"; }

std::optional<std::string> asText(const Json* v) {
  if (!v) return std::nullopt;
  return json::textForm(*v);
}

std::optional<std::string> nonEmptyText(const Json* v) {
  auto text = asText(v);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> strictString(const Json* v) {
  if (!v) return std::nullopt;
  if (!v->is_string()) typeFailure(*v, optionalType(json::kStringType));
  return v->get_ref<const std::string&>();
}

std::optional<bool> strictBool(const Json* v) {
  if (!v) return std::nullopt;
  if (!v->is_boolean()) typeFailure(*v, optionalType(json::kBoolType));
  return v->get<bool>();
}

std::optional<double> strictNumber(const Json* v) {
  if (!v) return std::nullopt;
  if (!v->is_number()) typeFailure(*v, optionalType(json::kNumType));
  return v->get<double>();
}

std::optional<std::vector<std::string>> strictStringList(const Json* v) {
  if (!v) return std::nullopt;
  if (!v->is_array()) typeFailure(*v, optionalType(json::kListType));
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) typeFailure(item, json::kStringType);
    items.push_back(item.get_ref<const std::string&>());
  }
  return items;
}

const Json* strictObject(const Json* v) {
  if (v && !v->is_object()) typeFailure(*v, optionalType(json::kMapType));
  return v;
}

std::optional<std::int64_t> parseToInt(const Json* v) { return v ? json::parseToInt(*v) : std::nullopt; }

bool isTrueOrOne(const Json* v) { return v && json::isTrueOrOne(*v); }

VpnServer read(const Json& row, RowForm form) {
  json::expectObject(row);
  const RowMembers m(row);
  VpnServer s;

  // The load figures depend on these two.
  s.connectedDevices = parseToInt(m[kConnectedDevices]).value_or(0);
  s.capacity = parseToInt(m[kCapacity]).value_or(100);

  s.id = asText(m[kId]).value_or("null");
  const auto city = nonEmptyText(m[kCity]);
  const auto name = nonEmptyText(m[kName]);
  const std::optional<std::string>& first = form == RowForm::legacy ? city : name;
  const std::optional<std::string>& second = form == RowForm::legacy ? name : city;
  s.name = cleanUntrustedText(first ? *first : second ? *second : std::string_view("Unknown Node"));
  s.ip = strictString(m[kIp]).value_or("");
  s.country = cleanUntrustedText(city ? *city : nonEmptyText(m[kCountry]).value_or(""));
  s.countryCode = asciiUpper(asText(m[kCountryCode]).value_or(""));
  s.flag = getCountryFlag(s.countryCode);
  s.latency = 0;
  s.configUrl = strictString(m[form == RowForm::legacy ? kConfigUrl : kV2rayShareUrl]).value_or("");

  if (form == RowForm::legacy) {
    const Json* active = m[kIsActive];
    const Json* enabled = m[kIsEnabled];
    const bool activeOff = active && active->is_boolean() && !active->get<bool>();
    const bool enabledOff = enabled && ((enabled->is_boolean() && !enabled->get<bool>()) ||
                                        (enabled->is_number_integer() && json::parseToInt(*enabled) == 0));
    s.isActive = !(activeOff || enabledOff);
  } else {
    s.isActive = true;
  }

  s.protocol = strictString(m[kProtocol]).value_or("udp");
  s.tcpPort = asText(m[kTcpPort]).value_or("1194");
  s.udpPort = asText(m[kUdpPort]).value_or("1194");
  s.port = parseToInt(m[kPort]).value_or(1194);
  s.vpnUsername = strictString(m[kVpnUsername]).value_or("");
  s.vpnPassword = strictString(m[kVpnPassword]).value_or("");
  s.useFile = isTrueOrOne(m[kUseFile]);
  s.order = parseToInt(m[kOrder]).value_or(0);

  if (auto percentage = strictNumber(m[kLoadPercentage])) {
    s.loadPercentage = *percentage;
  } else {
    s.loadPercentage = s.capacity < 1 ? 0.0
                                      : static_cast<double>(s.connectedDevices) / static_cast<double>(s.capacity) * 100.0;
  }
  if (form == RowForm::legacy) {
    s.load = strictNumber(m[kLoad]).value_or(s.loadPercentage / 100.0);
  } else {
    s.load = s.loadPercentage / 100.0;
  }
  s.isFull = strictBool(m[kIsFull]).value_or(s.connectedDevices >= s.capacity);

  s.vpnProtocolType = asText(m[kVpnProtocolType]).value_or("openvpn");
  s.protocols = strictStringList(m[kProtocols]);
  if (form == RowForm::protocols && !s.protocols) {
    s.protocols = strictStringList(m[kSupportedProtocols]);
    if (!s.protocols) {
      if (const Json* config = strictObject(m[kProtocolConfig])) {
        std::vector<std::string> list{s.vpnProtocolType};
        list.reserve(config->size() + 1);
        for (const auto& [key, value] : config->get_ref<const Json::object_t&>()) list.push_back(key);
        s.protocols = std::move(list);
      }
    }
  }

  s.provider = asText(m[kProvider]).value_or("manual");
  s.providerServerId = asText(m[kProviderServerId]);
  if (const Json* payload = m[kProviderPayload]; payload && payload->is_object()) s.providerPayload = *payload;
  s.flagUrl = asText(m[kFlagUrl]);
  s.isImported = isTrueOrOne(m[kIsImported]);

  // The sub-protocol names a kind; failing that, the protocol type may.
  if (auto sub = asText(m[kV2raySubProtocol])) {
    s.v2raySubProtocol = std::move(sub);
  } else {
    for (std::string_view kind : {"vless", "vmess", "trojan"}) {
      if (isTextEqual(m[kVpnProtocolType], kind)) s.v2raySubProtocol = std::string(kind);
    }
  }
  // The credential: the uuid, or a Trojan node's password, or the user name.
  if (auto uuid = nonEmptyText(m[kV2rayUuid])) {
    s.v2rayUuid = std::move(uuid);
  } else {
    const Json* sub = m[kV2raySubProtocol] ? m[kV2raySubProtocol] : m[kVpnProtocolType];
    std::optional<std::string> password;
    if (isTextEqual(sub, "trojan")) password = nonEmptyText(m[kVpnPassword]);
    s.v2rayUuid = password ? std::move(password) : asText(m[kVpnUsername]);
  }
  s.v2rayNetwork = asText(m[kV2rayNetwork]);
  s.v2raySecurity = asText(m[kV2raySecurity]);
  s.v2rayPath = asText(m[kV2rayPath]);
  s.v2rayHost = asText(m[kV2rayHost]);
  s.v2rayPublicKey = asText(m[kV2rayPublicKey]);
  s.v2rayShortId = asText(m[kV2rayShortId]);
  s.v2rayPort = parseToInt(m[kV2rayPort]);
  {
    const Json* config = m[kProtocolConfig];
    const Json* backups = (config && config->is_object()) ? json::member(*config, "adaptive_backups")
                                                          : m[kAdaptiveBackups];
    if (backups && backups->is_object()) s.adaptiveBackups = *backups;
  }
  if (const Json* policy = m[kAdaptivePolicy]; policy && policy->is_object()) s.adaptivePolicy = *policy;
  s.ocServerUrl = asText(m[kOcServerUrl]);
  s.ocAuthGroup = asText(m[kOcAuthGroup]);
  s.ocServercert = asText(m[kOcServercert]);
  s.ocUsername = asText(m[kOcUsername]);
  s.ocPassword = asText(m[kOcPassword]);

  if (const Json* relay = m[kRelay]) s.relay = RelayEndpoint::fromJson(*relay);
  s.relayBackups = relayBackupsFromJson(m[kRelayBackups]);
  s.relayDirectFallback = relayDirectFallbackFromJson(m[kRelayDirectFallback]);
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
