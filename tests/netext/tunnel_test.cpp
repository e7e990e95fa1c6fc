// The tunnel extensions as real processes, started and stopped through the
// framework, writing their app groups (real SQLite files).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "netext/app_group_store.h"
#include "netext/keychain.h"
#include "netext/notification_center.h"
#include "netext/tunnel_wire.h"
#include "tests/netext/netext_fixture.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/timer.h"

namespace selvane::netext {
namespace {

using testing::NetextTest;

constexpr const char* kConfig = "client\ndev tun\nremote  vpn.example.test  1194\nauth-user-pass\n";
constexpr const char* kWireGuardConfig =
    "[Interface]\nPrivateKey = wgkey-Pangolin-4Fz9qQ=\nAddress = 10.7.0.2/32\n"
    "[Peer]\nPublicKey = abc=\nEndpoint = wg.example.test:51820\n";

// Waits (really, without the loop) until a process that is not our child has ended.
void waitForExit(std::int64_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 10000);
  ::close(fd);
}

class TunnelTest : public NetextTest {
 protected:
  TunnelTest() {
    token = NotificationCenter::defaultCenter().addObserver(kNEVPNStatusDidChange, nullptr, nullptr,
                                                            [this](const Notification& n) {
                                                              auto* c = dynamic_cast<const NEVPNConnection*>(n.object.get());
                                                              seen.emplace_back(c->profileIdentifier(), c->status());
                                                            });
  }
  ~TunnelTest() override {
    NotificationCenter::defaultCenter().removeObserver(token);
    const auto log = selvane::testing::readFile(dir.path() / "netext" / "run" / "extension.log");
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  std::shared_ptr<NETunnelProviderManager> openVpnProfile(const std::string& config = kConfig) {
    return saveProfile("Selvane VPN Connection", kOpenVpnExtensionBundleId,
                       {{"config", utf8Data(config)},
                        {"groupIdentifier", utf8Data(kOpenVpnAppGroup)},
                        {"username", utf8Data("test-user-Zebra")},
                        {"password", utf8Data("test-pass-Okapi-5521")}});
  }
  std::shared_ptr<NETunnelProviderManager> wireGuardProfile(const std::string& config = kWireGuardConfig) {
    return saveProfile("Node Tokyo", kWireGuardExtensionBundleId, {{"config", config}});
  }

  void waitFor(const NEVPNManager& manager, NEVPNStatus status) {
    EXPECT_TRUE(loop.runUntil([&] { return manager.connection()->status() == status; }, std::chrono::seconds(20)))
        << "status " << static_cast<int>(manager.connection()->status());
  }

  std::optional<std::string> stored(const char* group, const std::string& key) {
    return AppGroupStore::suite(group)->stringForKey(key);
  }

  std::vector<NEVPNStatus> statusesOf(const NEVPNManager& manager) const {
    std::vector<NEVPNStatus> out;
    for (const auto& [id, status] : seen) {
      if (id == manager.profileIdentifier()) out.push_back(status);
    }
    return out;
  }

  std::optional<Data> message(const NETunnelProviderManager& manager, const std::string& text) {
    bool done = false;
    std::optional<Data> reply;
    manager.session()->sendProviderMessage(utf8Data(text), [&](const std::optional<Data>& r) {
      EXPECT_FALSE(done) << "answered twice";
      reply = r;
      done = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }));
    return reply;
  }

