// The OpenVPN extension with the real engine: a real openvpn client, started
// by the framework's extension process, against a real openvpn server in a
// network namespace of the test's own (UDP and TCP), with a small PKI made
// here. Needs root (namespaces, tunnel devices); skipped otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>

#include "netext/app_group_store.h"
#include "netext/extensions/engine_process.h"
#include "netext/notification_center.h"
#include "tests/netext/netext_fixture.h"
#include "tests/support/openvpn_lab.h"
#include "tests/support/process_state.h"
#include "toolkit/async/timer.h"

namespace selvane::netext {
namespace {

using namespace std::chrono_literals;
using testing::NetextTest;

using selvane::testing::clientOpenVpns;
using selvane::testing::kLabPassword;
using selvane::testing::kLabUser;
using selvane::testing::OpenVpnLab;
using selvane::testing::runCommand;
using selvane::testing::tunDevices;

class OpenVpnEngineTest : public NetextTest {
 protected:
  static void SetUpTestSuite() {
    if (auto why = OpenVpnLab::missing()) return;
    lab_ = new OpenVpnLab();
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    if (auto why = OpenVpnLab::missing()) GTEST_SKIP() << "the real OpenVPN tunnel " << *why;
    ASSERT_TRUE(lab_);
    ASSERT_FALSE(lab_->problem()) << *lab_->problem();
    loop.setRealTimeLimit(60s);
    useRealEngines();
    token = NotificationCenter::defaultCenter().addObserver(kNEVPNStatusDidChange, nullptr, nullptr,
                                                            [this](const Notification& n) {
                                                              auto* c = dynamic_cast<const NEVPNConnection*>(n.object.get());
                                                              statuses.push_back(c->status());
                                                            });
  }

  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token);
    if (framework) {
      auto ended = framework->stopAllTunnels();
      waitReal([&] { return ended.isCompleted(); });
    }
  }

  void useRealEngines(std::optional<std::map<std::string, ExtensionInfo>> extensions = std::nullopt) {
    framework.reset();
    auto o = options();
    o.simulatedTunnels = false;
    o.extensions = std::move(extensions);
    framework = std::make_unique<VpnFramework>(o);
    loop.run(framework->ready());
  }

  // Runs the loop with virtual time following the real clock, as an app does.
  bool waitReal(const std::function<bool()>& done, async::Duration limit = 40s) {
    auto io = async::Scheduler::current().beginIo();
    auto tick = async::Timer::periodic(20ms, [](async::Timer&) {});
    const bool ok = loop.runUntil(done, limit);
    tick.cancel();
    return ok;
  }

  std::shared_ptr<NETunnelProviderManager> profile(bool tcp, const std::string& password = kLabPassword) {
    return saveProfile("Selvane VPN Connection", kOpenVpnExtensionBundleId,
                       {{"config", utf8Data(lab_->clientConfig(tcp) + "client-cert-not-required")},
                        {"groupIdentifier", utf8Data(kOpenVpnAppGroup)},
                        {"username", utf8Data(kLabUser)},
                        {"password", utf8Data(password)}});
  }

  void start(const NETunnelProviderManager& manager, const std::string& password = kLabPassword) {
    manager.connection()->startVPNTunnel(
        StartOptions{{"username", std::string(kLabUser)}, {"password", password}});
  }

  std::optional<std::string> stored(const std::string& key) {
    return AppGroupStore::suite(kOpenVpnAppGroup)->stringForKey(key);
  }

  std::optional<std::string> statistics(const NETunnelProviderManager& manager) {
    bool done = false;
    std::optional<std::string> text;
    manager.session()->sendProviderMessage(utf8Data("OPENVPN_STATS"), [&](const std::optional<Data>& reply) {
      if (reply) text = utf8String(*reply);
      done = true;
    });
    waitReal([&] { return done; });
    return text;
  }

  static std::uint64_t bytesIn(const std::string& traffic) {
    const auto cut = traffic.rfind('_');
    const auto before = traffic.rfind('_', cut - 1);
    return std::stoull(traffic.substr(before + 1, cut - before - 1));
  }

