// The WireGuard configuration reader, and the real interface against a real
// peer in network namespaces of the test's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "netext/extensions/wireguard_config.h"
#include "netext/extensions/wireguard_device.h"
#include "tests/netext/wireguard_lab.h"
#include "tests/support/temp_dir.h"

namespace selvane::netext {
namespace {

namespace wg = extension::wireguard;
using testing::eventually;
using testing::WireGuardLab;

// Both constants have the full shape of a WireGuard key: 32 bytes in base64, so 44 characters
// ending in "=". The APeerThatNeverAnswers test relies on that length when it swaps kKeyA into a
// configuration in place.
constexpr const char* kKeyA = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kKeyB = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// `interfaceExtra` lands between PrivateKey and [Peer], so it has to end in a newline or it would
// run into the section header. Passing `peerExtra` replaces the default AllowedIPs line, which is
// why the cases that add a peer key repeat it.
std::string config(const std::string& interfaceExtra, const std::string& peerExtra = "AllowedIPs = 10.9.0.0/24\n") {
  return std::string("[Interface]\nPrivateKey = ") + kKeyA + "\n" + interfaceExtra + "[Peer]\nPublicKey = " + kKeyB +
         "\nEndpoint = 192.0.2.1:51820\n" + peerExtra;
}

TEST(WireGuardConfig, SplitsWgQuickKeysFromWhatWgTakes) {
  const auto parsed = wg::parseConfig(config(
      "Address = 10.9.0.2/32, fd00::2/128\nDNS = 10.9.0.1, 2001:db8::53, corp.example\nMTU = 1380\n"
      "Table = auto\nSaveConfig = true\nListenPort = 51000  # a comment\n",
      "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"));
  ASSERT_TRUE(parsed.config) << parsed.error;
  const auto& c = *parsed.config;
  // Compared as a whole string: Address, DNS, MTU, Table and SaveConfig must be gone, the trailing
  // comment cut from ListenPort, and the remaining keys left in their order.
  EXPECT_EQ(c.setconf, std::string("[Interface]\nPrivateKey = ") + kKeyA + "\nListenPort = 51000\n[Peer]\nPublicKey = " +
                           kKeyB + "\nEndpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n");
  ASSERT_EQ(c.addresses.size(), 2u);
  EXPECT_EQ(c.addresses[0].text(), "10.9.0.2/32");
  EXPECT_EQ(c.addresses[1].text(), "fd00::2/128");
  // One DNS line feeds two lists: entries that are IP addresses become servers, and the name
  // corp.example becomes a search domain.
  EXPECT_EQ(c.dnsServers, (std::vector<std::string>{"10.9.0.1", "2001:db8::53"}));
  EXPECT_EQ(c.dnsDomains, std::vector<std::string>{"corp.example"});
  EXPECT_EQ(c.mtu, 1380);
  // AllowedIPs holds the default route of both families, so the answer is true for either
  // argument.
  EXPECT_TRUE(c.fullTunnel(false));
  EXPECT_TRUE(c.fullTunnel(true));
  ASSERT_EQ(c.peers.size(), 1u);
  EXPECT_TRUE(c.peers[0].keepsAlive);
}

// Every value that would reach a command line has its exact form, or the
// configuration is refused; commands are refused in any spelling.
TEST(WireGuardConfig, RefusesWhatCouldBecomeACommandOrAnArgument) {
  // Each text is paired with a fragment its error must contain. "PRE UP" is expected as an unknown
  // key, not as a command, because the space keeps it from matching a hook's name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {config("PostUp = touch /tmp/x\n"), "command"},
      {config("  postup=touch /tmp/x\n"), "command"},
      {config("PRE UP = x\n"), "Unknown"},
      {config("PreDown\t=\tx\n"), "command"},
      {config("", "AllowedIPs = 10.9.0.0/24\nPostDown = x\n"), "command"},
      {config("Address = -10.9.0.2/32\n"), "Address"},
      {config("Address = 10.9.0.2/33\n"), "Address"},
      {config("Address = 10.9.0.2/32 dev lo\n"), "Address"},
      {config("DNS = -x\n"), "DNS"},
      {config("DNS = a;b\n"), "DNS"},
      {config("MTU = 1380 up\n"), "MTU"},
      {config("Table = 1234; reboot\n"), "Table"},
      {config("", "AllowedIPs = 0.0.0.0/0 table 5\n"), "AllowedIPs"},
      {config("", "AllowedIPs = 10.9.0.0/24\nEndpoint = $(reboot):1\n"), "Endpoint"},
      {config("PrivateKey2 = x\n"), "Unknown"},
      {std::string("[Interface]\nPrivateKey = ") + kKeyA + "\n", "no peer"},
      {std::string("[Interface]\nPrivateKey = /etc/shadow\n[Peer]\nPublicKey = ") + kKeyB + "\n", "private key"},
      {std::string("[Interface]\nPrivateKey = ") + kKeyA + "\n[Peer]\nAllowedIPs = 10.0.0.0/8\n", "public key"},
      {"", "Invalid"},
      {std::string("PrivateKey = ") + kKeyA + "\n", "outside"},
  };
  for (const auto& [text, why] : cases) {
    const auto parsed = wg::parseConfig(text);
    EXPECT_FALSE(parsed.config) << text;
    // Checking the reason keeps a case from passing by accident, for example when "MTU = 1380 up"
    // is refused over something other than its MTU.
    EXPECT_NE(parsed.error.find(why), std::string::npos) << parsed.error << " for\n" << text;
  }
}

class WireGuardDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = WireGuardLab::unavailable()) GTEST_SKIP() << *why;
    // Building the lab moves this thread into the client namespace, so it must precede any Device;
    // otherwise the interface would be made in the machine's own namespace.
    lab.emplace();
  }
  // Runs after a skip too, when `lab` is empty and the reset does nothing. Devices are locals of
  // the test bodies, so they are destroyed before the thread leaves the client namespace here.
  void TearDown() override { lab.reset(); }

  selvane::testing::TempDir run;
  std::optional<WireGuardLab> lab;
};