  ObserverToken token;
  std::vector<std::pair<std::string, NEVPNStatus>> seen;
};

// The whole life of an OpenVPN tunnel: the process starts, comes up, writes
// its stage and traffic, counts one step per statistics message or tick, and
// ends when stopped.
TEST_F(TunnelTest, OpenVpnTunnelLife) {
  auto manager = openVpnProfile();
  // Saving made the profile valid: invalid -> disconnected.
  EXPECT_EQ(statusesOf(*manager), std::vector<NEVPNStatus>{NEVPNStatus::disconnected});
  seen.clear();
  // The tunnel came up at the framework's time, written as local time.
  const std::string connectedOn =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(loop.now().time_since_epoch()).count())
          .toString("yyyy-MM-dd HH:mm:ss")
          .toStdString();
  manager->connection()->startVPNTunnel(
      StartOptions{{"username", std::string("test-user-Zebra")}, {"password", std::string("test-pass-Okapi-5521")}});
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::connecting);
  waitFor(*manager, NEVPNStatus::connected);

  const auto running = framework->runningTunnel();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->providerBundleIdentifier, kOpenVpnExtensionBundleId);
  EXPECT_TRUE(processAlive(running->pid));
  EXPECT_TRUE(std::filesystem::exists(framework->runtimeFile()));

  EXPECT_EQ(stored(kOpenVpnAppGroup, "vpnStage"), "CONNECTED");
  EXPECT_EQ(stored(kOpenVpnAppGroup, "connected_on"), connectedOn);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "connectionUpdate"), connectedOn + "_0_0_0_0");

  EXPECT_EQ(message(*manager, "OPENVPN_STATS"), utf8Data(connectedOn + "_12_9_14336_3072"));
  EXPECT_EQ(stored(kOpenVpnAppGroup, "connectionUpdate"), connectedOn + "_12_9_14336_3072");
  message(*manager, "OPENVPN_STATS");
  run(framework->tick());
  EXPECT_EQ(stored(kOpenVpnAppGroup, "connectionUpdate"), connectedOn + "_36_27_43008_9216");
  EXPECT_EQ(message(*manager, "SOMETHING_ELSE"), std::nullopt);
  loop.advance(std::chrono::minutes(5));
  EXPECT_EQ(stored(kOpenVpnAppGroup, "connectionUpdate"), connectedOn + "_36_27_43008_9216")
      << "no clock of their own";

  manager->connection()->stopVPNTunnel();
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::disconnecting);
  waitFor(*manager, NEVPNStatus::disconnected);
  EXPECT_FALSE(framework->runningTunnel());
  waitForExit(running->pid);
  EXPECT_FALSE(processAlive(running->pid));
  EXPECT_FALSE(std::filesystem::exists(framework->runtimeFile()));
  EXPECT_EQ(stored(kOpenVpnAppGroup, "vpnStage"), "DISCONNECTED");
  EXPECT_EQ(stored(kOpenVpnAppGroup, "lastError"), std::nullopt) << "a requested stop is no error";
  EXPECT_EQ(statusesOf(*manager), (std::vector<NEVPNStatus>{NEVPNStatus::connecting, NEVPNStatus::connected,
                                                            NEVPNStatus::disconnecting, NEVPNStatus::disconnected}));
  EXPECT_THROW(manager->session()->sendProviderMessage(utf8Data("OPENVPN_STATS"), nullptr), Error);
}

// The WireGuard extension keeps its traffic JSON in its own group; the
// duration follows the framework's (virtual) time, the bytes the ticks.
TEST_F(TunnelTest, WireGuardTunnelWritesTrafficJson) {
  auto manager = wireGuardProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  EXPECT_EQ(stored(kWireGuardAppGroup, "wg_stats"),
            R"({"duration":"0","byte_in":"0","byte_out":"0","last_packet_receive":"0"})");
  loop.advance(std::chrono::seconds(65));
  run(framework->tick());
  const auto stats = nlohmann::json::parse(*stored(kWireGuardAppGroup, "wg_stats"));
  EXPECT_EQ(stats["duration"], "65");
  EXPECT_EQ(stats["byte_in"], "14336");
  EXPECT_EQ(stats["byte_out"], "3072");
  EXPECT_EQ(stats["last_packet_receive"],
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(loop.now().time_since_epoch()).count()));
  EXPECT_EQ(message(*manager, "OPENVPN_STATS"), std::nullopt);
  manager->connection()->stopVPNTunnel();
  waitFor(*manager, NEVPNStatus::disconnected);
  EXPECT_EQ(stored(kWireGuardAppGroup, "wg_stats"), std::nullopt);
}

struct ScenarioCase {
  const char* name;
  Scenario scenario;
  int ticks;
  NEVPNStatus status;
  const char* vpnStage;
  std::optional<std::string> lastError;
  bool processEnds;
};

