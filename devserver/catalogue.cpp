/*
 * Builds a list of sample VPN nodes and renders it as JSON rows, client configurations and server
 * configurations. Catalogue::generate fills the list once; the rendering methods only read it.
 * Keys and UUIDs are not stored but derived again from a seed text that holds the node's id, so
 * the client side and the server side agree without sharing anything but that text. The seed given
 * to generate affects only capacities and device counts; the rest of a node follows from its id.
 * The server certificate's pin is the exception to per-object state: it is held once per process,
 * and rows show it only if it was set before they were built.
 */
#include "devserver/catalogue.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>

namespace selvane::devserver {
namespace {

// An empty city is allowed: generate then names the node after the country, and legacyRow leaves
// the "city" member out. The pointers refer to string literals, so they stay valid for the whole
// run.
struct Place {
  const char* code;
  const char* country;
  const char* city;
  const char* region;
};

// Places across all seven regions; "other" includes a code no country table knows.
constexpr std::array kPlaces{
    Place{"SG", "Singapore", "Singapore", "apac"},     Place{"JP", "Japan", "Tokyo", "apac"},
    Place{"JP", "Japan", "Osaka", "apac"},             Place{"HK", "Hong Kong", "Hong Kong", "apac"},
    Place{"KR", "South Korea", "Seoul", "apac"},       Place{"TW", "Taiwan", "Taipei", "apac"},
    Place{"IN", "India", "Mumbai", "apac"},            Place{"ID", "Indonesia", "Jakarta", "apac"},
    Place{"TH", "Thailand", "Bangkok", "apac"},        Place{"VN", "Vietnam", "Hanoi", "apac"},
    Place{"MY", "Malaysia", "Kuala Lumpur", "apac"},   Place{"AE", "United Arab Emirates", "Dubai", "mea"},
    Place{"TR", "Turkey", "Istanbul", "mea"},          Place{"ZA", "South Africa", "Johannesburg", "mea"},
    Place{"IL", "Israel", "Tel Aviv", "mea"},          Place{"EG", "Egypt", "Cairo", "mea"},
    Place{"NG", "Nigeria", "Lagos", "mea"},            Place{"SA", "Saudi Arabia", "Riyadh", "mea"},
    Place{"US", "United States", "New York", "na"},    Place{"US", "United States", "Los Angeles", "na"},
    Place{"US", "United States", "Chicago", "na"},     Place{"US", "United States", "Dallas", "na"},
    Place{"US", "United States", "Miami", "na"},       Place{"CA", "Canada", "Toronto", "na"},
    Place{"CA", "Canada", "Vancouver", "na"},          Place{"MX", "Mexico", "Mexico City", "na"},
    Place{"AU", "Australia", "Sydney", "oc"},          Place{"AU", "Australia", "Melbourne", "oc"},
    Place{"NZ", "New Zealand", "Auckland", "oc"},      Place{"FJ", "Fiji", "", "oc"},
    Place{"GB", "United Kingdom", "London", "eu"},     Place{"DE", "Germany", "Frankfurt", "eu"},
    Place{"FR", "France", "Paris", "eu"},              Place{"NL", "Netherlands", "Amsterdam", "eu"},
    Place{"SE", "Sweden", "Stockholm", "eu"},          Place{"CH", "Switzerland", "Zurich", "eu"},
    Place{"ES", "Spain", "Madrid", "eu"},              Place{"IT", "Italy", "Milan", "eu"},
    Place{"PL", "Poland", "Warsaw", "eu"},             Place{"uk", "United Kingdom", "Manchester", "eu"},
    Place{"BR", "Brazil", "Sao Paulo", "sa"},          Place{"AR", "Argentina", "Buenos Aires", "sa"},
    Place{"CL", "Chile", "Santiago", "sa"},            Place{"CO", "Colombia", "Bogota", "sa"},
    Place{"PE", "Peru", "Lima", "sa"},                 Place{"MU", "Mauritius", "", "other"},
    Place{"MV", "Maldives", "", "other"},              Place{"SC", "Seychelles", "", "other"},
    Place{"AQ", "Antarctica", "", "other"},            Place{"ZZ", "Nowhere", "Testville", "other"},
};

// The key tells families apart where protocolType cannot: "openvpn-udp" and "openvpn-tcp" share
// one type, as do "vless-reality" and "vless". The label goes into the node's name, and the port
// is used for every node of the family.
struct Family {
  const char* key;
  const char* protocolType;
  const char* provider;
  const char* label;
  int port;
};

// The order matters, because a node's family is its id modulo the table's length. With ten
// entries, ids ending in 5 are REALITY and ids ending in 0 are OneConnect, and the id tests in
// generate rely on both. Inserting, removing or moving an entry shifts those rules.
constexpr std::array kFamilies{
    Family{"openvpn-udp", "openvpn", "manual", "OpenVPN", 1194},
    Family{"openvpn-tcp", "openvpn", "manual", "OpenVPN TCP", 443},
    Family{"wireguard", "wireguard", "manual", "WireGuard", 51820},
    Family{"openconnect", "openconnect", "manual", "OpenConnect", 4443},
    Family{"vless-reality", "vless", "manual", "VLESS Reality", 443},
    Family{"vless", "vless", "manual", "VLESS", 8443},
    Family{"vmess", "vmess", "manual", "VMess", 10086},
    Family{"trojan", "trojan", "manual", "Trojan", 8444},
    Family{"v2ray", "v2ray", "manual", "V2Ray", 10087},
    Family{"oneconnect", "oneconnect", "oneconnect", "OneConnect", 1194},
};

// Address number n (from 1) inside 127.<base>.x.y.
std::string loopback(int base, int n) {
  const int second = base + n / 62500;
  const int rest = n % 62500;
  return "127." + std::to_string(second) + "." + std::to_string(rest / 250) + "." + std::to_string(rest % 250 + 1);
}

// REALITY nodes count too, since their type is "vless"; callers that want only the nodes served by
// the local V2Ray server must also test isReality.
bool isV2RayFamily(const Node& node) {
  return node.protocolType == "vless" || node.protocolType == "vmess" || node.protocolType == "trojan" ||
         node.protocolType == "v2ray";
}

// The family has to be compared here, because plain VLESS nodes carry the same protocolType.
bool isReality(const Node& node) { return node.family == "vless-reality"; }

// The generic "v2ray" family's nodes speak Shadowsocks.
bool isShadowsocks(const Node& node) { return node.protocolType == "v2ray"; }

// What the local V2Ray server of the sample nodes presents: the devserver's
// own test certificate, whose names include "localhost".
constexpr const char* kV2RayServerName = "localhost";
// Written both into the client rows and into the server document, so the two ends always name the
// same cipher.
constexpr const char* kShadowsocksMethod = "chacha20-ietf-poly1305";

// The secret a node's server accepts, used by legacyRow for clients and by v2rayServerDocument for
// the server. A changed seed text here therefore changes both sides together. The prefixes keep a
// Trojan password, a Shadowsocks password and a guest UUID different even for the same id.
std::string v2rayCredential(const Node& n) {
  if (n.protocolType == "trojan") return uuidFrom("trojan-" + std::to_string(n.id));
  if (isShadowsocks(n)) return "ss-" + uuidFrom("ss-" + std::to_string(n.id));
  return uuidFrom("guest-" + std::to_string(n.id));
}

// The REALITY public key in the form clients take: 43 characters of the
// URL-safe alphabet without padding.
std::string realityPublicKey(const Node& n) {
  // x25519From returns standard Base64, so the key is decoded to its 32 bytes and encoded again in
  // the other alphabet. Only the public half, the pair's second member, is used.
  const std::string standard = x25519From("reality-" + std::to_string(n.id)).second;
  return QByteArray::fromBase64(QByteArray::fromStdString(standard))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// The backup routes of an adaptive node: every member a client needs.
Json adaptiveBackups(const Node& n) {
  // The two backups differ in the JSON type of their port: a number for hysteria2, a string for
  // tuic. A client has to accept both. The "hy2-", "tuic-pass-" and "tuic-" seeds give three
  // unrelated values for one node.
  const std::string id = std::to_string(n.id);
  return Json{{"hysteria2", Json{{"port", 8443}, {"server_name", "hy2.selvane.test"},
                                 {"password", uuidFrom("hy2-" + id)}}},
              {"tuic", Json{{"port", "8444"}, {"server_name", "tuic.selvane.test"},
                            {"password", uuidFrom("tuic-pass-" + id)}, {"uuid", uuidFrom("tuic-" + id)}}}};
}

Json adaptivePolicy() {
  return Json{{"auto_failover", true},         {"auto_return", true},      {"allow_hysteria2", true},
              {"allow_tuic", true},            {"switch_after_failures", 2}, {"probe_interval_s", 30}};
}

// The size is passed explicitly because raw key bytes may include zeros, which would end a C
// string early.
std::string base64(const unsigned char* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64().toStdString();
}

// "pin-sha256:" and the SHA-256 of the server certificate's public key, once known.
std::string& serverPin() {
  // One value for the whole process, shared by all Catalogue objects. It is empty until
  // useServerCertificate succeeds, and legacyRow takes empty to mean that no certificate is known.
  static std::string pin;
  return pin;
}

Json relayJson(const std::string& host, int port) { return Json{{"host", host}, {"port", port}}; }

// Gives the flag in a form that depends on the id, so clients meet it as a boolean, a string or a
// number: id 8 yields true, and id 5 yields the string "1".
Json relayDirectFallback(int id) {
  switch (id % 4) {
    case 0: return true;
    case 1: return "1";
    case 2: return 1;
    default: return false;
  }
}

}  // namespace

// Turns any text into a stable UUID: the same seed always gives the same value, and different
// prefixes in the seed keep the uses of one id apart.
std::string uuidFrom(const std::string& seed) {
  const QByteArray hex = QCryptographicHash::hash(QByteArray::fromStdString(seed), QCryptographicHash::Sha256).toHex();
  // Half of the 64 hex digits of the hash are kept. The dashes go in last, so positions 12 and 16
  // are still the first digits of the third and fourth groups.
  std::string h = hex.left(32).toStdString();
  h[12] = '4';  // version 4 layout
  // The variant digit must be 8, 9, a or b. The character's code picks one: '0' is 48, 48 % 4 is
  // 0, giving '8'; 'a' is 97, 97 % 4 is 1, giving '9'.
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

// Returns the private key first and the public key second, both in standard Base64. The same seed
// always gives the same pair, which is how separately generated client and server configurations
// match.
std::pair<std::string, std::string> x25519From(const std::string& seed) {
  // SHA-256 yields exactly the 32 bytes an X25519 private key needs, whatever the length of the
  // seed; OpenSSL refuses a raw key of another size.
  const QByteArray raw = QCryptographicHash::hash(QByteArray::fromStdString(seed), QCryptographicHash::Sha256);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()),
                                   static_cast<std::size_t>(raw.size())),
      &EVP_PKEY_free);
  if (!key) throw std::runtime_error("X25519 key could not be made");
  unsigned char priv[32];
  unsigned char pub[32];
  // OpenSSL reads these lengths as the buffer sizes and overwrites them with the number of bytes
  // written.
  std::size_t privLen = sizeof priv;
  std::size_t pubLen = sizeof pub;
  EVP_PKEY_get_raw_private_key(key.get(), priv, &privLen);
  EVP_PKEY_get_raw_public_key(key.get(), pub, &pubLen);
  return {base64(priv, privLen), base64(pub, pubLen)};
}