// A split tunnel and a full one (policy routing): handshake, a packet across,
// counters, and nothing left after the tear-down.
TEST_F(WireGuardDeviceTest, BringsUpAnInterfaceThatCarriesTrafficAndRemovesItAll) {
  // Both passes share one lab and one run directory, so the second also depends on the first
  // having cleaned up.
  for (const std::string allowed : {"10.232.1.0/24", "0.0.0.0/0, ::/0"}) {
    SCOPED_TRACE(allowed);
    const auto parsed = wg::parseConfig(lab->clientConfig(allowed));
    ASSERT_TRUE(parsed.config) << parsed.error;
    {
      // The inner scope makes the destructor the tear-down being tested; the checks after the
      // closing brace see what it left.
      wg::Device device(run.path());
      ASSERT_EQ(device.bringUp(*parsed.config), std::nullopt);
      EXPECT_EQ(lab->clientDevices(), std::vector<std::string>{device.name()});
      EXPECT_TRUE(std::filesystem::exists(run / wg::Device::kRecordFile));
      // WireGuard stays silent until it has something to send, and this configuration sets no
      // keepalive, so the handshake has to be prompted.
      device.askForHandshake();
      EXPECT_TRUE(eventually([&] { return device.traffic() && device.traffic()->latestHandshake > 0; }))
          << "no handshake with the peer";
      EXPECT_TRUE(lab->pingPeer());
      const auto traffic = device.traffic();
      ASSERT_TRUE(traffic);
      EXPECT_GT(traffic->received, 0u);
      EXPECT_GT(traffic->sent, 0u);
      // `full` is the expected result of both rule checks: the split tunnel must add neither rule,
      // the full one must add them.
      const bool full = allowed.find("0.0.0.0/0") != std::string::npos;
      EXPECT_EQ(lab->rules("-4").find("suppress_prefixlength 0") != std::string::npos, full) << lab->rules("-4");
      EXPECT_EQ(lab->rules("-6").find("not from all fwmark") != std::string::npos, full) << lab->rules("-6");
      // The private key was on disk only while wg read it.
      for (const auto& entry : std::filesystem::directory_iterator(run.path())) {
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
      }
    }
    EXPECT_EQ(lab->clientDevices(), std::vector<std::string>{});
    // Polled, because the userspace process may take a moment to exit after its interface is gone.
    EXPECT_TRUE(eventually([] { return !WireGuardLab::clientUserspaceRuns(); }));
    EXPECT_EQ(lab->rules("-4").find("suppress_prefixlength"), std::string::npos) << lab->rules("-4");
    EXPECT_EQ(lab->rules("-4").find("fwmark"), std::string::npos) << lab->rules("-4");
    EXPECT_EQ(lab->rules("-6").find("fwmark"), std::string::npos) << lab->rules("-6");
    EXPECT_FALSE(std::filesystem::exists(run / wg::Device::kRecordFile));
  }
}