class ScenarioTest : public TunnelTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ScenarioTest, ExtensionFollowsItsScenario) {
  const auto& c = GetParam();
  framework->setScenario(c.scenario);
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  EXPECT_TRUE(loop.runUntil([&] { return framework->runningTunnel().has_value(); }));
  const auto pid = framework->runningTunnel()->pid;
  EXPECT_TRUE(loop.runUntil([&] { return manager->connection()->status() != NEVPNStatus::connecting; },
                            std::chrono::seconds(2)) == (c.scenario.kind != Scenario::Kind::stall));
  for (int i = 0; i < c.ticks; ++i) run(framework->tick());
  if (c.processEnds) waitFor(*manager, NEVPNStatus::disconnected);
  loop.advance(std::chrono::seconds(30));  // time alone changes nothing
  EXPECT_EQ(manager->connection()->status(), c.status);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "vpnStage"), c.vpnStage);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "lastError"), c.lastError);
  if (c.processEnds) {
    EXPECT_FALSE(framework->runningTunnel());
    waitForExit(pid);
    EXPECT_FALSE(processAlive(pid));
  } else {
    EXPECT_TRUE(processAlive(pid));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioTest,
    ::testing::Values(
        ScenarioCase{"succeed", {Scenario::Kind::succeed, 0}, 3, NEVPNStatus::connected, "CONNECTED", std::nullopt, false},
        ScenarioCase{"failAuth", {Scenario::Kind::failAuthentication, 0}, 0, NEVPNStatus::disconnected, "DISCONNECTED",
                     "AUTH_FAILED: the server refused the credentials", true},
        ScenarioCase{"stall", {Scenario::Kind::stall, 0}, 3, NEVPNStatus::connecting, "CONNECTING", std::nullopt, false},
        ScenarioCase{"drop", {Scenario::Kind::drop, 2}, 2, NEVPNStatus::disconnected, "DISCONNECTED",
                     "Connection dropped", true},
        ScenarioCase{"dropNotYet", {Scenario::Kind::drop, 3}, 2, NEVPNStatus::connected, "CONNECTED", std::nullopt, false},
        ScenarioCase{"reassert", {Scenario::Kind::reassert, 1}, 1, NEVPNStatus::reasserting, "RECONNECTING",
                     std::nullopt, false},
        ScenarioCase{"reassertAndBack", {Scenario::Kind::reassert, 1}, 2, NEVPNStatus::connected, "CONNECTED",
                     std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests can make a healthy tunnel stall, reassert or drop at any moment.
// The environment switch names a scenario for runs through the whole app; a
// configuration's text never does.
TEST_F(TunnelTest, TriggeredStallReassertDropAndTheSwitchsScenario) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  run(framework->stallTunnel());
  const auto before = stored(kOpenVpnAppGroup, "connectionUpdate");
  message(*manager, "OPENVPN_STATS");
  run(framework->tick());
  EXPECT_EQ(stored(kOpenVpnAppGroup, "connectionUpdate"), before) << "a stalled tunnel counts nothing";
  run(framework->reassertTunnel());
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::reasserting);
  run(framework->dropTunnel());
  waitFor(*manager, NEVPNStatus::disconnected);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "lastError"), "Connection dropped");

  auto commented = openVpnProfile(std::string(kConfig) + "# selvane-scenario: fail-auth\n");
  commented->connection()->startVPNTunnel();
  waitFor(*commented, NEVPNStatus::connected);
  run(framework->stopAllTunnels());

  framework.reset();
  ::setenv(kSimulatedTunnelsVariable, "fail-auth", 1);
  auto fromEnvironment = options();
  fromEnvironment.simulatedTunnels.reset();
  framework = std::make_unique<VpnFramework>(fromEnvironment);
  ::unsetenv(kSimulatedTunnelsVariable);
  loop.run(framework->ready());
  auto named = loadAll().front();
  named->connection()->startVPNTunnel();
  EXPECT_TRUE(loop.runUntil([&] { return statusesOf(*named).size() >= 2; }, std::chrono::seconds(20)));
  waitFor(*named, NEVPNStatus::disconnected);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "lastError"), "AUTH_FAILED: the server refused the credentials");
}