// Replaces the process-wide pin, so OpenConnect rows built afterwards carry it while rows already
// handed out keep the old text. If the certificate cannot be parsed it throws and leaves the
// earlier pin in place.
void Catalogue::useServerCertificate(const std::string& pem) {
  // The BIO reads straight from the string's memory without copying it, so pem must stay alive and
  // unchanged until parsing is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) throw std::runtime_error("The server certificate cannot be read");
  unsigned char* der = nullptr;
  // Because der is null, OpenSSL allocates the output buffer itself, and it must be released with
  // OPENSSL_free. The encoding covers only the public key structure, so a renewed certificate with
  // the same key keeps the same pin.
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  if (size <= 0) throw std::runtime_error("The server certificate's public key cannot be read");
  const QByteArray digest = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(der), size),
                                                     QCryptographicHash::Sha256);
  OPENSSL_free(der);
  serverPin() = "pin-sha256:" + digest.toBase64().toStdString();
}

// Ids run from 1 to count without gaps, which find depends on. Place and family are picked by
// position in their tables, so a given id has the same place, family and addresses whatever the
// seed.
Catalogue Catalogue::generate(int count, unsigned seed) {
  Catalogue c;
  c.seed_ = seed;
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // size. The loop then does not run and the catalogue is empty.
  c.nodes_.reserve(static_cast<std::size_t>(std::max(count, 0)));
  std::map<std::string, int> perCity;
  // A small deterministic generator, so the same seed gives the same loads.
  unsigned state = seed * 2654435761u + 1;
  // The unsigned arithmetic wraps around by definition, so the sequence is the same on platforms
  // with a 32-bit unsigned. Each draw is between 0 and 32767, taken from the upper bits, which
  // vary better than the low ones in such a generator.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  };
  for (int id = 1; id <= count; ++id) {
    // The table of 50 places is a multiple of the ten families, so the same pair of place and
    // family returns every 50 ids: nodes 1 and 51 are both OpenVPN in Singapore.
    const Place& place = kPlaces[static_cast<std::size_t>(id - 1) % kPlaces.size()];
    const Family& family = kFamilies[static_cast<std::size_t>(id - 1) % kFamilies.size()];
    Node n;
    n.id = id;
    n.city = place.city;
    n.country = place.country;
    n.countryCode = place.code;
    n.region = place.region;
    n.family = family.key;
    n.protocolType = family.protocolType;
    // Half of the supplier's nodes name their kind, half say "openvpn".
    if (n.family == "oneconnect" && id % 20 < 10) n.protocolType = "openvpn";
    n.provider = family.provider;
    const std::string where = *place.city ? place.city : place.country;
    // Counts nodes that would otherwise share a name. The first gets no suffix and later ones a
    // number, so ids 1 and 51 become "Singapore OpenVPN" and "Singapore OpenVPN 2".
    const int number = ++perCity[where + family.key];
    n.name = where + " " + family.label + (number > 1 ? " " + std::to_string(number) : "");
    n.ip = loopback(10, id);
    n.port = family.port;
    // configText later takes both the "proto" line and the remote port from this value, so it
    // decides more than what the row displays.
    n.transport = n.family == "openvpn-tcp" ? "tcp" : "udp";
    // Capacity is 50, 100, 150 or 200. Each node makes two draws, this one first, so its figures
    // depend on the seed and its id but not on count. Another draw in the loop would change the
    // loads of the nodes after it.
    n.capacity = 50 + static_cast<int>(next() % 4) * 50;
    // The remainder is always below the capacity, so only the nodes marked full further down reach
    // it.
    n.connectedDevices = static_cast<int>(next() % static_cast<unsigned>(n.capacity));
    n.active = id % 13 != 0;
    n.full = id % 19 == 0;
    if (n.full) n.connectedDevices = n.capacity;
    // Ids divisible by 4 are even and so never hit a REALITY node, whose ids end in 5. The second
    // test adds every other one of those: 5, 25, 45 and so on. Backups need an id divisible by 8,
    // so REALITY nodes have a relay at most.
    if (id % 4 == 0 || id % 20 == 5) {
      n.relayHost = loopback(20, id);
      n.relayPort = 8443;
      if (id % 8 == 0) n.relayBackups = {{loopback(21, id), 9443}, {loopback(22, id), 10443}};
    }
    n.username = "dev-user-" + std::to_string(id);
    n.password = "dev-pass-" + std::to_string(id);
    c.nodes_.push_back(std::move(n));
  }
  return c;
}