TEST_F(WireGuardDeviceTest, APeerThatNeverAnswersGivesNoHandshake) {
  // Our key is not the one the peer knows: it drops our handshake.
  std::string config = lab->clientConfig();
  // 13 is the length of "PrivateKey = ", so `key` points at the first character of the key itself.
  const auto key = config.find("PrivateKey = ") + 13;
  config.replace(key, 44, kKeyA);
  const auto parsed = wg::parseConfig(config);
  ASSERT_TRUE(parsed.config) << parsed.error;
  wg::Device device(run.path());
  // Bringing the interface up succeeds without an answer from the peer; only the handshake depends
  // on it.
  ASSERT_EQ(device.bringUp(*parsed.config), std::nullopt);
  device.askForHandshake();
  // The ping waits up to three seconds for a reply, which also gives a handshake time to happen
  // before the counters are read.
  EXPECT_FALSE(lab->pingPeer());
  ASSERT_TRUE(device.traffic());
  EXPECT_EQ(device.traffic()->latestHandshake, 0);
  EXPECT_EQ(device.traffic()->received, 0u);
}

// What a crash leaves (the record, the interface, the full tunnel's rules) is
// removed by the next start; an interface of another namespace is left alone.
TEST_F(WireGuardDeviceTest, LeftoversOfACrashAreRemovedInTheirNamespaceOnly) {
  const auto parsed = wg::parseConfig(lab->clientConfig("0.0.0.0/0"));
  ASSERT_TRUE(parsed.config) << parsed.error;
  // This object stays alive throughout, so its destructor has cleaned nothing when removeLeftovers
  // runs, just as after a crash.
  wg::Device device(run.path());
  ASSERT_EQ(device.bringUp(*parsed.config), std::nullopt);
  const auto record = selvane::testing::readFile(run / wg::Device::kRecordFile);
  ASSERT_FALSE(record.empty());
  // The record of another namespace: nothing happens to this interface.
  auto foreign = nlohmann::json::parse(record);
  // Only the namespace differs from the real record, so it alone can be why the interface is
  // spared.
  foreign["netns"] = "0:1";
  selvane::testing::writeFile(run / wg::Device::kRecordFile, foreign.dump());
  wg::Device::removeLeftovers(run.path());
  EXPECT_EQ(lab->clientDevices(), std::vector<std::string>{device.name()});

  // The true record goes back in place of the altered one, so the same call must now remove the
  // interface.
  selvane::testing::writeFile(run / wg::Device::kRecordFile, record);
  // Stands for a key file left by a crash in the middle of a start; the final empty-directory
  // check covers it along with the record.
  selvane::testing::writeFile(run / "wireguard-0123456789ab.conf", "[Interface]\nPrivateKey = secret\n");
  wg::Device::removeLeftovers(run.path());
  EXPECT_EQ(lab->clientDevices(), std::vector<std::string>{});
  EXPECT_EQ(lab->rules("-4").find("fwmark"), std::string::npos) << lab->rules("-4");
  EXPECT_EQ(lab->rules("-4").find("suppress_prefixlength"), std::string::npos) << lab->rules("-4");
  EXPECT_TRUE(eventually([] { return !WireGuardLab::clientUserspaceRuns(); }));
  EXPECT_TRUE(std::filesystem::is_empty(run.path()));
}

}  // namespace
}  // namespace selvane::netext