// The switch: unset, empty or "0" runs the real engines; "1" or a scenario
// simulates; anything else is refused rather than taken for a simulation.
TEST(SimulationSwitch, ReadsOnlyWhatItKnows) {
  struct Case {
    const char* value;
    bool simulated;
    std::optional<Scenario> scenario;
  };
  for (const Case& c : {Case{nullptr, false, std::nullopt}, Case{"", false, std::nullopt}, Case{"0", false, std::nullopt},
                        Case{"1", true, std::nullopt}, Case{"succeed", true, Scenario{}},
                        Case{"drop 3", true, Scenario{Scenario::Kind::drop, 3}},
                        Case{"fail-auth", true, Scenario{Scenario::Kind::failAuthentication, 0}},
                        Case{"yes", false, std::nullopt}, Case{"stall 4", false, std::nullopt},
                        Case{"drop three", false, std::nullopt}}) {
    if (c.value) {
      ::setenv(kSimulatedTunnelsVariable, c.value, 1);
    } else {
      ::unsetenv(kSimulatedTunnelsVariable);
    }
    const auto simulation = simulationFromEnvironment();
    EXPECT_EQ(simulation.has_value(), c.simulated) << (c.value ? c.value : "(unset)");
    if (simulation) {
      EXPECT_EQ(simulation->scenario, c.scenario) << c.value;
    }
  }
  ::unsetenv(kSimulatedTunnelsVariable);
}

// The extension belongs to the system: it outlives the app, and the next app
// process finds it, talks to it and hears of its later drop.
TEST_F(TunnelTest, RunningTunnelIsFoundAfterARestart) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto pid = framework->runningTunnel()->pid;

  restart();
  EXPECT_TRUE(processAlive(pid));
  ASSERT_TRUE(framework->runningTunnel());
  EXPECT_EQ(framework->runningTunnel()->pid, pid);
  auto found = loadAll();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->connection()->status(), NEVPNStatus::connected);
  EXPECT_TRUE(message(*found[0], "OPENVPN_STATS").has_value());

  // Starting it again changes nothing.
  found[0]->connection()->startVPNTunnel();
  loop.runUntilIdle();
  EXPECT_EQ(framework->runningTunnel()->pid, pid);

  run(framework->dropTunnel());
  waitFor(*found[0], NEVPNStatus::disconnected);
  EXPECT_EQ(statusesOf(*found[0]).back(), NEVPNStatus::disconnected);
}

// A crashed extension: the app hears "disconnected" at once when it runs, or
// finds the tunnel gone after a restart; the stage word the extension left
// behind stays in the store (the plug-in must not trust it over the status).
TEST_F(TunnelTest, CrashedExtensionEndsItsTunnel) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  run(framework->killTunnelProcess());
  EXPECT_EQ(manager->connection()->status(), NEVPNStatus::disconnected);
  EXPECT_EQ(statusesOf(*manager).back(), NEVPNStatus::disconnected);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "vpnStage"), "CONNECTED");
  EXPECT_FALSE(std::filesystem::exists(framework->runtimeFile()));

  // Now while the app is away.
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto pid = framework->runningTunnel()->pid;
  framework.reset();
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  waitForExit(pid);
  restart();
  EXPECT_FALSE(framework->runningTunnel());
  EXPECT_EQ(loadAll()[0]->connection()->status(), NEVPNStatus::disconnected);
  EXPECT_FALSE(std::filesystem::exists(framework->runtimeFile()));
  EXPECT_EQ(stored(kOpenVpnAppGroup, "vpnStage"), "CONNECTED");
}

// A runtime file that names a process which is not an extension (a pid used
// again) is dropped; that process is left alone. An extension that ends at
// once leaves its profile disconnected.
TEST_F(TunnelTest, ForeignOrFailingProcessesEndTheTunnel) {
  auto manager = openVpnProfile();
  framework.reset();
  selvane::testing::writeFile(dir.path() / "netext" / "run" / "tunnel.json",
                              nlohmann::json{{"pid", ::getpid()},
                                             {"socket", (dir.path() / "netext" / "run" / "gone.sock").string()},
                                             {"profileIdentifier", manager->profileIdentifier()},
                                             {"providerBundleIdentifier", kOpenVpnExtensionBundleId}}
                                  .dump());
  restart();
  EXPECT_FALSE(framework->runningTunnel());
  EXPECT_FALSE(std::filesystem::exists(framework->runtimeFile()));

  auto failing = options();
  failing.extensions = std::map<std::string, ExtensionInfo>{{kOpenVpnExtensionBundleId, {"/bin/true", kOpenVpnAppGroup}},
                                                           {kWireGuardExtensionBundleId, {"/nonexistent/ext", ""}}};
  framework.reset();
  framework = std::make_unique<VpnFramework>(failing);
  auto loaded = loadAll();
  loaded[0]->connection()->startVPNTunnel();
  waitFor(*loaded[0], NEVPNStatus::disconnected);
  EXPECT_FALSE(framework->runningTunnel());
  auto wireguard = wireGuardProfile();
  EXPECT_THROW(wireguard->connection()->startVPNTunnel(), Error);
}