const Node* Catalogue::find(int id) const {
  // Ids start at 1 and the list at 0, hence the shift below. The result points into the catalogue,
  // so it must not outlive it; an unknown id gives null.
  if (id < 1 || id > static_cast<int>(nodes_.size())) return nullptr;
  return &nodes_[static_cast<std::size_t>(id - 1)];
}

// The row's shape depends on the id: members switch between number and string, change name or
// disappear, always the same way for the same node. Node 35, for example, has both its id and its
// port as strings.
Json Catalogue::legacyRow(const Node& n) const {
  Json row;
  if (n.id % 7 == 0) {
    row["id"] = std::to_string(n.id);
  } else {
    row["id"] = n.id;
  }
  row["name"] = n.name;
  if (!n.city.empty()) row["city"] = n.city;
  row["country"] = n.country;
  row["country_code"] = n.countryCode;
  row["ip"] = n.ip;
  if (n.id % 5 == 0) {
    row["port"] = std::to_string(n.port);
  } else {
    row["port"] = n.port;
  }
  row["protocol"] = n.transport;
  row["tcp_port"] = 443;
  row["udp_port"] = "1194";
  row["config_url"] = "";
  // These nodes use another name and a number for the same fact: node 17 has "is_enabled": 1 and
  // no "is_active".
  if (n.id % 17 == 0) {
    row["is_enabled"] = n.active ? 1 : 0;
  } else {
    row["is_active"] = n.active;
  }
  // The test for 6 comes first, so node 66 has its capacity as a string although it is divisible
  // by 11 as well. Node 11 has no capacity member at all.
  if (n.id % 6 == 0) {
    row["capacity"] = std::to_string(n.capacity);
  } else if (n.id % 11 != 0) {
    row["capacity"] = n.capacity;
  }
  if (n.id % 4 == 1) {
    row["connected_devices"] = std::to_string(n.connectedDevices);
  } else {
    row["connected_devices"] = n.connectedDevices;
  }
  const double percent = n.capacity > 0 ? 100.0 * n.connectedDevices / n.capacity : 0.0;
  // "load" is a fraction and "load_percentage" a percentage: 50 devices of 200 give 0.25 and 25.
  // Node 6 carries both, node 2 only the first, node 3 only the second and node 1 neither.
  if (n.id % 2 == 0) row["load"] = percent / 100.0;
  if (n.id % 3 == 0) row["load_percentage"] = percent;
  row["is_full"] = n.full;
  row["order"] = n.id;
  row["vpn_protocol_type"] = n.protocolType;
  row["provider"] = n.provider;
  if (n.provider == "oneconnect") row["provider_server_id"] = "oc-" + std::to_string(n.id);
  row["use_file"] = n.id % 2;
  if (isV2RayFamily(n)) {
    row["v2ray_sub_protocol"] = isShadowsocks(n) ? "shadowsocks" : n.protocolType;
    row["v2ray_port"] = n.port;
    // A REALITY row describes the server but holds no UUID for it; that comes from
    // connectionMaterial, which can make one per user.
    if (isReality(n)) {
      row["v2ray_network"] = "tcp";
      row["v2ray_security"] = "reality";
      row["v2ray_public_key"] = realityPublicKey(n);
      row["v2ray_short_id"] = uuidFrom("short-" + std::to_string(n.id)).substr(0, 8);
      row["v2ray_host"] = "www.selvane.test";
      row["adaptive_policy"] = adaptivePolicy();
      row["protocol_config"] = Json{{"adaptive_backups", adaptiveBackups(n)}};
    } else if (isShadowsocks(n)) {
      // For Shadowsocks the security member names the cipher.
      row["v2ray_security"] = kShadowsocksMethod;
      row["v2ray_uuid"] = v2rayCredential(n);
    } else {
      row["v2ray_network"] = "ws";
      row["v2ray_security"] = "tls";
      row["v2ray_path"] = "/ws";
      row["v2ray_host"] = kV2RayServerName;
      if (n.protocolType == "trojan") {
        // Trojan signs in with a password rather than a UUID, so its credential goes into the
        // general password member.
        row["vpn_password"] = v2rayCredential(n);
      } else {
        row["v2ray_uuid"] = v2rayCredential(n);
      }
    }
  } else if (n.protocolType == "openconnect") {
    row["oc_server_url"] = "https://" + n.ip + ":" + std::to_string(n.port);
    row["oc_auth_group"] = "default";
    // Without a known certificate the pin is a placeholder no gateway matches.
    row["oc_servercert"] =
        serverPin().empty() ? "pin-sha256:" + x25519From("oc-" + std::to_string(n.id)).second : serverPin();
    // The gateway login differs from the general one added further down: node 4 has
    // "oc-dev-user-4" here and "dev-user-4" as "vpn_username".
    row["oc_username"] = "oc-" + n.username;
    row["oc_password"] = "oc-" + n.password;
  }
  // Trojan is left out because its credential already sits in "vpn_password" and would be
  // overwritten. REALITY rows get no login here either.
  if (!isReality(n) && n.protocolType != "trojan") {
    row["vpn_username"] = n.username;
    row["vpn_password"] = n.password;
  }
  if (n.relayHost) row["relay"] = relayJson(*n.relayHost, n.relayPort);
  if (!n.relayBackups.empty()) {
    Json backups = Json::array();
    // Backup ports are strings here, while the main relay's port and the backups in
    // connectionMaterial are numbers.
    for (const auto& [host, port] : n.relayBackups) backups.push_back(Json{{"host", host}, {"port", std::to_string(port)}});
    row["relay_backups"] = backups;
  }
  if (n.relayHost) row["relay_direct_fallback"] = relayDirectFallback(n.id);
  return row;
}

