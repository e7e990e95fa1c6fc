// The app's OpenVPN road with a real tunnel: the app's engine, through the
// real channels, to the VPN plug-in as the host loads it, driving the
// framework with its real OpenVPN extension, against real openvpn servers in
// network namespaces of the test's own (tests/support/openvpn_lab.h). Root
// only.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/services/openvpn.h"
#include "netext/app_group_store.h"
#include "netext/vpn_framework.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/support/openvpn_lab.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;
using app::OpenVPN;
using app::VPNStage;

std::uint64_t countOf(const std::optional<std::string>& text) { return text ? std::stoull(*text) : 0; }

class OpenVpnRoadEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::OpenVpnLab::missing()) return;
    lab_ = new testing::OpenVpnLab();
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    if (auto why = testing::OpenVpnLab::missing()) GTEST_SKIP() << "the real OpenVPN road " << *why;
    ASSERT_TRUE(lab_);
    ASSERT_FALSE(lab_->problem()) << *lab_->problem();
    platform::DataFolder::use(dir.path());
    loop.setRealTimeLimit(60s);
    netext::VpnFramework::Options options;
    options.dataFolder = dir.path();
    options.secureStore = &secure;
    options.tickInterval = 1s;
    options.simulatedTunnels = false;  // as a user runs the host
    framework = std::make_unique<netext::VpnFramework>(std::move(options));
    channels::loadPlugin(SELVANE_PLUGIN_PATH, channels::pluginEntrySymbol("selvanevpn_plexa"), registrar);
  }

  void TearDown() override {
    if (framework) {
      auto ended = framework->stopAllTunnels();
      waitReal([&] { return ended.isCompleted(); });
    }
    plexa::NativeSelvaneVPNPlexaPlugin::resetForTesting();
    framework.reset();
  }

  // The loop with virtual time following the real clock, as in the app.
  bool waitReal(const std::function<bool()>& done, async::Duration limit = 40s) {
    auto io = async::Scheduler::current().beginIo();
    auto tick = async::Timer::periodic(20ms, [](async::Timer&) {});
    const bool ok = loop.runUntil(done, limit);
    tick.cancel();
    return ok;
  }

  std::optional<std::string> stored(const std::string& key) {
    return netext::AppGroupStore::suite(netext::kOpenVpnAppGroup)->stringForKey(key);
  }

  static inline testing::OpenVpnLab* lab_ = nullptr;
  testing::TempDir dir;
  async::VirtualScheduler loop;
  platform::FakeSecureStore secure;
  std::unique_ptr<netext::VpnFramework> framework;
  channels::MessengerPair pair;
  channels::PluginRegistrar registrar{pair.platform()};
};

// "connected" reaches the app only with a tunnel behind it; the app's
// one-second samples count the bytes a ping really sends; a disconnect
// leaves nothing behind. Over UDP and TCP.
TEST_F(OpenVpnRoadEndToEnd, TheAppSeesARealTunnelAndItsTraffic) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    std::vector<VPNStage> stages;
    std::vector<app::VpnStatus> samples;
    OpenVPN engine([&](const app::VpnStatus& status) { samples.push_back(status); },
                   [&](VPNStage stage, const std::string&) { stages.push_back(stage); }, pair.app());
    loop.run(engine.initialize(), 30s);
    loop.run(engine.connect(lab_->clientConfig(tcp), "Lab node", testing::kLabUser, testing::kLabPassword), 30s);
    ASSERT_TRUE(waitReal([&] { return std::count(stages.begin(), stages.end(), VPNStage::connected) > 0; }))
        << stored("lastError").value_or("");
    EXPECT_EQ(stages.front(), VPNStage::connecting);
    EXPECT_EQ(testing::tunDevices().size(), 1u);

    ASSERT_TRUE(waitReal([&] { return !samples.empty() && samples.back().connectedOn.has_value(); }));
    const auto before = countOf(samples.back().byteIn);
    int code = 0;
    const auto ping = testing::runCommand("ping", {"-c", "3", "-i", "0.2", "-W", "3", lab_->serverTunnelAddress(tcp)}, &code);
    EXPECT_EQ(code, 0) << ping;
    EXPECT_TRUE(waitReal([&] { return countOf(samples.back().byteIn) >= before + 3 * 84; }));

    engine.disconnect();
    ASSERT_TRUE(waitReal([&] { return stages.back() == VPNStage::disconnected; }));
    EXPECT_TRUE(waitReal([&] { return !framework->runningTunnel(); }));
    EXPECT_TRUE(waitReal([&] { return testing::clientOpenVpns(dir.path()).empty(); }));
    EXPECT_TRUE(testing::tunDevices().empty());
    EXPECT_EQ(stored("lastError"), std::nullopt);
  }
}

// The app is killed while connected: the tunnel runs on, and the next app
// process (a new framework and plug-in) reads "connected" from the real
// tunnel, polls its traffic, and its disconnect leaves nothing behind.
TEST_F(OpenVpnRoadEndToEnd, ARestartedAppShowsTheRunningTunnel) {
  {
    OpenVPN engine(nullptr, nullptr, pair.app());
    loop.run(engine.initialize(), 30s);
    loop.run(engine.connect(lab_->clientConfig(false), "Lab node", testing::kLabUser, testing::kLabPassword), 30s);
    ASSERT_TRUE(waitReal([&] { return stored("vpnStage") == "CONNECTED"; })) << stored("lastError").value_or("");
  }
  plexa::NativeSelvaneVPNPlexaPlugin::resetForTesting();
  framework.reset();

  netext::VpnFramework::Options options;
  options.dataFolder = dir.path();
  options.secureStore = &secure;
  options.tickInterval = 1s;
  options.simulatedTunnels = false;
  framework = std::make_unique<netext::VpnFramework>(std::move(options));
  channels::loadPlugin(SELVANE_PLUGIN_PATH, channels::pluginEntrySymbol("selvanevpn_plexa"), registrar);
  std::vector<app::VpnStatus> samples;
  OpenVPN engine([&](const app::VpnStatus& status) { samples.push_back(status); }, nullptr, pair.app());
  loop.run(engine.initialize(), 30s);
  EXPECT_EQ(loop.run(engine.stage(), 30s), VPNStage::connected);
  EXPECT_TRUE(waitReal([&] { return !samples.empty() && samples.back().connectedOn.has_value(); }));
  engine.disconnect();
  EXPECT_TRUE(waitReal([&] { return !framework->runningTunnel(); }));
  EXPECT_TRUE(waitReal([&] { return testing::clientOpenVpns(dir.path()).empty(); }));
  EXPECT_TRUE(testing::tunDevices().empty());
}

TEST_F(OpenVpnRoadEndToEnd, AWrongPasswordReachesTheAppAsTheAuthFailure) {
  std::vector<VPNStage> stages;
  OpenVPN engine(nullptr, [&](VPNStage stage, const std::string&) { stages.push_back(stage); }, pair.app());
  loop.run(engine.initialize(), 30s);
  loop.run(engine.connect(lab_->clientConfig(false), "Lab node", testing::kLabUser, "wrong-Pangolin"), 30s);
  ASSERT_TRUE(waitReal([&] { return !stages.empty() && stages.back() == VPNStage::disconnected; }));
  EXPECT_EQ(std::count(stages.begin(), stages.end(), VPNStage::connected), 0);
  EXPECT_EQ(stored("lastError").value_or("").rfind("AUTH_FAILED: ", 0), 0u) << stored("lastError").value_or("");
  EXPECT_TRUE(waitReal([&] { return testing::clientOpenVpns(dir.path()).empty(); }));
}

}  // namespace
}  // namespace selvane