// One tunnel at a time: starting another profile ends the running one first;
// the other profile itself is left as it was saved.
TEST_F(TunnelTest, StartingAnotherProfileStopsTheRunningTunnel) {
  auto openvpn = openVpnProfile();
  auto wireguard = wireGuardProfile();
  openvpn->connection()->startVPNTunnel();
  waitFor(*openvpn, NEVPNStatus::connected);
  const auto firstPid = framework->runningTunnel()->pid;

  wireguard->connection()->startVPNTunnel();
  EXPECT_EQ(wireguard->connection()->status(), NEVPNStatus::connecting);
  waitFor(*wireguard, NEVPNStatus::connected);
  EXPECT_EQ(openvpn->connection()->status(), NEVPNStatus::disconnected);
  waitForExit(firstPid);
  EXPECT_FALSE(processAlive(firstPid));
  EXPECT_EQ(framework->runningTunnel()->providerBundleIdentifier, kWireGuardExtensionBundleId);
  EXPECT_EQ(statusesOf(*openvpn).back(), NEVPNStatus::disconnected);

  auto reloaded = loadAll();
  auto protocol = std::dynamic_pointer_cast<NETunnelProviderProtocol>(reloaded[0]->protocolConfiguration);
  EXPECT_EQ(protocol->providerBundleIdentifier, kOpenVpnExtensionBundleId);
}

// After a full run the test credentials and the WireGuard private key are
// found only in the private profile file and the app-group databases, in no
// other file and in no log line; the keychain password is in no file at all.
TEST_F(TunnelTest, SecretsStayInThePrivateFiles) {
  selvane::testing::LogCapture log;
  const std::vector<std::string> secrets{"test-user-Zebra", "test-pass-Okapi-5521", "wgkey-Pangolin-4Fz9qQ="};
  const std::string keychainSecret = "kc-pass-Narwhal-3318";

  auto openvpn = openVpnProfile();
  openvpn->connection()->startVPNTunnel(
      StartOptions{{"username", std::string(secrets[0])}, {"password", std::string(secrets[1])}});
  waitFor(*openvpn, NEVPNStatus::connected);
  message(*openvpn, "OPENVPN_STATS");
  auto wireguard = wireGuardProfile();
  ASSERT_TRUE(AppGroupStore::suite(kWireGuardAppGroup)->set("wg_config", kWireGuardConfig));
  wireguard->connection()->startVPNTunnel();
  waitFor(*wireguard, NEVPNStatus::connected);
  run(framework->tick());
  run(Keychain::standard().add(KeychainAttributes{SecClass::genericPassword, std::nullopt, "vpn_password",
                                                  SecAccessible::afterFirstUnlock},
                               utf8Data(keychainSecret)));
  run(framework->stopAllTunnels());

  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    forms.push_back(secret);
    forms.push_back(wire::base64(utf8Data(secret)));
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const auto content = selvane::testing::readFile(entry.path());
    const bool allowed = entry.path() == framework->profileFile() ||
                         entry.path().parent_path() == AppGroupStore::folder();
    for (const auto& form : forms) {
      if (!allowed) {
        EXPECT_EQ(content.find(form), std::string::npos) << form << " in " << entry.path();
      }
    }
    EXPECT_EQ(content.find(keychainSecret), std::string::npos) << entry.path();
    EXPECT_EQ(content.find(wire::base64(utf8Data(keychainSecret))), std::string::npos) << entry.path();
  }
  const auto profileFile = selvane::testing::readFile(framework->profileFile());
  EXPECT_NE(profileFile.find(wire::base64(utf8Data(secrets[1]))), std::string::npos) << "the scan looks at the right form";
  for (const auto& form : forms) EXPECT_FALSE(log.contains(form)) << form;
  EXPECT_FALSE(log.contains(keychainSecret));
}

