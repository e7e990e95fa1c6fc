// The WireGuard road through the real framework and the real extension, to a
// real peer in network namespaces of the test's own (as root; skipped
// otherwise): handshake, a packet across, counters, stop, crashes of either
// side, the missing privilege and hostile configurations.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QProcess>
#include <nlohmann/json.hpp>

#include "netext/app_group_store.h"
#include "netext/notification_center.h"
#include "tests/netext/netext_fixture.h"
#include "tests/netext/wireguard_lab.h"
#include "tests/support/process_state.h"

namespace selvane::netext {
namespace {

using testing::eventually;
using testing::WireGuardLab;

// Set in the environment of the test program run again without CAP_NET_ADMIN.
constexpr const char* kUnprivilegedChild = "SELVANE_TEST_WIREGUARD_UNPRIVILEGED";
constexpr const char* kChildConfig = "SELVANE_TEST_WIREGUARD_CONFIG";

std::string extensionLog(const std::filesystem::path& data) {
  return selvane::testing::readFile(data / "netext" / "run" / "extension.log");
}

// The framework as the app runs it: real engines, no simulation.
class RealWireGuardTest : public testing::NetextTest {
 protected:
  void SetUp() override {
    if (auto why = WireGuardLab::unavailable()) GTEST_SKIP() << *why;
    lab.emplace();
    useRealEngines();
  }
  void TearDown() override {
    if (framework) {
      auto ended = framework->stopAllTunnels();
      loop.runUntil([&] { return ended.isCompleted(); }, std::chrono::seconds(30));
      framework.reset();
    }
    if (lab) {
      EXPECT_EQ(lab->clientDevices(), std::vector<std::string>{}) << "a device outlived the test";
      lab.reset();
    }
    const auto log = extensionLog(dir.path());
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  VpnFramework::Options realOptions() {
    auto o = options();
    o.simulatedTunnels = false;
    return o;
  }
  void useRealEngines() {
    framework.reset();
    framework = std::make_unique<VpnFramework>(realOptions());
    loop.run(framework->ready());
  }
  void restartReal() {
    framework.reset();
    useRealEngines();
  }

  std::shared_ptr<NETunnelProviderManager> profile(const std::string& config) {
    return saveProfile("Node Lab", kWireGuardExtensionBundleId, {{"config", config}});
  }
  void waitFor(const NEVPNManager& manager, NEVPNStatus status) {
    EXPECT_TRUE(loop.runUntil([&] { return manager.connection()->status() == status; }, std::chrono::seconds(40)))
        << "status " << static_cast<int>(manager.connection()->status()) << "\n"
        << extensionLog(dir.path());
  }
  nlohmann::json stats() {
    const auto text = AppGroupStore::suite(kWireGuardAppGroup)->stringForKey("wg_stats");
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }
  std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool nothingLeft() {
    return lab->clientDevices().empty() && !WireGuardLab::clientUserspaceRuns() &&
           lab->rules("-4").find("fwmark") == std::string::npos &&
           lab->rules("-4").find("suppress_prefixlength") == std::string::npos &&
           !std::filesystem::exists(dir.path() / "netext" / "run" / extension::wireguard::Device::kRecordFile);
  }

  std::optional<WireGuardLab> lab;
};

// Connecting: "connected" only after the handshake, a packet crosses, the
// traffic JSON holds wg's real counters; stopping leaves nothing behind.
TEST_F(RealWireGuardTest, ConnectsAfterTheHandshakeCarriesTrafficAndLeavesNothingWhenStopped) {
  std::vector<NEVPNStatus> seen;
  auto manager = profile(lab->clientConfig());
  auto token = NotificationCenter::defaultCenter().addObserver(
      kNEVPNStatusDidChange, nullptr, nullptr, [&](const Notification&) { seen.push_back(manager->connection()->status()); });
  seen.clear();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  EXPECT_EQ(seen, (std::vector<NEVPNStatus>{NEVPNStatus::connecting, NEVPNStatus::connected}));
  ASSERT_EQ(lab->clientDevices().size(), 1u);
  EXPECT_TRUE(lab->pingPeer()) << "no packet crossed the tunnel";
  run(framework->tick());
  const auto traffic = stats();
  ASSERT_TRUE(traffic.is_object());
  EXPECT_GT(std::stoull(traffic["byte_in"].get<std::string>()), 0u) << traffic;
  EXPECT_GT(std::stoull(traffic["byte_out"].get<std::string>()), 0u) << traffic;
  EXPECT_GT(std::stoll(traffic["last_packet_receive"].get<std::string>()), 1700000000) << "the handshake's time";
  EXPECT_NE(extensionLog(dir.path()).find("DNS"), std::string::npos) << "one line on the DNS of the tunnel";

  const auto pid = framework->runningTunnel()->pid;
  manager->connection()->stopVPNTunnel();
  waitFor(*manager, NEVPNStatus::disconnected);
  EXPECT_TRUE(eventually([&] { return selvane::testing::processEnded(static_cast<pid_t>(pid)); }));
  EXPECT_TRUE(eventually([&] { return nothingLeft(); }));
  EXPECT_FALSE(AppGroupStore::suite(kWireGuardAppGroup)->stringForKey("wg_stats"));
  NotificationCenter::defaultCenter().removeObserver(token);
}

// The app killed while connected: the tunnel runs on, and the next app finds
// it connected, still carrying traffic. The extension killed while connected:
// its tunnel goes with it, the next app shows it disconnected, and the next
// connect removes what the crash left (the full tunnel's rules).
TEST_F(RealWireGuardTest, CrashesOfEitherSideShowTheRealTunnel) {
  auto manager = profile(lab->clientConfig("0.0.0.0/0"));
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto extension = framework->runningTunnel()->pid;

  restartReal();  // the app's process was gone without a stop
  auto found = loadAll();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->connection()->status(), NEVPNStatus::connected);
  EXPECT_EQ(framework->runningTunnel()->pid, extension);
  EXPECT_TRUE(lab->pingPeer());

