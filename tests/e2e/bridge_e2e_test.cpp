// The app's OpenVPN and WireGuard engines, through the real channels, to the
// VPN plug-in loaded by its C entry point as the host loads it, driving the
// VPN-framework stand-in with its extensions as real processes. The framework
// runs with the host's options: the running tunnel ticks once a second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/services/openvpn.h"
#include "app/core/services/wireguard.h"
#include "netext/app_group_store.h"
#include "netext/ne_vpn_manager.h"
#include "netext/ne_vpn_protocol.h"
#include "netext/tunnel_wire.h"
#include "netext/vpn_framework.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"
#include "toolkit/core/text.h"

namespace selvane {
namespace {

using app::OpenVPN;
using app::VPNStage;
using app::WGStage;
using app::WireGuard;

constexpr const char* kUser = "e2e-user-Marmot";
constexpr const char* kPassword = "e2e-pass-Tapir-7781";
constexpr const char* kPrivateKey = "wgkey-E2E-Kestrel-9Qx=";
constexpr const char* kOpenVpnConfig = "client\ndev tun\nproto udp\nremote node-7.example.test 1194\nauth-user-pass\n";

std::string wireGuardConfig() {
  // Appended piece by piece: GCC 12 takes the chained form for an overrun.
  std::string config = "[Interface]\nPrivateKey = ";
  config += kPrivateKey;
  config += "\nAddress = 10.7.0.2/32\nDNS = 1.1.1.1\n[Peer]\nPublicKey = cGVlcg==\nEndpoint = wg.example.test:51820\n";
  return config;
}

std::uint64_t counter(const std::optional<std::string>& text) { return text ? std::stoull(*text) : 0; }

class BridgeEndToEnd : public ::testing::Test {
 protected:
  BridgeEndToEnd() {
    platform::DataFolder::use(dir.path());
    loop.setRealTimeLimit(std::chrono::seconds(30));
    netext::VpnFramework::Options options;
    options.dataFolder = dir.path();
    options.secureStore = &secure;
    options.tickInterval = std::chrono::seconds(1);
    options.simulatedTunnels = true;
    framework = std::make_unique<netext::VpnFramework>(std::move(options));
    channels::loadPlugin(SELVANE_PLUGIN_PATH, channels::pluginEntrySymbol("selvanevpn_plexa"), registrar);
  }

  ~BridgeEndToEnd() override {
    auto ended = framework->stopAllTunnels();
    loop.runUntil([&] { return ended.isCompleted(); }, std::chrono::seconds(30));
    // A new app process starts without the plug-in's objects; the sinks go
    // before the messenger they belong to.
    plexa::NativeSelvaneVPNPlexaPlugin::resetForTesting();
    framework.reset();
  }

  bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, std::chrono::seconds(30)); }

  // The OpenVPN road as the app walks it: initialize, connect with the
  // node's credentials, "connecting" then "connected", the one-second poll
  // with growing counters, disconnect and the extension's end.
  void openVpnRoad() {
    std::vector<VPNStage> stages;
    std::vector<app::VpnStatus> samples;
    OpenVPN engine([&](const app::VpnStatus& status) { samples.push_back(status); },
                   [&](VPNStage stage, const std::string&) { stages.push_back(stage); }, pair.app());
    loop.run(engine.initialize(), std::chrono::seconds(30));
    loop.run(engine.connect(kOpenVpnConfig, "Node 7", kUser, kPassword), std::chrono::seconds(30));

    // The profile was saved with the configuration and the credentials, and the extension runs.
    auto running = framework->runningTunnel();
    ASSERT_TRUE(running) << "the start was requested before the answer";
    EXPECT_EQ(running->providerBundleIdentifier, netext::kOpenVpnExtensionBundleId);
    EXPECT_TRUE(netext::processAlive(running->pid));
    auto profile = savedProfile(netext::kOpenVpnExtensionBundleId);
    ASSERT_TRUE(profile);
    const auto& configuration = *protocolOf(*profile)->providerConfiguration;
    // As the backend sent it, less the white space the bridge trims from its ends.
    EXPECT_EQ(netext::providerText(configuration.at("config")), selvane::ascii::trim(kOpenVpnConfig));
    EXPECT_EQ(netext::providerText(configuration.at("username")), kUser);
    EXPECT_EQ(netext::providerText(configuration.at("password")), kPassword);

    ASSERT_TRUE(waitFor([&] { return std::count(stages.begin(), stages.end(), VPNStage::connected) > 0; }));
    EXPECT_EQ(stages, (std::vector<VPNStage>{VPNStage::connecting, VPNStage::connected}));
    EXPECT_TRUE(engine.statusTimerActive());

    // One sample a second, with counters that grow.
    samples.clear();
    ASSERT_TRUE(waitFor([&] { return samples.size() >= 3 && counter(samples.back().byteIn) > 0; }));
    const auto firstSecond = loop.now();
    const std::size_t seen = samples.size();
    loop.advance(std::chrono::seconds(3));
    ASSERT_TRUE(waitFor([&] { return samples.size() >= seen + 3; }));
    EXPECT_LE(loop.now() - firstSecond, std::chrono::seconds(5)) << "a sample per second";
    for (std::size_t i = 1; i < samples.size(); ++i) {
      EXPECT_GE(counter(samples[i].byteIn), counter(samples[i - 1].byteIn));
      EXPECT_TRUE(samples[i].connectedOn.has_value());
    }
    EXPECT_GT(counter(samples.back().byteIn), counter(samples.front().byteIn));
    EXPECT_GT(counter(samples.back().packetsOut), counter(samples.front().packetsOut));

    engine.disconnect();
    ASSERT_TRUE(waitFor([&] { return !stages.empty() && stages.back() == VPNStage::disconnected; }));
    EXPECT_FALSE(engine.statusTimerActive());
    EXPECT_FALSE(framework->runningTunnel());
    EXPECT_TRUE(waitFor([&] { return !netext::processAlive(running->pid); }));
  }