// A configuration that still carries a directive that would run a program as
// root is refused by the extension: the tunnel ends without coming up.
TEST_F(TunnelTest, ExtensionsRefuseConfigurationsThatRunPrograms) {
  auto openvpn = openVpnProfile(std::string(kConfig) + "script-security 2\nup /etc/openvpn/up.sh\n");
  openvpn->connection()->startVPNTunnel();
  EXPECT_TRUE(loop.runUntil([&] { return statusesOf(*openvpn).size() >= 2; }, std::chrono::seconds(20)));
  waitFor(*openvpn, NEVPNStatus::disconnected);
  EXPECT_EQ(stored(kOpenVpnAppGroup, "lastError"),
            "The configuration carries a directive that runs a program (script-security); refused");
  for (auto status : statusesOf(*openvpn)) EXPECT_NE(status, NEVPNStatus::connected);

  const std::string marker = (dir.path() / "never").string();
  auto wireguard = wireGuardProfile(std::string(kWireGuardConfig) + "PostUp = touch " + marker + "\n");
  wireguard->connection()->startVPNTunnel();
  EXPECT_TRUE(loop.runUntil([&] { return statusesOf(*wireguard).size() >= 2; }, std::chrono::seconds(20)));
  waitFor(*wireguard, NEVPNStatus::disconnected);
  for (auto status : statusesOf(*wireguard)) EXPECT_NE(status, NEVPNStatus::connected);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A connect that never completes (the app killed mid-connect leaves such a
// tunnel behind) ends as failed after the framework's connect time-out.
TEST_F(TunnelTest, AConnectThatNeverCompletesEndsAfterTheTimeOut) {
  framework->setScenario(Scenario{Scenario::Kind::stall, 0});
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  EXPECT_TRUE(loop.runUntil([&] { return stored(kOpenVpnAppGroup, "vpnStage") == "CONNECTING"; },
                            std::chrono::seconds(20)));
  const auto pid = framework->runningTunnel()->pid;

  // The app goes away mid-connect; the next one still sees it end.
  restart();
  auto found = loadAll();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->connection()->status(), NEVPNStatus::connecting);
  loop.advance(std::chrono::seconds(59));
  EXPECT_EQ(found[0]->connection()->status(), NEVPNStatus::connecting);
  loop.advance(std::chrono::seconds(2));
  waitFor(*found[0], NEVPNStatus::disconnected);
  EXPECT_FALSE(framework->runningTunnel());
  waitForExit(pid);
  EXPECT_FALSE(processAlive(pid));
}

// A simulated tunnel a demo or a test left running protects nothing: an app
// that wants real tunnels stops it instead of showing it as connected.
TEST_F(TunnelTest, ASimulatedTunnelIsNotTakenOverByARealRun) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto pid = framework->runningTunnel()->pid;
  framework.reset();
  auto real = options();
  real.simulatedTunnels = false;
  framework = std::make_unique<VpnFramework>(real);
  loop.run(framework->ready());
  EXPECT_TRUE(loop.runUntil([&] { return !framework->runningTunnel(); }, std::chrono::seconds(20)));
  EXPECT_EQ(loadAll()[0]->connection()->status(), NEVPNStatus::disconnected);
  waitForExit(pid);
  EXPECT_FALSE(processAlive(pid));
}