// Starts from legacyRow, so the variations by id carry over, and a change there shows up here too.
Json Catalogue::protocolRow(const Node& n) const {
  Json row = legacyRow(n);
  row.erase("config_url");
  row.erase("load");
  // Set for every node, replacing the value legacyRow gives only to ids divisible by 3. The
  // capacity test avoids a division by zero.
  row["load_percentage"] = n.capacity > 0 ? 100.0 * n.connectedDevices / n.capacity : 0.0;
  row["v2ray_share_url"] = "";
  if (isV2RayFamily(n) && !isReality(n) && !isShadowsocks(n)) {
    const std::string scheme = n.protocolType;
    row["v2ray_share_url"] = scheme + "://" + uuidFrom("guest-" + std::to_string(n.id)) + "@" + n.ip + ":" +
                             std::to_string(n.port) + "?type=ws&security=tls&path=%2Fws#" + std::to_string(n.id);
  }
  // The three ways the catalogue names what a node offers.
  switch (n.id % 3) {
    case 0:
      row["supported_protocols"] = Json::array({n.protocolType});
      break;
    case 1:
      row["protocols"] = Json::array({n.protocolType, "tcp"});
      break;
    default:
      // A REALITY node already has its adaptive backups under this name, and they must survive:
      // node 5 keeps them, while node 8 gets the plain "udp" and "tcp" entries.
      if (!row.contains("protocol_config")) row["protocol_config"] = Json{{"udp", Json::object()}, {"tcp", Json::object()}};
      break;
  }
  return row;
}