  // The WireGuard road: "preparing", "connecting", "connected", the traffic
  // JSON polled each second, disconnect.
  void wireGuardRoad() {
    std::vector<WGStage> stages;
    std::vector<app::WireGuardStatus> samples;
    WireGuard engine([&](const app::WireGuardStatus& status) { samples.push_back(status); },
                     [&](WGStage stage, const std::string&) { stages.push_back(stage); }, pair.app());
    loop.run(engine.initialize(), std::chrono::seconds(30));
    loop.run(engine.connect(wireGuardConfig(), "Node Tokyo"), std::chrono::seconds(30));
    auto running = framework->runningTunnel();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->providerBundleIdentifier, netext::kWireGuardExtensionBundleId);
    auto profile = savedProfile(netext::kWireGuardExtensionBundleId);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->localizedDescription, "Node Tokyo");
    EXPECT_EQ(netext::providerText(protocolOf(*profile)->providerConfiguration->at("config")), wireGuardConfig());

    ASSERT_TRUE(waitFor([&] { return std::count(stages.begin(), stages.end(), WGStage::connected) > 0; }));
    EXPECT_EQ(stages, (std::vector<WGStage>{WGStage::preparing, WGStage::connecting, WGStage::connected}));
    samples.clear();
    ASSERT_TRUE(waitFor([&] { return samples.size() >= 4 && counter(samples.back().byteIn) > 0; }));
    EXPECT_GT(counter(samples.back().byteIn), counter(samples.front().byteIn));
    EXPECT_GT(samples.back().duration, samples.front().duration);

    loop.run(engine.disconnect(), std::chrono::seconds(30));
    ASSERT_TRUE(waitFor([&] { return !stages.empty() && stages.back() == WGStage::disconnected; }));
    EXPECT_EQ(stages[stages.size() - 2], WGStage::disconnecting);
    EXPECT_FALSE(engine.statusTimerActive());
    EXPECT_TRUE(waitFor([&] { return !netext::processAlive(running->pid); }));
  }

  std::shared_ptr<netext::NETunnelProviderManager> savedProfile(const std::string& bundleId) {
    bool done = false;
    std::shared_ptr<netext::NETunnelProviderManager> found;
    netext::NETunnelProviderManager::loadAllFromPreferences([&](const auto& list, const auto&) {
      for (const auto& manager : list.value_or(netext::NETunnelProviderManager::ManagerList{})) {
        if (auto protocol = protocolOf(*manager); protocol && protocol->providerBundleIdentifier == bundleId) {
          found = manager;
        }
      }
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return found;
  }

  static std::shared_ptr<netext::NETunnelProviderProtocol> protocolOf(const netext::NEVPNManager& manager) {
    return std::dynamic_pointer_cast<netext::NETunnelProviderProtocol>(manager.protocolConfiguration);
  }

  testing::TempDir dir;
  async::VirtualScheduler loop;
  platform::FakeSecureStore secure;
  testing::LogCapture log;
  std::unique_ptr<netext::VpnFramework> framework;
  channels::MessengerPair pair;
  channels::PluginRegistrar registrar{pair.platform()};
};

TEST_F(BridgeEndToEnd, OpenVpnEngineRoad) { openVpnRoad(); }

TEST_F(BridgeEndToEnd, WireGuardEngineRoad) { wireGuardRoad(); }

// How a run through the whole app picks a simulated extension's behaviour:
// the environment switch names the scenario (as a demo or scripts/tour set
// it); text in a node's configuration never chooses one.
TEST_F(BridgeEndToEnd, ScenarioNamedByTheEnvironmentSwitch) {
  framework.reset();
  ::setenv(netext::kSimulatedTunnelsVariable, "fail-auth", 1);
  netext::VpnFramework::Options options;
  options.dataFolder = dir.path();
  options.secureStore = &secure;
  framework = std::make_unique<netext::VpnFramework>(std::move(options));
  ::unsetenv(netext::kSimulatedTunnelsVariable);
  ASSERT_TRUE(framework->simulatedTunnels());

  std::vector<VPNStage> stages;
  OpenVPN engine(nullptr, [&](VPNStage stage, const std::string&) { stages.push_back(stage); }, pair.app());
  loop.run(engine.initialize(), std::chrono::seconds(30));
  loop.run(engine.connect(kOpenVpnConfig, "Node 7", kUser, kPassword), std::chrono::seconds(30));
  ASSERT_TRUE(waitFor([&] { return !stages.empty() && stages.back() == VPNStage::disconnected; }));
  EXPECT_EQ(stages.front(), VPNStage::connecting);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), VPNStage::connected), 0);
  EXPECT_EQ(netext::AppGroupStore::suite(netext::kOpenVpnAppGroup)->stringForKey("lastError"),
            "AUTH_FAILED: the server refused the credentials");
}

