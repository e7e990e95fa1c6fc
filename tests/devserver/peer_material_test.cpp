// The sample catalogue's material for the tunnel peers: what the builders and
// the engines accept, and the local V2Ray server that answers its nodes.
#include <gtest/gtest.h>

#include <QProcess>
#include <regex>
#include <sstream>
#include <vector>

#include "devserver/catalogue.h"
#include "devserver/testing/devserver_process.h"
#include "tests/support/temp_dir.h"

namespace selvane::devserver {
namespace {

TEST(PeerMaterial, RealityNodesCarryUrlSafeKeysAndCompleteBackups) {
  const Catalogue catalogue = Catalogue::generate(64);
  const std::regex key("^[A-Za-z0-9_-]{43}$");
  int reality = 0;
  for (const auto& node : catalogue.nodes()) {
    const Json row = catalogue.legacyRow(node);
    if (row.value("v2ray_security", "") != "reality") continue;
    ++reality;
    EXPECT_TRUE(std::regex_match(row["v2ray_public_key"].get<std::string>(), key)) << row["v2ray_public_key"];
    EXPECT_EQ(catalogue.connectionMaterial(node, "")["v2ray_public_key"], row["v2ray_public_key"]);
    const Json& backups = row["protocol_config"]["adaptive_backups"];
    for (const char* name : {"hysteria2", "tuic"}) {
      ASSERT_TRUE(backups.contains(name)) << name;
      for (const char* member : {"port", "server_name", "password"}) EXPECT_TRUE(backups[name].contains(member));
    }
    EXPECT_FALSE(backups["tuic"].value("uuid", "").empty());
    for (const char* flag : {"auto_failover", "auto_return", "allow_hysteria2", "allow_tuic"}) {
      EXPECT_EQ(row["adaptive_policy"][flag], true) << flag;
    }
  }
  EXPECT_GT(reality, 0);
}

TEST(PeerMaterial, OpenConnectNodesPinTheCertificateTheServerPresents) {
  const auto certificate = testing::DevServerProcess::certificateDir() / "server.pem";
  QProcess openssl;
  openssl.start(QStringLiteral("bash"),
                {"-c", QString::fromStdString("openssl x509 -in '" + certificate.string() +
                                              "' -pubkey -noout | openssl pkey -pubin -outform der | "
                                              "openssl dgst -sha256 -binary | base64")});
  ASSERT_TRUE(openssl.waitForFinished(15000));
  const std::string expected = "pin-sha256:" + openssl.readAllStandardOutput().trimmed().toStdString();

  Catalogue::useServerCertificate(selvane::testing::readFile(certificate));
  const Catalogue catalogue = Catalogue::generate(64);
  int pinned = 0;
  for (const auto& node : catalogue.nodes()) {
    const Json row = catalogue.legacyRow(node);
    if (row["vpn_protocol_type"] != "openconnect") continue;
    ++pinned;
    EXPECT_EQ(row["oc_servercert"], expected);
  }
  EXPECT_GT(pinned, 0);
  EXPECT_THROW(Catalogue::useServerCertificate("no certificate"), std::runtime_error);
}

TEST(PeerMaterial, TheLocalV2RayServerAnswersEveryRunnableV2RayNode) {
  const Catalogue catalogue = Catalogue::generate(64);
  const Json server = catalogue.v2rayServerDocument("/certs/server.pem", "/certs/server.key");
  std::map<std::pair<std::string, int>, Json> inbounds;
  for (const auto& inbound : server["inbounds"]) {
    EXPECT_EQ(inbound["listen"].get<std::string>().rfind("127.", 0), 0u) << "loopback only";
    inbounds[{inbound["listen"], inbound["port"]}] = inbound;
  }
  std::set<std::string> kinds;
  for (const auto& node : catalogue.nodes()) {
    const Json row = catalogue.legacyRow(node);
    if (!row.contains("v2ray_sub_protocol") || row.value("v2ray_security", "") == "reality") continue;
    const auto found = inbounds.find({row["ip"].get<std::string>(), row["v2ray_port"].get<int>()});
    ASSERT_NE(found, inbounds.end()) << row.dump();
    const Json& inbound = found->second;
    const std::string kind = row["v2ray_sub_protocol"];
    kinds.insert(kind);
    EXPECT_EQ(inbound["protocol"], kind);
    const std::string credential = kind == "trojan" ? row["vpn_password"] : row["v2ray_uuid"];
    const std::string served = kind == "shadowsocks" ? inbound["settings"]["password"]
                               : kind == "trojan"    ? inbound["settings"]["clients"][0]["password"]
                                                     : inbound["settings"]["clients"][0]["id"];
    EXPECT_EQ(served, credential) << kind;
    if (kind != "shadowsocks") {
      EXPECT_EQ(row["v2ray_host"], "localhost") << "a name the test certificate carries";
      EXPECT_EQ(inbound["streamSettings"]["security"], "tls");
    } else {
      EXPECT_EQ(inbound["settings"]["method"], row["v2ray_security"]);
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"vmess", "vless", "trojan", "shadowsocks"}));
}

}  // namespace
}  // namespace selvane::devserver