  // Nothing of a tunnel is left: no openvpn, no tunnel device, no
  // configuration or record in the runtime folder.
  void expectNothingLeft(bool files = true) {
    EXPECT_TRUE(waitReal([&] { return clientOpenVpns(dir.path()).empty(); }, 20s)) << "an openvpn still runs";
    EXPECT_TRUE(tunDevices().empty()) << tunDevices().front();
    if (!files) return;
    const auto run = dir.path() / "netext" / "run";
    EXPECT_FALSE(std::filesystem::exists(run / "openvpn-engine.json"));
    std::error_code error;
    for (std::filesystem::directory_iterator it(run, error), end; !error && it != end; it.increment(error)) {
      EXPECT_FALSE(it->path().string().ends_with(".ovpn")) << it->path();
    }
  }

  static inline OpenVpnLab* lab_ = nullptr;
  ObserverToken token;
  std::vector<NEVPNStatus> statuses;
};

// Connected only at openvpn's CONNECTED, traffic counted from the bytes a
// ping really sends through the tunnel, and nothing left after a stop.
TEST_F(OpenVpnEngineTest, UdpAndTcpTunnelsCarryTrafficAndLeaveNothingBehind) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    auto manager = profile(tcp);
    statuses.clear();
    start(*manager);
    ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }))
        << stored("lastError").value_or("") << selvane::testing::readFile(dir.path() / "netext/run/extension.log");
    EXPECT_EQ(statuses.front(), NEVPNStatus::connecting);
    EXPECT_EQ(stored("vpnStage"), "CONNECTED");
    ASSERT_EQ(tunDevices().size(), 1u) << "the client's own device, up before \"connected\"";

    const std::string before = statistics(*manager).value_or("");
    ASSERT_FALSE(before.empty());
    int code = 0;
    const std::string ping = runCommand("ping", {"-c", "3", "-i", "0.2", "-W", "3", lab_->serverTunnelAddress(tcp)}, &code);
    EXPECT_EQ(code, 0) << ping;
    // openvpn counts once a second; the three replies (84 bytes each and the
    // tunnel's framing) show up in the next counts.
    EXPECT_TRUE(waitReal([&] { return bytesIn(statistics(*manager).value_or(before)) >= bytesIn(before) + 3 * 84; }));
    EXPECT_EQ(stored("connectionUpdate").value_or("").substr(0, 19), stored("connected_on"));

    auto ended = framework->stopAllTunnels();
    ASSERT_TRUE(waitReal([&] { return ended.isCompleted(); }));
    EXPECT_EQ(manager->connection()->status(), NEVPNStatus::disconnected);
    EXPECT_EQ(stored("lastError"), std::nullopt);
    expectNothingLeft();
  }
  // The server pushed a name server: set through systemd-resolved where it
  // runs, else one line per connection says DNS is unchanged.
  const auto log = selvane::testing::readFile(dir.path() / "netext" / "run" / "extension.log");
  const bool resolved = log.find("DNS through the tunnel: 10.231.8.1") != std::string::npos;
  const auto unchanged = [&] {
    std::size_t count = 0;
    for (auto at = log.find("DNS is unchanged"); at != std::string::npos; at = log.find("DNS is unchanged", at + 1)) ++count;
    return count;
  }();
  EXPECT_TRUE(resolved || unchanged == 2) << log;
}

TEST_F(OpenVpnEngineTest, AWrongPasswordEndsWithTheAuthFailure) {
  auto manager = profile(false, "not-the-password");
  statuses.clear();
  start(*manager, "not-the-password");
  ASSERT_TRUE(waitReal([&] { return stored("vpnStage") == "DISCONNECTED"; }));
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::disconnected; }));
  EXPECT_EQ(stored("lastError").value_or("").rfind("AUTH_FAILED: ", 0), 0u) << stored("lastError").value_or("");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), NEVPNStatus::connected), 0);
  expectNothingLeft();
}

// A configuration openvpn refuses ends the connect with openvpn's own words.
TEST_F(OpenVpnEngineTest, AConfigurationOpenVpnRefusesEndsWithItsError) {
  auto manager = saveProfile("Selvane VPN Connection", kOpenVpnExtensionBundleId,
                             {{"config", utf8Data(lab_->clientConfig(false) + "frobnicate-the-tunnel 1\n")},
                              {"groupIdentifier", utf8Data(kOpenVpnAppGroup)}});
  statuses.clear();
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::disconnected && !statuses.empty(); }));
  const std::string error = stored("lastError").value_or("");
  EXPECT_NE(error.find("frobnicate-the-tunnel"), std::string::npos) << error;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), NEVPNStatus::connected), 0);
  expectNothingLeft();
}