// The app ended after starting an extension and writing its runtime file,
// before asking it to connect: the next app finds an extension that never
// started a tunnel, and ends it by the connect time-out like any other.
TEST_F(TunnelTest, AnExtensionThatNeverGotItsStartEndsByTheConnectTimeOut) {
  auto manager = openVpnProfile();
  const std::string profileId = manager->profileIdentifier();
  framework.reset();
  const auto socket = dir.path() / "netext" / "run" / "tunnel-0123456789ab.sock";
  qint64 pid = 0;
  ASSERT_TRUE(QProcess::startDetached(
      QString::fromStdString(VpnFramework::defaultExtensions().at(kOpenVpnExtensionBundleId).executable.string()),
      {"--data-dir", QString::fromStdString(dir.path().string()), "--socket", QString::fromStdString(socket.string()),
       "--app-group", kOpenVpnAppGroup, "--simulate"},
      QString(), &pid));
  {
    // Until it listens, with the loop following the real clock.
    auto io = async::Scheduler::current().beginIo();
    auto poll = async::Timer::periodic(std::chrono::milliseconds(10), [](async::Timer&) {});
    ASSERT_TRUE(loop.runUntil([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(20)));
  }
  selvane::testing::writeFile(dir.path() / "netext" / "run" / "tunnel.json",
                              nlohmann::json{{"pid", pid},
                                             {"socket", socket.string()},
                                             {"profileIdentifier", profileId},
                                             {"providerBundleIdentifier", kOpenVpnExtensionBundleId}}
                                  .dump());
  restart();
  ASSERT_TRUE(framework->runningTunnel());
  EXPECT_EQ(framework->runningTunnel()->pid, pid);
  loop.advance(std::chrono::seconds(61));
  EXPECT_TRUE(loop.runUntil([&] { return !framework->runningTunnel(); }, std::chrono::seconds(20)));
  waitForExit(pid);
  EXPECT_FALSE(processAlive(pid));
}

// An extension that is stopped (not dead) answers no ticks: after five in a
// row the framework takes it as hung, ends it and reports the tunnel down.
TEST_F(TunnelTest, AHungExtensionIsNoticedThroughItsTicks) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto pid = framework->runningTunnel()->pid;
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  selvane::testing::LogCapture log;
  for (int i = 0; i < 6; ++i) framework->tick();  // five go unanswered, the sixth finds it hung
  waitFor(*manager, NEVPNStatus::disconnected);
  EXPECT_TRUE(log.contains("Tunnel extension stopped answering")) << log.text();
  waitForExit(pid);
  EXPECT_FALSE(processAlive(pid));
  // The unanswered ticks settle once the framework has seen the end.
  EXPECT_TRUE(loop.runUntil([&] { return !framework->runningTunnel().has_value(); }, std::chrono::seconds(20)));
  loop.runUntilIdle(std::chrono::seconds(5));
}

// Sockets of extensions that are gone and half-written store files left by a
// crash are cleared at the next start; the extensions' log is private.
TEST_F(TunnelTest, LeftoversOfACrashAreClearedAndTheExtensionLogIsPrivate) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto runFolder = dir.path() / "netext" / "run";
  struct stat info {};
  ASSERT_EQ(::stat((runFolder / "extension.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto stale = runFolder / "tunnel-0123456789ab.sock";
  const auto halfWritten = dir.path() / "netext" / ".profiles.json.Xy12Zq";
  selvane::testing::writeFile(stale, "");
  selvane::testing::writeFile(halfWritten, "{\"profiles\":[");
  restart();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(halfWritten));
  // The running tunnel keeps its socket and answers.
  auto found = loadAll();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->connection()->status(), NEVPNStatus::connected);
  EXPECT_TRUE(message(*found[0], "OPENVPN_STATS").has_value());
}

// Lines a confused or hostile peer may write on the tunnel link: each end
// checks types and ranges, logs and drops a bad message, and goes on.
const char* const kHostileRequests[] = {
    R"({"id":"","op":"attach"})",
    R"({"id":1,"op":0})",
    R"({"id":1e19,"op":"tick"})",
    R"({"id":2,"op":"tick","now":1e19})",
    R"({"id":3,"op":"tick","now":"soon"})",
    R"({"id":3,"op":"tick","now":-9223372036854775807})",
    R"({"id":3,"op":"tick","now":9223372036854775807})",
    R"({"id":4,"op":"message","data":7})",
    R"({"id":5,"op":"start","scenario":{"kind":"drop","afterTicks":4294967297}})",
    R"({"id":6,"op":"start","providerConfiguration":[1]})",
    R"({"id":18446744073709551615,"op":"attach"})",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
    "not json",
};