Json Catalogue::legacyRows() const {
  Json rows = Json::array();
  for (const auto& n : nodes_) rows.push_back(legacyRow(n));
  return rows;
}

// Unlike legacyRows, which returns a bare array, this wraps the rows in an object with "success"
// and "data".
Json Catalogue::protocolRows() const {
  Json rows = Json::array();
  for (const auto& n : nodes_) rows.push_back(protocolRow(n));
  return Json{{"success", true}, {"data", rows}};
}

// The relay members are present for every node, with null, an empty array or false when there is
// no relay, whereas legacyRow omits them. Only REALITY nodes get connection parameters on top.
Json Catalogue::connectionMaterial(const Node& n, const std::string& userId) const {
  Json data;
  data["node_id"] = std::to_string(n.id);
  data["relay"] = n.relayHost ? relayJson(*n.relayHost, n.relayPort) : Json(nullptr);
  Json backups = Json::array();
  for (const auto& [host, port] : n.relayBackups) backups.push_back(relayJson(host, port));
  data["relay_backups"] = backups;
  data["relay_direct_fallback"] = n.relayHost ? relayDirectFallback(n.id) : Json(false);
  if (isReality(n)) {
    // With a user the UUID is tied to both user and node, from a seed such as "user-42-5"; without
    // one it comes from "guest-5". The same user thus gets a different UUID on each node, and the
    // same one on each call.
    const std::string uuid = uuidFrom((userId.empty() ? "guest-" : "user-" + userId + "-") + std::to_string(n.id));
    data["ip"] = n.ip;
    data["port"] = n.port;
    data["vpn_protocol_type"] = "vless";
    data["v2ray_sub_protocol"] = "vless";
    data["v2ray_uuid"] = uuid;
    data["vpn_username"] = uuid;
    data["vpn_password"] = "";
    data["v2ray_network"] = "tcp";
    data["v2ray_security"] = "reality";
    data["v2ray_public_key"] = realityPublicKey(n);
    // Must use the same seed text and length as legacyRow, so that both answers give the same
    // short id for a node.
    data["v2ray_short_id"] = uuidFrom("short-" + std::to_string(n.id)).substr(0, 8);
    data["v2ray_host"] = "www.selvane.test";
    data["v2ray_port"] = n.port;
  }
  return data;
}