// A crash of the extension takes its openvpn with it; the next app process
// shows what is really there (nothing), and the next start clears the
// files the crash left.
TEST_F(OpenVpnEngineTest, AKilledExtensionLeavesNoTunnel) {
  auto manager = profile(false);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }));
  auto killed = framework->killTunnelProcess();
  ASSERT_TRUE(waitReal([&] { return killed.isCompleted(); }));
  expectNothingLeft(false);
  useRealEngines();
  auto again = loadAll().front();
  EXPECT_EQ(again->connection()->status(), NEVPNStatus::disconnected);
  start(*again);
  ASSERT_TRUE(waitReal([&] { return again->connection()->status() == NEVPNStatus::connected; }));
  again->connection()->stopVPNTunnel();
  ASSERT_TRUE(waitReal([&] { return again->connection()->status() == NEVPNStatus::disconnected; }));
  expectNothingLeft();
}

// An app that ends (or is killed) leaves its tunnel to the system: the next
// app process finds it connected and still carrying traffic, and its stop
// ends everything.
TEST_F(OpenVpnEngineTest, ARestartedAppFindsTheRealTunnel) {
  auto manager = profile(true);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }));
  useRealEngines();
  auto found = loadAll().front();
  EXPECT_EQ(found->connection()->status(), NEVPNStatus::connected);
  int code = 0;
  runCommand("ping", {"-c", "1", "-W", "3", lab_->serverTunnelAddress(true)}, &code);
  EXPECT_EQ(code, 0);
  found->connection()->stopVPNTunnel();
  ASSERT_TRUE(waitReal([&] { return found->connection()->status() == NEVPNStatus::disconnected; }));
  expectNothingLeft();
}

// A reconnect of openvpn's own (SIGUSR1, as after a lost server) shows as
// reasserting, then connected again with the tunnel working.
TEST_F(OpenVpnEngineTest, AReconnectReassertsAndComesBack) {
  auto manager = profile(false);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::connected; }));
  statuses.clear();
  run(framework->reassertTunnel());
  ASSERT_TRUE(waitReal([&] { return statuses.size() >= 2 && statuses.back() == NEVPNStatus::connected; }))
      << stored("lastLog").value_or("");
  EXPECT_EQ(statuses.front(), NEVPNStatus::reasserting);
  int code = 0;
  runCommand("ping", {"-c", "1", "-W", "3", lab_->serverTunnelAddress(false)}, &code);
  EXPECT_EQ(code, 0);
}

// Without the network capability nothing starts, and the user learns why.
TEST_F(OpenVpnEngineTest, WithoutTheNetworkCapabilityTheConnectEndsWithThePrivilegeError) {
  if (QStandardPaths::findExecutable("setpriv").isEmpty()) GTEST_SKIP() << "needs setpriv";
  const auto wrapper = dir.path() / "unprivileged-extension";
  const auto real = VpnFramework::defaultExtensions().at(kOpenVpnExtensionBundleId);
  selvane::testing::writeFile(wrapper, "#!/bin/sh\nexec setpriv --inh-caps=-net_admin --bounding-set=-net_admin -- '" +
                                           real.executable.string() + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  auto extensions = VpnFramework::defaultExtensions();
  extensions[kOpenVpnExtensionBundleId].executable = wrapper;
  useRealEngines(extensions);

  auto manager = profile(false);
  start(*manager);
  ASSERT_TRUE(waitReal([&] { return stored("vpnStage") == "DISCONNECTED"; }));
  ASSERT_TRUE(waitReal([&] { return manager->connection()->status() == NEVPNStatus::disconnected; }));
  const std::string error = stored("lastError").value_or("");
  EXPECT_NE(error.find("CAP_NET_ADMIN"), std::string::npos) << error;
  EXPECT_NE(error.find("root"), std::string::npos) << error;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), NEVPNStatus::connected), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "netext" / "run" / "openvpn.log")) << "openvpn never started";
  expectNothingLeft();
}

}  // namespace
}  // namespace selvane::netext