TEST_F(TunnelTest, TheExtensionDropsMalformedRequestsAndGoesOn) {
  auto manager = openVpnProfile();
  manager->connection()->startVPNTunnel();
  waitFor(*manager, NEVPNStatus::connected);
  const auto pid = framework->runningTunnel()->pid;
  const std::string socketPath = selvane::testing::readFile(framework->runtimeFile());
  const auto socket = nlohmann::json::parse(socketPath)["socket"].get<std::string>();
  framework.reset();  // the app is gone; the extension runs on

  QLocalSocket peer;
  peer.connectToServer(QString::fromStdString(socket));
  ASSERT_TRUE(peer.waitForConnected(5000));
  std::string lines;
  for (const char* line : kHostileRequests) lines += std::string(line) + "\n";
  lines += std::string("{\"id\":") + std::string(200000, '[') + "\n";
  lines += "{\"id\":77,\"op\":\"attach\"}\n";
  peer.write(lines.data(), static_cast<qint64>(lines.size()));
  ASSERT_TRUE(peer.waitForBytesWritten(5000));
  std::string received;
  while (received.find("\"id\":77") == std::string::npos && peer.waitForReadyRead(5000)) {
    received += peer.readAll().toStdString();
  }
  EXPECT_NE(received.find("\"id\":77"), std::string::npos) << received;
  EXPECT_NE(received.find("\"status\":\"connected\""), std::string::npos) << received;
  EXPECT_TRUE(processAlive(pid));
  peer.disconnectFromServer();
  restart();
  EXPECT_EQ(loadAll()[0]->connection()->status(), NEVPNStatus::connected);
  const auto log = selvane::testing::readFile(dir.path() / "netext" / "run" / "extension.log");
  EXPECT_NE(log.find("dropped a malformed request"), std::string::npos) << log;
}

// The framework's end: a stand-in extension (a sleeping process and a socket
// of the test's) answers the attach with bad lines before the good one.
TEST_F(TunnelTest, TheFrameworkDropsMalformedMessagesAndGoesOn) {
  auto manager = openVpnProfile();
  framework.reset();
  QProcess sleeper;
  sleeper.start("sleep", {"60"});
  ASSERT_TRUE(sleeper.waitForStarted());
  const auto pid = static_cast<std::int64_t>(sleeper.processId());
  const auto socketPath = dir.path() / "netext" / "run" / "tunnel-standin0000.sock";
  QLocalServer server;
  ASSERT_TRUE(server.listen(QString::fromStdString(socketPath.string())));
  std::vector<std::string> requests;
  QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
    QLocalSocket* link = server.nextPendingConnection();
    QObject::connect(link, &QLocalSocket::readyRead, link, [&, link] {
      for (const auto& raw : link->readAll().split('\n')) {
        if (raw.isEmpty()) continue;
        const auto request = nlohmann::json::parse(raw.toStdString());
        requests.push_back(request["op"].get<std::string>());
        if (request["op"] != "attach") continue;
        const auto id = std::to_string(request["id"].get<std::int64_t>());
        const std::string answer =
            "{\"event\":\"status\",\"status\":5}\n"
            "{\"event\":7}\n"
            "{\"id\":" + id + ",\"pid\":1e300,\"status\":\"connected\"}\n"
            "{\"id\":" + id + ",\"pid\":\"" + std::to_string(pid) + "\",\"status\":\"connected\"}\n"
            "{\"id\":" + id + ",\"pid\":" + std::to_string(pid) + ",\"status\":0}\n"
            "{\"id\":\"" + id + "\",\"pid\":" + std::to_string(pid) + ",\"status\":\"connected\"}\n"
            + std::string(100000, '[') + "\n"
            "{\"id\":" + id + ",\"pid\":" + std::to_string(pid) + ",\"kind\":\"openvpn\",\"status\":\"connected\"}\n";
        link->write(answer.data(), static_cast<qint64>(answer.size()));
      }
    });
  });
  selvane::testing::writeFile(dir.path() / "netext" / "run" / "tunnel.json",
                              nlohmann::json{{"pid", pid},
                                             {"socket", socketPath.string()},
                                             {"profileIdentifier", manager->profileIdentifier()},
                                             {"providerBundleIdentifier", kOpenVpnExtensionBundleId}}
                                  .dump());
  selvane::testing::LogCapture log;
  restart();
  ASSERT_TRUE(framework->runningTunnel());
  EXPECT_EQ(framework->runningTunnel()->pid, pid);
  EXPECT_EQ(loadAll()[0]->connection()->status(), NEVPNStatus::connected);
  const auto dropped = std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
    return line.find("Tunnel extension sent a malformed message") != std::string::npos;
  });
  EXPECT_GE(dropped, 6) << log.text();
  sleeper.kill();
  sleeper.waitForFinished();
  waitFor(*loadAll()[0], NEVPNStatus::disconnected);
}

}  // namespace
}  // namespace selvane::netext
