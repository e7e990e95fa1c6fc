/*
 * Turns node catalogue JSON into VpnServer records and back. A whole answer goes through
 * readServerListText, where CatalogueEvents takes the parser's events and fills slots for one row
 * at a time; a single row already held as a tree goes through membersOf. Both routes hand the same
 * Members table to read(), which holds the defaults, type rules and derived figures for a record.
 * withRelayRoute and withConnectionMaterial return changed copies of a record, using tree helpers
 * that follow the same rules as read(), so a rule changed in one place has to be changed in the
 * other. toJson writes a record under the keys the legacy row form reads.
 */
#include "app/core/api/vpn_server.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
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

// The stand-alone sign used where no pair of flag letters can be built.
constexpr std::string_view kGlobe = "\U0001F30D";

// Writes the four-byte form without looking at the size of the code point, so it is right only
// from 0x10000 to 0x10FFFF. For 0x1F1E9 the bytes come out as F0 9F 87 A9.
void appendUtf8(std::string& out, char32_t cp) {
  out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Expects upper case, as asciiUpper leaves it. "DE" becomes 0x1F1E6 + 3 and 0x1F1E6 + 4, the two
// regional indicators that are drawn as one flag. An empty or unassigned code gives the globe.
std::string getCountryFlag(const std::string& upperCode) {
  std::string code = upperCode == "UK" ? "GB" : upperCode;
  // Caribbean Netherlands and Curaçao have no flag pair of their own here.
  if (code == "BQ" || code == "CW") return std::string(kGlobe);
  // The binary search needs kAssignedCodes to stay sorted. A hit also proves the code is two
  // letters from A to Z, which keeps letter - 'A' below within 0 to 25.
  if (!std::binary_search(kAssignedCodes.begin(), kAssignedCodes.end(), std::string_view(code))) {
    return std::string(kGlobe);
  }
  std::string flag;
  for (char letter : code) appendUtf8(flag, 0x1F1E6 + static_cast<char32_t>(letter - 'A'));
  return flag;
}

// Changes ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through unchanged
// and the result does not depend on the locale.
std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "connected_devices" and friends: an integer, or a decimal text; 100.0 counts as absent.
std::optional<std::int64_t> parseToInt(const Json& row, std::string_view key) { return json::parseToInt(row, key); }

// A null pointer, meaning an absent member, equals no text, so callers can pass the result of
// json::member unchecked.
bool isTextEqual(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Tree form of the credential rule in read(): a non-empty uuid first, then the password if the
// kind is "trojan", then the user name. withConnectionMaterial runs it on an object merged from
// the record and the answer.
std::optional<std::string> v2rayCredentialFromJson(const Json& row) {
  if (auto uuid = json::nonEmptyText(row, "v2ray_uuid")) return uuid;
  const Json* sub = json::member(row, "v2ray_sub_protocol");
  // The type is consulted only when no sub-protocol is given, so a sub-protocol of "vless" beside
  // a type of "trojan" does not select the password.
  if (!sub) sub = json::member(row, "vpn_protocol_type");
  if (isTextEqual(sub, "trojan")) {
    if (auto password = json::nonEmptyText(row, "vpn_password")) return password;
  }
  return json::asText(row, "vpn_username");
}

// An explicit sub-protocol is taken as it stands, whatever it says; the protocol type stands in
// only if it is exactly one of the three kinds. A type of "openvpn" or plain "v2ray" gives
// nothing.
std::optional<std::string> v2raySubProtocolFromJson(const Json& row) {
  if (auto sub = json::asText(row, "v2ray_sub_protocol")) return sub;
  const Json* type = json::member(row, "vpn_protocol_type");
  for (std::string_view kind : {"vless", "vmess", "trojan"}) {
    if (isTextEqual(type, kind)) return std::string(kind);
  }
  return std::nullopt;
}

// Once protocol_config is an object, it is the one place looked at: a top-level adaptive_backups
// beside it is ignored even if the config has none. The result is an object in each case, empty
// when nothing usable is found.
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

// Entries that do not form a valid endpoint are dropped without an error and the others keep their
// order, so one bad backup does not cost the record its remaining ones.
std::vector<RelayEndpoint> relayBackupsFromJson(const Json* value) {
  std::vector<RelayEndpoint> backups;
  if (!value || !value->is_array()) return backups;
  for (const auto& item : *value) {
    if (auto endpoint = RelayEndpoint::fromJson(item)) backups.push_back(std::move(*endpoint));
  }
  return backups;
}

// Anything not recognised means false. The texts are matched exactly, so "True" and "yes" are
// false, and so is a floating-point 1.0, which is not an integer in JSON terms.
bool relayDirectFallbackFromJson(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return json::isTrueOrOne(*value);
  return isTextEqual(value, "true") || isTextEqual(value, "1");
}

// Tests characters, not structure: colons and square brackets are let through so that an IPv6
// literal passes, while a space, a slash or a non-ASCII letter refuses the host.
bool isRelayHost(const std::string& host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-' || c == '[' || c == ']';
  });
}