// Creates one inbound for each VLESS, VMess, Trojan and Shadowsocks node. The TLS inbounds share
// the one certificate and key given by path; Shadowsocks uses none.
Json Catalogue::v2rayServerDocument(const std::string& certFile, const std::string& keyFile) const {
  const Json tls = Json{{"certificates", Json::array({Json{{"certificateFile", certFile}, {"keyFile", keyFile}}})}};
  Json inbounds = Json::array();
  for (const auto& n : nodes_) {
    if (!isV2RayFamily(n) || isReality(n)) continue;
    Json inbound = Json::object();
    inbound["tag"] = "node-" + std::to_string(n.id);
    // Nodes of a family share a port, so each inbound has to bind its node's own loopback address
    // to avoid a clash.
    inbound["listen"] = n.ip;
    inbound["port"] = n.port;
    const std::string credential = v2rayCredential(n);
    if (isShadowsocks(n)) {
      inbound["protocol"] = "shadowsocks";
      inbound["settings"] = Json{{"method", kShadowsocksMethod}, {"password", credential}, {"network", "tcp,udp"}};
    } else if (n.protocolType == "trojan") {
      inbound["protocol"] = "trojan";
      inbound["settings"] = Json{{"clients", Json::array({Json{{"password", credential}}})}};
      inbound["streamSettings"] = Json{{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", tls}};
    } else if (n.protocolType == "vless") {
      inbound["protocol"] = "vless";
      // V2Ray wants "decryption" spelled out as "none" for a VLESS inbound, even though nothing is
      // encrypted at that layer.
      inbound["settings"] = Json{{"clients", Json::array({Json{{"id", credential}}})}, {"decryption", "none"}};
      // The client's document has no path of its own: "/".
      inbound["streamSettings"] = Json{{"network", "ws"}, {"security", "tls"}, {"tlsSettings", tls}};
    } else {
      inbound["protocol"] = "vmess";
      inbound["settings"] = Json{{"clients", Json::array({Json{{"id", credential}, {"alterId", 0}}})}};
      inbound["streamSettings"] = Json{{"network", "ws"},
                                       {"wsSettings", Json{{"path", "/ws"}}},
                                       {"security", "tls"},
                                       {"tlsSettings", tls}};
    }
    inbounds.push_back(inbound);
  }
  Json doc = Json::object();
  doc["log"] = Json{{"loglevel", "warning"}};
  doc["inbounds"] = inbounds;
  // The "freedom" outbound connects straight to the requested destination, so traffic leaves from
  // the machine the server runs on.
  doc["outbounds"] = Json::array({Json{{"protocol", "freedom"}}});
  return doc;
}

namespace {

// The node's address inside the WireGuard lab subnet.
std::string wireGuardAddress(const Node& n) {
  return "10.66." + std::to_string(n.id / 250) + "." + std::to_string(n.id % 250 + 2);
}

}  // namespace

std::optional<std::string> Catalogue::configText(const Node& n, const std::string& caPem,
                                                 const std::string& tunnelEndpoint) const {
  // A given tunnel endpoint replaces the address of every node, so all configurations then lead to
  // the same host and differ only in keys, addresses, ports or transport.
  const std::string endpoint = tunnelEndpoint.empty() ? n.ip : tunnelEndpoint;
  if (n.protocolType == "wireguard") {
    // Every sample node shares the lab's one WireGuard server, and routes only
    // the lab's subnets: never the machine's default route or its DNS.
    const auto client = x25519From("wg-client-" + std::to_string(n.id));
    // Only the public half of this pair goes into the client's text; wireGuardServerConfig writes
    // the private half from the same seed.
    const auto server = x25519From(kWireGuardServerSeed);
    return "[Interface]\nPrivateKey = " + client.first + "\nAddress = " + wireGuardAddress(n) +
           "/32\n\n[Peer]\nPublicKey = " + server.second + "\nAllowedIPs = " + kWireGuardLabRoutes +
           "\nEndpoint = " + endpoint + ":" + std::to_string(n.port) + "\nPersistentKeepalive = 25\n";
  }
  // Both types are needed, since half of the OneConnect nodes carry "openvpn" as their type and
  // the others "oneconnect".
  if (n.protocolType == "openvpn" || n.protocolType == "oneconnect") {
    // A server that pushes a default route or DNS is not followed by the
    // samples: they carry the lab's subnets only.
    std::string text = "client\ndev tun\nproto " + n.transport + "\nremote " + endpoint + " " +
                       std::to_string(n.transport == "tcp" ? 443 : 1194) +
                       "\nresolv-retry infinite\nnobind\npersist-key\npersist-tun\nauth-user-pass\n"
                       "remote-cert-tls server\ncipher AES-256-GCM\n"
                       "pull-filter ignore \"redirect-gateway\"\npull-filter ignore \"dhcp-option\"\n"
                       "pull-filter ignore \"route-ipv6\"\nverb 3\n";
    // The closing tag must start on its own line, so a newline is added only if the PEM text lacks
    // one. With no CA the whole block is left out.
    if (!caPem.empty()) text += "<ca>\n" + caPem + (caPem.back() == '\n' ? "" : "\n") + "</ca>\n";
    return text;
  }
  // Other protocols have no text configuration; their clients are set up from the JSON members
  // instead.
  return std::nullopt;
}

// Lists every WireGuard node as a peer, with its key and address derived exactly as in configText;
// changing the seed text or address rule in one place only would stop the handshake or the
// routing. Clients take their port from the family table, not from the constant used here, so a
// change to one does not reach the other.
std::string Catalogue::wireGuardServerConfig() const {
  std::string text = "[Interface]\nPrivateKey = " + x25519From(kWireGuardServerSeed).first + "\nListenPort = " +
                     std::to_string(kWireGuardLabPort) + "\n";
  for (const auto& n : nodes_) {
    if (n.protocolType != "wireguard") continue;
    text += "\n[Peer]\nPublicKey = " + x25519From("wg-client-" + std::to_string(n.id)).second +
            "\nAllowedIPs = " + wireGuardAddress(n) + "/32\n";
  }
  return text;
}

}  // namespace selvane::devserver