namespace selvane::devserver {
namespace {

// The value of `key = value` lines of a WireGuard text, in order.
std::vector<std::string> wireGuardValues(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " = ", 0) == 0) values.push_back(line.substr(key.size() + 3));
  }
  return values;
}

// The samples route only the lab's subnets: whatever server they meet, the
// machine's default route and DNS stay its own.
TEST(PeerMaterial, TunnelSamplesNeverTakeTheDefaultRouteOrDns) {
  const Catalogue catalogue = Catalogue::generate(64);
  int openVpn = 0;
  int wireGuard = 0;
  for (const auto& node : catalogue.nodes()) {
    SCOPED_TRACE(node.name);
    const auto text = catalogue.configText(node, "", "198.18.66.2");
    if (!text) continue;
    if (node.protocolType == "wireguard") {
      ++wireGuard;
      EXPECT_EQ(wireGuardValues(*text, "AllowedIPs"), std::vector<std::string>{"10.66.0.0/16, 10.69.0.1/32"});
      EXPECT_TRUE(wireGuardValues(*text, "DNS").empty());
      EXPECT_EQ(text->find("0.0.0.0/0"), std::string::npos);
      EXPECT_EQ(text->find("::/0"), std::string::npos);
      EXPECT_EQ(wireGuardValues(*text, "Endpoint"), std::vector<std::string>{"198.18.66.2:51820"});
    } else {
      ++openVpn;
      std::istringstream lines(*text);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pull-filter ignore ", 0) == 0) continue;
        EXPECT_EQ(line.find("redirect-gateway"), std::string::npos) << line;
        EXPECT_EQ(line.find("dhcp-option"), std::string::npos) << line;
      }
      for (const char* ignored : {"redirect-gateway", "dhcp-option", "route-ipv6"}) {
        EXPECT_NE(text->find(std::string("pull-filter ignore \"") + ignored + "\""), std::string::npos) << ignored;
      }
      EXPECT_NE(text->find("remote 198.18.66.2 "), std::string::npos);
    }
    // Without the lab the node's own address stands.
    EXPECT_NE(catalogue.configText(node, "")->find(node.ip), std::string::npos);
  }
  EXPECT_GT(openVpn, 0);
  EXPECT_GT(wireGuard, 0);
}

// The lab's WireGuard server knows every WireGuard node: its key and its one address.
TEST(PeerMaterial, TheLabsWireGuardServerHasAPeerForEveryWireGuardNode) {
  const Catalogue catalogue = Catalogue::generate(64);
  const std::string server = catalogue.wireGuardServerConfig();
  const auto serverKey = x25519From(Catalogue::kWireGuardServerSeed);
  EXPECT_EQ(wireGuardValues(server, "PrivateKey"), std::vector<std::string>{serverKey.first});
  EXPECT_EQ(wireGuardValues(server, "ListenPort"), std::vector<std::string>{"51820"});
  const auto keys = wireGuardValues(server, "PublicKey");
  const auto addresses = wireGuardValues(server, "AllowedIPs");
  std::size_t index = 0;
  for (const auto& node : catalogue.nodes()) {
    if (node.protocolType != "wireguard") continue;
    SCOPED_TRACE(node.name);
    const std::string client = *catalogue.configText(node, "");
    ASSERT_LT(index, keys.size());
    EXPECT_EQ(wireGuardValues(client, "PublicKey"), std::vector<std::string>{serverKey.second});
    const auto clientKey = x25519From("wg-client-" + std::to_string(node.id));
    EXPECT_EQ(wireGuardValues(client, "PrivateKey"), std::vector<std::string>{clientKey.first});
    EXPECT_EQ(keys[index], clientKey.second);
    EXPECT_EQ(wireGuardValues(client, "Address"), std::vector<std::string>{addresses[index]});
    ++index;
  }
  EXPECT_EQ(index, keys.size());
  EXPECT_GT(index, 0u);
}

}  // namespace
}  // namespace selvane::devserver