// How many of the protocol lists read last a reader keeps to share with the
// rows after them.
constexpr std::size_t kSharedProtocolLists = 32;

// The legacy form prefers "city" for the name and reads config_url, the active flags and "load".
// The protocols form prefers "name", reads v2ray_share_url, counts each row as active, derives the
// load and has fallbacks for the protocol list.
enum class RowForm { legacy, protocols };

// The members a reader takes from a row, each found in one pass over the row.
enum Slot : std::uint8_t {
  // The order must match kSlotKeys position by position, with kSlotCount last. A key left out of
  // that table would still compile but shift the ones after it, and members would land in the
  // wrong slots.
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

// An upper bound, not the exact maximum: the longest key now, "relay_direct_fallback", has 21
// characters. A key longer than this bound would index past the table while it is built.
constexpr std::size_t kLongestKey = 24;

// The slots whose keys have each length: a key is compared only with the few
// of its own length.
struct SlotsByLength {
  // Room for eight keys of one length. The fullest row now is length 8, with seven keys,
  // "tcp_port" and "capacity" among them, so two more of that length would need a wider table.
  std::array<std::array<std::uint8_t, 8>, kLongestKey + 1> table{};
  std::array<std::uint8_t, kLongestKey + 1> count{};

  // Runs at compile time for kSlotsByLength, where an index past either array is a compile error
  // and not a stray write.
  constexpr SlotsByLength() {
    for (std::uint8_t slot = 0; slot < kSlotCount; ++slot) {
      const std::size_t length = kSlotKeys[slot].size();
      table[length][count[length]++] = slot;
    }
  }
};
constexpr SlotsByLength kSlotsByLength;

// Gives -1 for a key the reader has no slot for. "city" is compared with just four keys: city,
// name, port and load.
int slotOf(const std::string& key) {
  const std::size_t length = key.size();
  // Must come before the table lookup, since the length comes from the input and is used as an
  // index.
  if (length > kLongestKey) return -1;
  const auto& candidates = kSlotsByLength.table[length];
  for (std::uint8_t i = 0; i < kSlotsByLength.count[length]; ++i) {
    const std::uint8_t slot = candidates[i];
    // Both sides have the same length here, so the comparison stays within each of them.
    if (std::memcmp(kSlotKeys[slot].data(), key.data(), length) == 0) return slot;
  }
  return -1;
}

// One member of a row as the reader sees it: absent (a missing or null
// member), a text, or any other JSON value. A reader of the parser's events
// holds its texts apart from JSON values; a tree's texts are JSON values.
struct Member {
  // At most one of these two is set, and neither is owned: they point into the row's tree or into
  // the buffers of CatalogueEvents, which must outlive the Member.
  const Json* json = nullptr;
  const std::string* text = nullptr;

  explicit operator bool() const { return json || text; }
  bool isText() const { return text || (json && json->is_string()); }
  // Call only when isText() holds; on an absent member this would follow a null pointer.
  const std::string& textRef() const { return text ? *text : json->get_ref<const std::string&>(); }
  // The value when it is a JSON object, else nullptr.
  const Json* object() const { return json && json->is_object() ? json : nullptr; }
};

// A row's members by slot.
using Members = std::array<Member, kSlotCount>;

// The result points into `row`, so the row must stay alive and unchanged until read() has
// finished. The row has to be an object already; the callers see to that with json::expectObject.
Members membersOf(const Json& row) {
  Members at{};
  for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
    // Skipping nulls here is what makes a null member and a missing one the same to the functions
    // below.
    if (value.is_null()) continue;
    if (const int slot = slotOf(key); slot >= 0) at[static_cast<std::size_t>(slot)].json = &value;
  }
  return at;
}

// The json:: reads on a member already found, with the same results and
// type errors.
[[noreturn]] void typeFailure(const Member& actual, std::string_view expected) {
  // A text held apart has no JSON value to ask for its type, so its type name is supplied directly
  // and the message matches the one a tree would give.
  throw json::JsonTypeError(actual.text ? std::string(json::kStringType) : json::typeName(*actual.json),
                            std::string(expected));
}