  run(framework->killTunnelProcess());
  EXPECT_TRUE(loop.runUntil([&] { return found[0]->connection()->status() == NEVPNStatus::disconnected; },
                            std::chrono::seconds(20)));
  EXPECT_TRUE(eventually([&] { return lab->clientDevices().empty() && !WireGuardLab::clientUserspaceRuns(); }))
      << "the interface outlived its extension";
  EXPECT_FALSE(lab->pingPeer());
  restartReal();
  found = loadAll();
  EXPECT_EQ(found[0]->connection()->status(), NEVPNStatus::disconnected);
  EXPECT_FALSE(framework->runningTunnel());

  found[0]->connection()->startVPNTunnel();
  waitFor(*found[0], NEVPNStatus::connected);
  EXPECT_NE(extensionLog(dir.path()).find("removing what an earlier tunnel left"), std::string::npos);
  EXPECT_EQ(count(lab->rules("-4"), "suppress_prefixlength 0"), 1u) << lab->rules("-4");
  EXPECT_TRUE(lab->pingPeer());
  found[0]->connection()->stopVPNTunnel();
  waitFor(*found[0], NEVPNStatus::disconnected);
  EXPECT_TRUE(eventually([&] { return nothingLeft(); })) << lab->rules("-4");
}

// Commands in any spelling are refused before anything is made; run as far
// as our path goes (the real wg included), the file a hook would write never
// appears.
TEST_F(RealWireGuardTest, ConfigurationsThatRunCommandsAreRefusedAndNothingRuns) {
  const auto marker = dir.path() / "hook-ran";
  const std::string touch = "touch " + marker.string();
  for (const std::string& hook : {"PostUp = " + touch, "postup=" + touch, "  PreUp\t =  " + touch, "PREDOWN = " + touch,
                                 "PostDown = " + touch, "PostUp = /bin/sh -c 'touch " + marker.string() + "'"}) {
    SCOPED_TRACE(hook);
    auto manager = profile(lab->clientConfig("10.232.1.0/24", hook));
    manager->connection()->startVPNTunnel();
    waitFor(*manager, NEVPNStatus::disconnected);
    EXPECT_TRUE(lab->clientDevices().empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
    complete([&](Completion c) { manager->removeFromPreferences(c); });
  }
  EXPECT_NE(extensionLog(dir.path()).find("carries a command"), std::string::npos);
  // Our check aside, the same text given straight to wg is refused by wg itself.
  auto wg = extension::wireguard::systemTool("wg");
  const auto file = dir.path() / "hostile.conf";
  selvane::testing::writeFile(file, lab->clientConfig("10.232.1.0/24", "PostUp = " + touch));
  EXPECT_FALSE(extension::wireguard::runCommand(*wg, {"setconf", "svwg99", file.string()}).ok());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Without CAP_NET_ADMIN (the test program run again with it dropped from its
// bounding set) the start is refused at once with the privilege error and
// nothing is made. (The extension's own check, for an app that has the
// capability while its extension lacks it, is the OpenVPN engine test's.)
TEST_F(RealWireGuardTest, WithoutTheNetworkPrivilegeTheConnectEndsAndMakesNothing) {
  const auto setpriv = extension::wireguard::systemTool("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv is not installed";
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kUnprivilegedChild, "1");
  environment.insert(kChildConfig, QString::fromStdString(lab->clientConfig()));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  child.start(QString::fromStdString(*setpriv), {"--inh-caps=-net_admin", "--bounding-set=-net_admin",
                                                 QString::fromStdString(self.string()),
                                                 "--gtest_filter=UnprivilegedWireGuard.*"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const auto output = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_TRUE(lab->clientDevices().empty());
}

// The child of the test above: runs only when started by it.
TEST(UnprivilegedWireGuard, ConnectEndsWithThePrivilegeError) {
  const char* config = std::getenv(kChildConfig);
  if (!std::getenv(kUnprivilegedChild) || !config) GTEST_SKIP() << "runs as the child of the privilege test";
  selvane::testing::TempDir dir;
  platform::DataFolder::use(dir.path());
  async::VirtualScheduler loop;
  loop.setRealTimeLimit(std::chrono::seconds(30));
  platform::FakeSecureStore secure;
  VpnFramework::Options options;
  options.dataFolder = dir.path();
  options.secureStore = &secure;
  options.simulatedTunnels = false;
  VpnFramework framework(options);
  loop.run(framework.ready());
  auto manager = NETunnelProviderManager::create();
  auto protocol = std::make_shared<NETunnelProviderProtocol>();
  protocol->providerBundleIdentifier = kWireGuardExtensionBundleId;
  protocol->providerConfiguration = ProviderConfiguration{{"config", std::string(config)}};
  manager->protocolConfiguration = protocol;
  manager->isEnabled = true;
  bool saved = false;
  manager->saveToPreferences([&](const std::optional<Error>&) { saved = true; });
  ASSERT_TRUE(loop.runUntil([&] { return saved; }));
  // The framework refuses the start at once, with the reason, so the app
  // can show it; no extension is started.
  std::optional<Error> refused;
  try {
    manager->connection()->startVPNTunnel();
  } catch (const Error& error) {
    refused = error;
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->is(VpnErrorCode::startFailed));
  EXPECT_NE(refused->localizedDescription().find("CAP_NET_ADMIN"), std::string::npos) << refused->localizedDescription();
  EXPECT_NE(refused->localizedDescription().find("root"), std::string::npos);
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::disconnected);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "netext" / "run" / "tunnel.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "netext" / "run" / extension::wireguard::Device::kRecordFile));
  for (int n = 0; n < 10; ++n) EXPECT_EQ(::if_nametoindex(("svwg" + std::to_string(n)).c_str()), 0u);
}

// Times on the wire stay in a sane range: extreme ones are dropped as
// malformed, and the scripted tunnel's durations never overflow.
TEST(WireGuardExtensionTimes, ExtremeTimesAreRefusedAndDifferencesNeverOverflow) {
  selvane::testing::TempDir dir;
  const auto socket = dir.path() / "tunnel-times.sock";
  QProcess extension;
  extension.setProcessChannelMode(QProcess::SeparateChannels);
  const auto info = VpnFramework::defaultExtensions().at(kWireGuardExtensionBundleId);
  extension.start(QString::fromStdString(info.executable.string()),
                  {"--data-dir", QString::fromStdString(dir.path().string()), "--socket",
                   QString::fromStdString(socket.string()), "--app-group", QString::fromStdString(info.appGroup),
                   "--simulate"});
  ASSERT_TRUE(extension.waitForStarted());
  QLocalSocket peer;
  ASSERT_TRUE(eventually([&] {
    peer.connectToServer(QString::fromStdString(socket.string()));
    return peer.waitForConnected(100);
  }));
  const std::string config = R"({"config":{"text":"[Interface]\nPrivateKey = k\n[Peer]\n"}})";
  const std::string lines =
      R"({"id":1,"op":"start","now":-9223372036854775807,"providerConfiguration":)" + config + "}\n" +
      R"({"id":2,"op":"tick","now":9223372036854775807})" "\n" +
      R"({"id":3,"op":"start","now":0,"providerConfiguration":)" + config + "}\n" +
      R"({"id":4,"op":"tick","now":253402300799999999})" "\n" +
      R"({"id":5,"op":"tick","now":253402300800000000})" "\n" +
      R"({"id":6,"op":"stop","now":1})" "\n";
  peer.write(lines.data(), static_cast<qint64>(lines.size()));
  std::string received;
  while (received.find("\"id\":6") == std::string::npos && peer.waitForReadyRead(5000)) {
    received += peer.readAll().toStdString();
  }
  EXPECT_NE(received.find("\"id\":4"), std::string::npos) << received;
  EXPECT_EQ(received.find("\"id\":1"), std::string::npos) << "a time before the epoch is dropped";
  EXPECT_EQ(received.find("\"id\":2"), std::string::npos) << "a time past the year 9999 is dropped";
  EXPECT_EQ(received.find("\"id\":5"), std::string::npos);
  ASSERT_TRUE(extension.waitForFinished(10000));
  const auto errors = extension.readAllStandardError().toStdString();
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  EXPECT_NE(errors.find("dropped a malformed request"), std::string::npos) << errors;
}

}  // namespace
}  // namespace selvane::netext
