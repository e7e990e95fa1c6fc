#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/optional_text.h"
#include "app/core/api/shared_text.h"

namespace selvane::app {

// One relay host and port through which a node can be reached.
struct RelayEndpoint {
  std::string host;
  int port = 0;

  // A relay from any JSON value: nothing unless the value is an object with a
  // non-empty host made only of letters, digits and "._:-[]" (names, IPv4 and
  // bracketed IPv6 addresses) and a port from 1 to 65535 (a number or a
  // decimal text). Never throws.
  static std::optional<RelayEndpoint> fromJson(const nlohmann::ordered_json& value);
  // {"host": host, "port": port}
  nlohmann::ordered_json toJson() const;
};

// One node of the service: where it is, how loaded, which tunnel protocol it
// speaks with the material each protocol needs, and its relay endpoints.
//
// A record is a value: a change (fresh credentials, a relay rewrite) is a
// modified copy. The defaults are what a reader makes of an empty row.
struct VpnServer {
  using Json = nlohmann::ordered_json;

  std::string id = "null";
  std::string name = "Unknown Node";
  std::string ip;
  // Texts that most nodes share with many others are held once (SharedText).
  SharedText country;      // the row's city when it has one, else its country
  SharedText countryCode;  // upper case
  SharedText flag = "\U0001F30D";
  std::int64_t latency = 0;  // always 0 from a reader
  std::string configUrl;
  double load = 0.0;  // fraction, 0..1
  SharedText protocol = "udp";
  SharedText tcpPort = "1194";
  SharedText udpPort = "1194";
  std::int64_t port = 1194;
  std::string vpnUsername;
  std::string vpnPassword;
  std::int64_t connectedDevices = 0;
  std::int64_t order = 0;
  std::int64_t capacity = 100;
  double loadPercentage = 0.0;
  SharedTextList protocols;  // shared by the nodes of one catalogue that offer the same
  SharedText vpnProtocolType = "openvpn";
  SharedText provider = "manual";
  // The texts most nodes leave unset are one pointer each (OptionalText).
  OptionalText providerServerId;
  std::optional<Json> providerPayload;  // an object when present
  OptionalText flagUrl;
  OptionalText v2raySubProtocol;
  OptionalText v2rayUuid;
  OptionalText v2rayNetwork;
  OptionalText v2raySecurity;
  OptionalText v2rayPath;
  OptionalText v2rayHost;
  OptionalText v2rayPublicKey;
  OptionalText v2rayShortId;
  std::optional<std::int64_t> v2rayPort;
  Json adaptiveBackups = Json::object();
  Json adaptivePolicy = Json::object();
  OptionalText ocServerUrl;
  OptionalText ocAuthGroup;
  OptionalText ocServercert;
  OptionalText ocUsername;
  OptionalText ocPassword;
  std::optional<RelayEndpoint> relay;
  std::vector<RelayEndpoint> relayBackups;
  // The flags together, so that they share one word.
  bool isActive = true;
  bool useFile = false;
  bool isFull = false;
  bool isImported = false;
  bool relayDirectFallback = false;

  // A row of the legacy list, or a record the app wrote with toJson. Throws
  // platform::json::JsonTypeError when a strictly typed member holds another
  // type (or the row is not an object).
  static VpnServer fromJson(const Json& row);
  // A row of the protocol-aware catalogue; throws as fromJson does.
  static VpnServer fromJsonWithProtocols(const Json& row);

  // Every key, always present (absent values as null). A REALITY node's
  // credentials are not written; "city" is written as null, so a written
  // record reads back with its name and country.
  Json toJson() const;

  // The record with the relay route of a connection answer: "relay",
  // "relay_backups" and "relay_direct_fallback" taken as a reader takes them;
  // a member the answer lacks (or an answer that is not an object) clears
  // its field. Never throws.
  VpnServer withRelayRoute(const Json& material) const;
  // The record with a REALITY node's connection answer laid over it: each
  // connection member the answer holds (address, ports, protocol, the V2Ray
  // and OpenConnect members, adaptive backups and policy, the relay route)
  // replaces the record's own, read as a reader reads it; a member the answer
  // lacks keeps the record's value. A REALITY record's own credentials never
  // count (they come only from the answer, as its JSON form carries none).
  // Catalogue members (name, place, load) are not connection material and
  // are left alone. Throws as fromJson does when a strictly typed member
  // holds another type or the answer is not an object.
  VpnServer withConnectionMaterial(const Json& material) const;

  // The V2Ray family: "v2ray", "vless", "vmess", "trojan" (exact).
  bool isV2Ray() const;
  bool isOneConnect() const;
};

// The records of a catalogue answer's JSON text: a list of rows, or an object
// whose "data" member is one (its last "data" when it has several), each row
// read as VpnServer::fromJson reads it (legacy) or fromJsonWithProtocols.
// Read from the parser's events, without a tree of the text; the records and
// every failure are those of decoding the text (platform::json::decode) and
// reading the tree (ApiService::readServers): a text that is not JSON or
// nests too deep fails as decode fails it, before any failure of its rows.
std::vector<VpnServer> readServerListText(std::string_view text, bool withProtocols);

}  // namespace selvane::app