[[noreturn]] void typeFailure(const Json& actual, std::string_view expected) {
  throw json::JsonTypeError(json::typeName(actual), std::string(expected));
}

// The question mark tells the reader of the error that an absent member would have been accepted
// as well.
std::string optionalType(std::string_view type) { return std::string(type) + "?"; }

// The lenient read: a value that is not a text is turned into one, so an id sent as a number is
// accepted where strictString would throw.
std::optional<std::string> asText(const Member& v) {
  if (!v) return std::nullopt;
  if (v.text) return *v.text;
  return json::textForm(*v.json);
}

// Only an empty text is treated as absent. Callers rely on this to move on to their next choice,
// as with an empty "city" followed by "name".
std::optional<std::string> nonEmptyText(const Member& v) {
  if (v.isText() && v.textRef().empty()) return std::nullopt;
  return asText(v);
}

bool isTextEqual(const Member& v, std::string_view text) { return v.isText() && v.textRef() == text; }

// In this and the other strict reads an absent member is fine but a wrong type throws. Within a
// catalogue that one throw fails the whole answer, so moving a member from a lenient read to a
// strict one makes more answers fail.
std::optional<std::string> strictString(const Member& v) {
  if (!v) return std::nullopt;
  if (!v.isText()) typeFailure(v, optionalType(json::kStringType));
  return v.textRef();
}

std::optional<bool> strictBool(const Member& v) {
  if (!v) return std::nullopt;
  if (v.text || !v.json->is_boolean()) typeFailure(v, optionalType(json::kBoolType));
  return v.json->get<bool>();
}

// Takes integers as well as fractions, but a number written as a text throws, unlike parseToInt,
// which tries to read it.
std::optional<double> strictNumber(const Member& v) {
  if (!v) return std::nullopt;
  if (v.text || !v.json->is_number()) typeFailure(v, optionalType(json::kNumType));
  return v.json->get<double>();
}

// An empty array gives a present, empty list, which read() keeps apart from an absent one. A
// single element that is not a string fails the whole list.
std::optional<std::vector<std::string>> strictStringList(const Member& v) {
  if (!v) return std::nullopt;
  if (v.text || !v.json->is_array()) typeFailure(v, optionalType(json::kListType));
  std::vector<std::string> items;
  items.reserve(v.json->size());
  for (const auto& item : *v.json) {
    if (!item.is_string()) typeFailure(item, json::kStringType);
    items.push_back(item.get_ref<const std::string&>());
  }
  return items;
}

const Json* strictObject(const Member& v) {
  if (!v) return nullptr;
  if (!v.object()) typeFailure(v, optionalType(json::kMapType));
  return v.json;
}

std::optional<std::int64_t> parseToInt(const Member& v) {
  if (v.text) return json::parseIntText(*v.text);
  return v.json ? json::parseToInt(*v.json) : std::nullopt;
}

// A text held apart is false here, whatever it says; relayDirectFallbackFrom is the read that
// accepts "true" and "1" as texts.
bool isTrueOrOne(const Member& v) { return v.json && json::isTrueOrOne(*v.json); }

bool relayDirectFallbackFrom(const Member& v) {
  if (v.text) return *v.text == "true" || *v.text == "1";
  return relayDirectFallbackFromJson(v.json);
}