// A comment in the node's configuration that once picked a scenario is only
// a comment: the tunnel does what the framework was told.
TEST_F(BridgeEndToEnd, ConfigurationTextPicksNoScenario) {
  std::vector<VPNStage> stages;
  OpenVPN engine(nullptr, [&](VPNStage stage, const std::string&) { stages.push_back(stage); }, pair.app());
  loop.run(engine.initialize(), std::chrono::seconds(30));
  loop.run(engine.connect(std::string(kOpenVpnConfig) + "# selvane-scenario: fail-auth\n", "Node 7", kUser, kPassword),
           std::chrono::seconds(30));
  ASSERT_TRUE(waitFor([&] { return !stages.empty() && stages.back() == VPNStage::connected; }));
  EXPECT_FALSE(netext::AppGroupStore::suite(netext::kOpenVpnAppGroup)->stringForKey("lastError").has_value());
}

// After a full run the credentials and the WireGuard private key are found
// only inside the private profile file and the app-group database, never in
// another file of the data folder (the extensions' log among them) nor in any
// log line.
TEST_F(BridgeEndToEnd, SecretsStayInsideThePrivateFiles) {
  openVpnRoad();
  wireGuardRoad();
  auto ended = framework->stopAllTunnels();
  ASSERT_TRUE(loop.runUntil([&] { return ended.isCompleted(); }, std::chrono::seconds(30)));

  std::vector<std::string> forms;
  for (const char* secret : {kUser, kPassword, kPrivateKey}) {
    forms.emplace_back(secret);
    forms.push_back(netext::wire::base64(netext::utf8Data(secret)));
  }
  const auto profileFile = framework->profileFile();
  std::map<std::string, int> foundIn;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const auto content = testing::readFile(entry.path());
    const bool privateStore =
        entry.path() == profileFile || entry.path().parent_path() == netext::AppGroupStore::folder();
    for (const auto& form : forms) {
      if (content.find(form) == std::string::npos) continue;
      EXPECT_TRUE(privateStore) << "a secret in " << entry.path();
      ++foundIn[entry.path().filename().string()];
      struct stat info {};
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600) << entry.path();
    }
  }
  EXPECT_TRUE(foundIn.contains(profileFile.filename().string())) << "the scan reads the forms the files use";
  EXPECT_TRUE(std::any_of(foundIn.begin(), foundIn.end(),
                          [](const auto& entry) { return entry.first.starts_with("group.com.selvanevpn.sqlite"); }))
      << "wg_config in the WireGuard app group";
  for (const auto& form : forms) EXPECT_FALSE(log.contains(form)) << form;
}

}  // namespace
}  // namespace selvane
