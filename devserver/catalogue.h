#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace selvane::devserver {

using Json = nlohmann::ordered_json;

// One node of the sample catalogue. Every address lies in 127.0.0.0/8.
struct Node {
  int id = 0;
  std::string name;
  std::string city;
  std::string country;
  std::string countryCode;  // as the rows carry it (one sample row is lower case)
  std::string region;       // "apac", "mea", "na", "oc", "eu", "sa", "other"
  std::string family;       // see kFamilies in catalogue.cpp
  std::string protocolType; // "vpn_protocol_type"
  std::string provider;
  std::string ip;
  int port = 0;
  std::string transport;    // OpenVPN "udp" or "tcp"
  int capacity = 100;
  int connectedDevices = 0;
  bool active = true;
  bool full = false;
  std::optional<std::string> relayHost;
  int relayPort = 0;
  std::vector<std::pair<std::string, int>> relayBackups;
  std::string username;
  std::string password;
};

// The sample catalogue: `count` nodes spread over every region and every
// protocol family, the same for the same count and seed.
class Catalogue {
 public:
  static Catalogue generate(int count, unsigned seed = 1);

  const std::vector<Node>& nodes() const { return nodes_; }
  const Node* find(int id) const;

  // A row of the legacy list and of the protocol-aware catalogue. The rows
  // vary their forms on purpose (numbers as texts, missing members, the
  // three ways of naming protocols) the way the real backend's rows do.
  Json legacyRow(const Node& node) const;
  Json protocolRow(const Node& node) const;
  Json legacyRows() const;
  Json protocolRows() const;

  // The "data" of a node's connection answer; `userId` empty for a guest.
  Json connectionMaterial(const Node& node, const std::string& userId) const;

  // The document of a local V2Ray server that answers every VMess, VLESS,
  // Trojan and Shadowsocks node (not REALITY) at its address and port, with
  // the devserver's test certificate for the TLS ones.
  Json v2rayServerDocument(const std::string& certFile, const std::string& keyFile) const;

  // The certificate (PEM) this devserver presents: the OpenConnect nodes'
  // `oc_servercert` pins its public key, so a client accepts a local gateway
  // that presents it. Throws std::runtime_error for a text without one.
  static void useServerCertificate(const std::string& pem);

  // The node's tunnel configuration text, when it has one (OpenVPN, WireGuard).
  // It routes only the lab's subnets (10.66.0.0/16 for WireGuard, the lab
  // backend's 10.69.0.1) and takes no DNS. `tunnelEndpoint`, when given, is
  // where the local OpenVPN and WireGuard servers answer (scripts/lab); else
  // the node's own address.
  std::optional<std::string> configText(const Node& node, const std::string& caPem,
                                        const std::string& tunnelEndpoint = {}) const;

  // The lab's WireGuard server (a `wg setconf` document): one interface whose
  // peers are every WireGuard node of the catalogue, each with its address.
  std::string wireGuardServerConfig() const;

  static constexpr const char* kWireGuardServerSeed = "wg-lab-server";
  static constexpr const char* kWireGuardLabRoutes = "10.66.0.0/16, 10.69.0.1/32";
  static constexpr int kWireGuardLabPort = 51820;

 private:
  std::vector<Node> nodes_;
  unsigned seed_ = 1;
};

// A deterministic UUID text made from `seed`.
std::string uuidFrom(const std::string& seed);
// An X25519 key pair made from `seed`: private and public key, base64.
std::pair<std::string, std::string> x25519From(const std::string& seed);

}  // namespace selvane::devserver