// Builds the record in an order that matters in places: later fields are computed from earlier
// ones, and the first strict read that fails decides which error is reported. A throw leaves no
// partial record behind.
VpnServer read(const Members& m, RowForm form) {
  VpnServer s;

  // The load figures depend on these two.
  s.connectedDevices = parseToInt(m[kConnectedDevices]).value_or(0);
  s.capacity = parseToInt(m[kCapacity]).value_or(100);

  s.id = asText(m[kId]).value_or("null");
  const auto city = nonEmptyText(m[kCity]);
  const auto name = nonEmptyText(m[kName]);
  // References to the two locals above, so nothing is copied. With city "Berlin" and name "Node 7"
  // the legacy form names the record Berlin and the protocols form names it Node 7.
  const std::optional<std::string>& first = form == RowForm::legacy ? city : name;
  const std::optional<std::string>& second = form == RowForm::legacy ? name : city;
  s.name = cleanUntrustedText(first ? *first : second ? *second : std::string_view("Unknown Node"));
  s.ip = strictString(m[kIp]).value_or("");
  // A non-empty city wins over the country in both row forms, so the record's country may in fact
  // hold a city.
  s.country = cleanUntrustedText(city ? *city : nonEmptyText(m[kCountry]).value_or(""));
  s.countryCode = asciiUpper(asText(m[kCountryCode]).value_or(""));
  // Computed from the code just stored, so it has to follow it. A "flag" member in the row is not
  // read.
  s.flag = getCountryFlag(s.countryCode);
  s.latency = 0;
  s.configUrl = strictString(m[form == RowForm::legacy ? kConfigUrl : kV2rayShareUrl]).value_or("");

  if (form == RowForm::legacy) {
    // A row is switched off only by an explicit sign: false in either member, or the integer 0 in
    // is_enabled. An absent member or another type, such as the text "false", leaves it on.
    const Json* active = m[kIsActive].json;
    const Json* enabled = m[kIsEnabled].json;
    const bool activeOff = active && active->is_boolean() && !active->get<bool>();
    const bool enabledOff = enabled && ((enabled->is_boolean() && !enabled->get<bool>()) ||
                                        (enabled->is_number_integer() && json::parseToInt(*enabled) == 0));
    s.isActive = !(activeOff || enabledOff);
  } else {
    s.isActive = true;
  }

  s.protocol = strictString(m[kProtocol]).value_or("udp");
  // These two ports are kept as texts, so 1194 may arrive as a number or as a text, while `port`
  // below is parsed to an integer. Each falls back to 1194 on its own.
  s.tcpPort = asText(m[kTcpPort]).value_or("1194");
  s.udpPort = asText(m[kUdpPort]).value_or("1194");
  s.port = parseToInt(m[kPort]).value_or(1194);
  s.vpnUsername = strictString(m[kVpnUsername]).value_or("");
  s.vpnPassword = strictString(m[kVpnPassword]).value_or("");
  s.useFile = isTrueOrOne(m[kUseFile]);
  s.order = parseToInt(m[kOrder]).value_or(0);

  // A percentage in the row is taken as given. Otherwise 30 devices on a capacity of 120 give
  // 25.0, and a capacity below 1 gives 0.0 instead of dividing by zero.
  if (auto percentage = strictNumber(m[kLoadPercentage])) {
    s.loadPercentage = *percentage;
  } else {
    s.loadPercentage = s.capacity < 1 ? 0.0
                                      : static_cast<double>(s.connectedDevices) / static_cast<double>(s.capacity) * 100.0;
  }
  if (form == RowForm::legacy) {
    // `load` is the same figure as a fraction, so 25.0 percent becomes 0.25. A legacy row may
    // state its own, which is not checked against the percentage.
    s.load = strictNumber(m[kLoad]).value_or(s.loadPercentage / 100.0);
  } else {
    s.load = s.loadPercentage / 100.0;
  }
  // Compares the counts and not the percentage: a capacity of 0 with no devices has a load of 0.0
  // and still counts as full, since 0 >= 0.
  s.isFull = strictBool(m[kIsFull]).value_or(s.connectedDevices >= s.capacity);

  // Has to be set before the protocol list, which may start with it.
  s.vpnProtocolType = asText(m[kVpnProtocolType]).value_or("openvpn");
  std::optional<std::vector<std::string>> protocols = strictStringList(m[kProtocols]);
  // The sources are tried in turn and a present but empty list ends the search. Wrong types in the
  // later sources therefore throw only when the earlier ones are absent.
  if (form == RowForm::protocols && !protocols) {
    protocols = strictStringList(m[kSupportedProtocols]);
    if (!protocols) {
      if (const Json* config = strictObject(m[kProtocolConfig])) {
        // With a type of "openvpn" and a config whose keys are "vless" and "trojan", the list
        // becomes openvpn, vless, trojan. The record's own type comes first, then the keys in the
        // order of the row.
        std::vector<std::string> list{s.vpnProtocolType};
        list.reserve(config->size() + 1);
        for (const auto& [key, value] : config->get_ref<const Json::object_t&>()) list.push_back(key);
        protocols = std::move(list);
      }
    }
  }
  if (protocols) {
    // A catalogue's nodes offer a few combinations of protocols between
    // them; the rows read one after another share the lists they repeat.
    thread_local std::vector<SharedTextList> recentLists;
    // Being per thread, the recent lists need no lock, and they last from one catalogue to the
    // next. When the 33rd different list arrives the oldest is dropped from them, but records that
    // hold it keep it alive.
    s.protocols = SharedTextList::sharedFrom(std::move(*protocols), recentLists, kSharedProtocolLists);
  }

  s.provider = asText(m[kProvider]).value_or("manual");
  s.providerServerId = asText(m[kProviderServerId]);
  // A payload of another type is passed over without an error, as are the backups and the policy
  // further down.
  if (const Json* payload = m[kProviderPayload].object()) s.providerPayload = *payload;
  s.flagUrl = asText(m[kFlagUrl]);
  s.isImported = isTrueOrOne(m[kIsImported]);

  // The sub-protocol names a kind; failing that, the protocol type may.
  if (auto sub = asText(m[kV2raySubProtocol])) {
    s.v2raySubProtocol = std::move(sub);
  } else {
    // Runs only when the row has no sub-protocol at all; an empty text counts as having one.
    for (std::string_view kind : {"vless", "vmess", "trojan"}) {
      if (isTextEqual(m[kVpnProtocolType], kind)) s.v2raySubProtocol = std::string(kind);
    }
  }
  // The credential: the uuid, or a Trojan node's password, or the user name.
  if (auto uuid = nonEmptyText(m[kV2rayUuid])) {
    s.v2rayUuid = std::move(uuid);
  } else {
    const Member& sub = m[kV2raySubProtocol] ? m[kV2raySubProtocol] : m[kVpnProtocolType];
    std::optional<std::string> password;
    // An empty password is treated as none, so a Trojan row with "" as its password falls through
    // to the user name.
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
    // Same choice as adaptiveBackupsFromJson: an object protocol_config hides the top-level
    // member, whether or not it has backups of its own.
    const Json* config = m[kProtocolConfig].object();
    const Json* backups = config ? json::member(*config, "adaptive_backups") : m[kAdaptiveBackups].json;
    if (backups && backups->is_object()) s.adaptiveBackups = *backups;
  }
  if (const Json* policy = m[kAdaptivePolicy].object()) s.adaptivePolicy = *policy;
  s.ocServerUrl = asText(m[kOcServerUrl]);
  s.ocAuthGroup = asText(m[kOcAuthGroup]);
  s.ocServercert = asText(m[kOcServercert]);
  s.ocUsername = asText(m[kOcUsername]);
  s.ocPassword = asText(m[kOcPassword]);

  // A relay that does not form a valid endpoint leaves the field unset and does not fail the row.
  if (const Json* relay = m[kRelay].json) s.relay = RelayEndpoint::fromJson(*relay);
  s.relayBackups = relayBackupsFromJson(m[kRelayBackups].json);
  s.relayDirectFallback = relayDirectFallbackFrom(m[kRelayDirectFallback]);
  return s;
}

// A catalogue answer read from the parser's events: the rows' members go
// straight into slots (texts into buffers kept from row to row), nested
// members alone are built as JSON values, and everything else is skipped, so
// no tree of the answer is ever built. Failures of the rows wait for the end
// of the text: a text that is not JSON fails as such, whatever its rows hold.
class CatalogueEvents {
 public:
  // Keeps only a view of the text, for the report of nesting that is too deep, so the text must
  // outlive the reader.
  CatalogueEvents(std::string_view text, RowForm form) : text_(text), form_(form) {}

  // Call once, after the whole text has been parsed, as the records are moved out. A missing list
  // is reported before a failed row, and one failed row means that no records are returned at all.
  std::vector<VpnServer> take() {
    if (!listFound_) throw json::JsonFormatError("Expected a server array or a data array");
    if (failure_) std::rethrow_exception(failure_);
    return std::move(servers_);
  }

  bool null() { return value(Kind::null, Json()); }
  bool boolean(bool v) { return value(Kind::scalar, Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Kind::scalar, Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Kind::scalar, Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return value(Kind::scalar, Json(v)); }
  bool string(Json::string_t& v) {
    if (skipping()) return true;
    if (building()) return builder_->string(v);
    if (where() == Where::member) {
      if (slot_ >= 0) {
        // Copies into the slot's own buffer, which keeps its capacity for the next row. If a row
        // repeats a key, the later value replaces the earlier one, whichever kind either was.
        texts_[slot()].assign(v);
        state_[slot()] = State::text;
      }
      return true;
    }
    return value(Kind::scalar, Json(v));
  }
  // JSON text has no binary values; the parser's event interface asks for the method all the same.
  bool binary(Json::binary_t& /*value*/) { return true; }

  bool start_object(std::size_t size) { return open(true, size); }
  bool start_array(std::size_t size) { return open(false, size); }
  bool end_object() { return close(true); }
  bool end_array() { return close(false); }

  bool key(Json::string_t& k) {
    if (building()) return builder_->key(k);
    if (skipping()) return true;
    if (envelope_ && depth_ == 1) {
      // Set again at each key of the envelope, so it tells whether the value that comes next
      // belongs to "data".
      dataNext_ = k == "data";
    } else if (inRow_ && depth_ == rowsDepth_ + 1) {
      // An unknown key gives -1, which makes the value that follows be dropped, or skipped whole
      // if it is nested.
      slot_ = slotOf(k);
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
    // Throwing ends the parse at once with the parser's own error, so row failures gathered before
    // it are never reported.
    throw error;
  }

 private:
  enum class Kind : std::uint8_t { null, scalar };
  enum class State : std::uint8_t { absent, text, json };
  // Where a value that starts now stands.
  enum class Where : std::uint8_t { top, envelope, row, member, elsewhere };

  bool skipping() const { return skipFrom_ > 0 && depth_ >= skipFrom_; }
  std::size_t slot() const { return static_cast<std::size_t>(slot_); }
  bool building() const { return buildFrom_ > 0 && depth_ >= buildFrom_; }

  // Reads the place from the depth alone. For a bare list, rowsDepth_ is 1 and members stand at
  // depth 2; for a list under "data", rowsDepth_ is 2 and members stand at depth 3.
  Where where() const {
    if (depth_ == 0) return Where::top;
    if (envelope_ && depth_ == 1) return Where::envelope;
    if (rowsDepth_ > 0 && depth_ == rowsDepth_) return Where::row;
    if (inRow_ && depth_ == rowsDepth_ + 1) return Where::member;
    return Where::elsewhere;
  }

  // A new list of rows (or, with `found` false, a "data" that is none):
  // whatever an earlier "data" gave no longer counts.
  void restart(bool found) {
    // If "data" appears twice, the last one decides. Clearing the failure matters as much as
    // clearing the records, or a bad row in the first list would sink a good second one.
    listFound_ = found;
    servers_.clear();
    failure_ = nullptr;
  }

  void fail(std::exception_ptr error) {
    // Keeps the first failure, so the error reported is that of the earliest bad row.
    if (!failure_) failure_ = std::move(error);
  }

  // Takes the values that have no inside. Null has a kind of its own because in a member slot it
  // means absent, while other values are stored.
  bool value(Kind kind, Json v) {
    if (skipping()) return true;
    if (building()) return builder_->handle(std::move(v));
    switch (where()) {
      case Where::top:
        break;  // neither list nor object: take() refuses it
      case Where::envelope:
        // A "data" that is a number, a text or null counts as no list and also cancels a list
        // found earlier.
        if (dataNext_) restart(false);
        dataNext_ = false;
        break;
      case Where::row:
        // A list such as [1, {...}] fails with a type error, as a row has to be an object.
        if (!failure_) fail(std::make_exception_ptr(json::JsonTypeError(json::typeName(v), std::string(json::kMapType))));
        break;
      case Where::member:
        if (slot_ >= 0) {
          if (kind == Kind::null) {
            // Needed when a key is repeated: a null after a value makes the member absent again.
            state_[slot()] = State::absent;
          } else {
            values_[slot()] = std::move(v);
            state_[slot()] = State::json;
          }
        }
        break;
      case Where::elsewhere:
        break;
    }
    return true;
  }

  // Starts an object or array and decides its fate by where it stands: entered, built as a JSON
  // value or skipped. The depth grows by one on each path, so that close() can undo it.
  bool open(bool object, std::size_t size) {
    if (building()) {
      enter();
      return object ? builder_->start_object(size) : builder_->start_array(size);
    }
    if (skipping()) {
      enter();
      return true;
    }
    // Must be asked before enter(), because it reads the depth of the container around the new
    // value.
    const Where at = where();
    enter();
    switch (at) {
      case Where::top:
        if (object) {
          envelope_ = true;
        } else {
          restart(true);
          // Taken after enter(), so it is the depth inside the list, which where() compares with.
          rowsDepth_ = depth_;
        }
        return true;
      case Where::envelope:
        if (dataNext_ && !object) {
          restart(true);
          rowsDepth_ = depth_;
        } else {
          if (dataNext_) restart(false);
          skipFrom_ = depth_;
        }
        dataNext_ = false;
        return true;
      case Where::row:
        // After a failure the remaining rows are skipped: their contents no longer matter, but the
        // parser still checks that the rest of the text is JSON.
        if (object && !failure_) {
          inRow_ = true;
          slot_ = -1;
          // Resetting the states is enough. Texts and values of the row before stay in their
          // buffers, but nothing reads a slot that is marked absent.
          state_.fill(State::absent);
        } else {
          if (!object && !failure_) {
            fail(std::make_exception_ptr(json::JsonTypeError(std::string(json::kListType), std::string(json::kMapType))));
          }
          skipFrom_ = depth_;
        }
        return true;
      case Where::member:
        if (slot_ < 0) {
          skipFrom_ = depth_;
          return true;
        }
        buildFrom_ = depth_;
        state_[slot()] = State::json;
        // The builder writes straight into the slot's value through a reference, so that value
        // must stay in place until close() drops the builder.
        builder_.emplace(values_[slot()]);
        return object ? builder_->start_object(size) : builder_->start_array(size);
      case Where::elsewhere:
        skipFrom_ = depth_;
        return true;
    }
    return true;
  }

  // Undoes open() from the inside out. A member opened at depth 3 has buildFrom_ at 3; its last
  // bracket brings the depth to 2, which ends the building. Inner brackets leave the depth at 3 or
  // more and go on.
  bool close(bool object) {
    if (building()) {
      const bool ok = object ? builder_->end_object() : builder_->end_array();
      if (--depth_ < buildFrom_) {
        buildFrom_ = 0;
        builder_.reset();
      }
      return ok;
    }
    if (skipping()) {
      if (--depth_ < skipFrom_) skipFrom_ = 0;
      return true;
    }
    if (inRow_ && depth_ == rowsDepth_ + 1) {
      inRow_ = false;
      // The row is turned into a record as soon as it closes, before the next row reuses the same
      // buffers.
      endRow();
    } else if (rowsDepth_ > 0 && depth_ == rowsDepth_) {
      // From here on nothing counts as a row until another "data" list is opened.
      rowsDepth_ = 0;
    } else if (envelope_ && depth_ == 1) {
      envelope_ = false;
    }
    --depth_;
    return true;
  }

  void enter() {
    // Skipped and built values are counted too, so the nesting limit holds for the whole text and
    // not just for the parts that are kept.
    if (++depth_ > json::kMaxDepth) json::failTooDeep(text_);
  }

  // Hands read() pointers into this reader's buffers, which hold good only for the length of that
  // call.
  void endRow() {
    Members members{};
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
      if (state_[slot] == State::text) {
        members[slot].text = &texts_[slot];
      } else if (state_[slot] == State::json) {
        members[slot].json = &values_[slot];
      }
    }
    try {
      servers_.push_back(read(members, form_));
    } catch (...) {
      // The error is stored and not thrown, so that parsing goes on and a later syntax error can
      // still take precedence.
      fail(std::current_exception());
    }
  }

  // Builds one nested member as the library builds a tree.
  class Builder : public nlohmann::detail::json_sax_dom_parser<Json> {
   public:
    // The second argument lets the library's tree builder throw on errors of its own.
    explicit Builder(Json& root) : json_sax_dom_parser(root, true) {}
    // Replays a ready value as the event it came from, because value() has already wrapped it in a
    // Json. Objects and arrays do not come this way: open() and close() pass them on directly.
    bool handle(Json v) {
      switch (v.type()) {
        case Json::value_t::null:
          return json_sax_dom_parser::null();
        case Json::value_t::boolean:
          return json_sax_dom_parser::boolean(v.get<bool>());
        case Json::value_t::number_integer:
          return json_sax_dom_parser::number_integer(v.get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
          return json_sax_dom_parser::number_unsigned(v.get<Json::number_unsigned_t>());
        case Json::value_t::number_float:
          return json_sax_dom_parser::number_float(v.get<Json::number_float_t>(), {});
        default:
          return json_sax_dom_parser::string(v.get_ref<Json::string_t&>());
      }
    }
  };

  std::string_view text_;
  RowForm form_;
  std::size_t depth_ = 0;
  std::size_t skipFrom_ = 0;   // > 0: inside a value skipped whole, opened at this depth
  std::size_t buildFrom_ = 0;  // > 0: inside a nested member being built, opened at this depth
  std::size_t rowsDepth_ = 0;  // > 0: inside the list of rows, at this depth
  bool envelope_ = false;      // inside an object at the top
  bool dataNext_ = false;      // the envelope's next value is its "data"
  bool inRow_ = false;
  int slot_ = -1;              // the slot of the row member being read, or -1
  bool listFound_ = false;
  std::optional<Builder> builder_;
  // Says which of the two arrays below holds a slot's current value; without it, what an earlier
  // row left there would be read as this row's.
  std::array<State, kSlotCount> state_{};
  std::array<std::string, kSlotCount> texts_;
  std::array<Json, kSlotCount> values_;
  std::vector<VpnServer> servers_;
  std::exception_ptr failure_;
};

// Unset fields are written as null and not left out, which the readers treat as absent.
template <class T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json orNull(const OptionalText& value) { return value ? Json(std::string(*value)) : Json(nullptr); }

Json orNull(const SharedTextList& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Gives a result only when both parts are usable: a host that passes isRelayHost and a port from 1
// to 65535. Otherwise it returns nullopt and does not throw.
std::optional<RelayEndpoint> RelayEndpoint::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string host = json::asText(value, "host").value_or("");
  std::optional<std::int64_t> port;
  if (const Json* raw = json::member(value, "port")) {
    // A port that is not an integer goes through its text form, so "443" is read like 443.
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

// take() has to follow the decoding, as it is the step that raises the failures held back while
// the events ran.
std::vector<VpnServer> readServerListText(std::string_view text, bool withProtocols) {
  CatalogueEvents events(text, withProtocols ? RowForm::protocols : RowForm::legacy);
  json::decodeEvents(text, events);
  return events.take();
}

// Throws if the row is not an object. A type error inside it reaches the caller straight away,
// with no list to wait for.
VpnServer VpnServer::fromJson(const Json& row) { return read(membersOf(json::expectObject(row)), RowForm::legacy); }

VpnServer VpnServer::fromJsonWithProtocols(const Json& row) {
  return read(membersOf(json::expectObject(row)), RowForm::protocols);
}

// Replaces the three relay fields as a whole: what the material does not hold is cleared, where
// withConnectionMaterial would keep the record's value.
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
  // Changes go to the copy. The unqualified fields used further down are still the record's own,
  // whatever has been taken into `s` by then.
  VpnServer s = *this;
  // Each member the answer holds, read by the reader's own rule (a null
  // member reads as an absent one).
  auto take = [&m](const char* key, auto& field, auto read) {
    // contains() is true for a null member too, so {"port": null} resets the port to 1194, while
    // an answer without "port" keeps the record's.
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
  // The pairs hold pointers to the fields of `s`, so one loop can assign them all. A null here
  // clears the field.
  for (auto [key, field] : {std::pair{"v2ray_network", &s.v2rayNetwork}, std::pair{"v2ray_security", &s.v2raySecurity},
                            std::pair{"v2ray_path", &s.v2rayPath}, std::pair{"v2ray_host", &s.v2rayHost},
                            std::pair{"v2ray_public_key", &s.v2rayPublicKey},
                            std::pair{"v2ray_short_id", &s.v2rayShortId}, std::pair{"oc_server_url", &s.ocServerUrl},
                            std::pair{"oc_auth_group", &s.ocAuthGroup}, std::pair{"oc_servercert", &s.ocServercert},
                            std::pair{"oc_username", &s.ocUsername}, std::pair{"oc_password", &s.ocPassword}}) {
    take(key, *field, text);
  }
  take("v2ray_port", s.v2rayPort, [](const Json& row, std::string_view key) { return parseToInt(row, key); });
  // An object protocol_config is reason enough to replace the backups. If it has none, they become
  // an empty object and the record's old ones do not survive.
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
  // Lays the record's values out as a row, so that the two helpers below can apply their order of
  // choice to the mixture. For a REALITY record of type "vless" and an answer holding only the
  // user name "u", the credential becomes "u".
  credentials["v2ray_sub_protocol"] = orNull(v2raySubProtocol);
  credentials["vpn_protocol_type"] = vpnProtocolType;
  credentials["v2ray_uuid"] = reality ? Json(nullptr) : orNull(v2rayUuid);
  credentials["vpn_username"] = ownText(vpnUsername);
  credentials["vpn_password"] = ownText(vpnPassword);
  for (const char* key : {"v2ray_sub_protocol", "vpn_protocol_type", "v2ray_uuid", "vpn_username", "vpn_password"}) {
    // The check is required, as reading a missing key from a constant JSON object is not allowed.
    // A null in the answer is copied as well and overrides the record's value.
    if (m.contains(key)) credentials[key] = m[key];
  }
  s.v2raySubProtocol = v2raySubProtocolFromJson(credentials);
  s.v2rayUuid = v2rayCredentialFromJson(credentials);
  return s;
}

// Looks at the protocol type alone, in exact lower case; a sub-protocol of "vless" on another type
// does not count.
bool VpnServer::isV2Ray() const {
  return vpnProtocolType == "v2ray" || vpnProtocolType == "vless" || vpnProtocolType == "vmess" ||
         vpnProtocolType == "trojan";
}

bool VpnServer::isOneConnect() const { return provider == "oneconnect" || vpnProtocolType == "oneconnect"; }

// Writes a row meant to be read back by fromJson: config_url, is_active and load are keys the
// protocols form does not look at.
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
  // Neither this nor the latency is read back: the reader works the flag out from the country code
  // and starts the latency at 0.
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
  // Blanked to an empty text and not null, so the member keeps the type it has for other records.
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
  // Written at the top level, where the reader finds them because no protocol_config is written
  // beside them.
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
