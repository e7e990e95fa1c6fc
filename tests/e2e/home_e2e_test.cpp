// The home tab end to end, as a person uses it: the app's root view on the
// headless tester, its backend the devserver over HTTPS on loopback, its VPN
// plug-in loaded by its C entry point, and the VPN-framework stand-in running
// the tunnel extension as a real process. A guest connects with one press,
// watches traffic and time move, reads the details sheet and disconnects; a
// tunnel that refuses the credentials ends in the failure state and a retry
// connects; auto-connect at start leaves a stalled first candidate after its
// watchdog and connects the next one.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/core/api/api_service.h"
#include "app/core/config/app_config.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/network_speed_service.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_service.h"
#include "app/features/home/home_screen.h"
#include "app/features/home/meridian_home_surface.h"
#include "app/providers/auth_provider.h"
#include "devserver/testing/devserver_process.h"
#include "netext/bundle.h"
#include "netext/vpn_framework.h"
#include "platform/config/config_file.h"
#include "platform/device/device_id.h"
#include "platform/http/http_client.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/notifications/fake_local_notifications.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/app/shared/components/app_backend.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "toolkit/ui/core/layout.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using Scenario = netext::Scenario;

constexpr const char* kToken = "e2e-home-token";

class HomeEndToEnd : public testing::ShellTest {
 protected:
  static void SetUpTestSuite() { server_ = testing::startAppBackend(kToken); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
    // The rating prompt was answered before: nothing stands over the home page.
    storeBool(ReviewPrompt::kRequestedKey, true);
    platform::SecureStore::overrideInstance(std::make_unique<platform::FakeSecureStore>());
    testing::connectApp(*server_, kToken, dir.path());
    netext::Bundle::setMain(netext::Bundle(netext::InfoDictionary{
        {"CFBundleIdentifier", std::string("com.app.selvanevpnbh")}, {"CFBundleName", std::string("SELVANE VPN")}}));
  }

  void TearDown() override {
    if (framework) {
      auto ended = framework->stopAllTunnels();
      tester->scheduler().runUntil([&] { return ended.isCompleted(); }, 30s);
    }
    // The tree goes first, then the core (its timers live on the tester's loop).
    if (tester) {
      tester->mount(ui::sizedBox(0, 0));
      tester->settle();
    }
    if (container) container->dispose();
    // Waits still under way (the screen's delays, probes) run out and end.
    if (tester) tester->scheduler().runUntilIdle(std::chrono::minutes(2));
    speed.reset();
    service.reset();
    // The plug-in's objects and the framework keep timers on the loop too.
    plexa::NativeSelvaneVPNPlexaPlugin::resetForTesting();
    framework.reset();
    tester.reset();
    container.reset();
    ShellTest::TearDown();
    testing::disconnectApp();
    platform::SecureStore::overrideInstance(nullptr);
  }

  // Made once the tester's loop is in place: the framework, the plug-in on
  // its channels, and the connection core on the production backend.
  std::vector<state::Override> overrides() override {
    tester->scheduler().setRealTimeLimit(60s);
    netext::VpnFramework::Options options;
    options.dataFolder = dir.path();
    options.secureStore = &secure;
    options.tickInterval = 1s;
    options.simulatedTunnels = true;
    framework = std::make_unique<netext::VpnFramework>(std::move(options));
    if (firstScenario) framework->setScenario(*firstScenario);
    channels::loadPlugin(SELVANE_PLUGIN_PATH, channels::pluginEntrySymbol("selvanevpn_plexa"), registrar);
    VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &VpnBackend::api();
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    service = std::make_unique<VpnService>(d);
    speed = std::make_unique<NetworkSpeedService>([this] { return service->vpnStatusStream(); });
    IpAddressInfo ip;
    ip.ip = "198.51.100.20";
    ip.country = "Testland";
    ip.city = "Harbour";
    HomeServices services{.loadAutoConnectList = [this] { return autoConnectList(); }};
    return {vpnServiceProvider.overrideWithValue(service.get()),
            networkSpeedServiceProvider.overrideWithValue(speed.get()),
            ipAddressProvider.overrideWithValue(state::AsyncValue<IpAddressInfo>::data(ip)),
            homeServicesProvider.overrideWithValue(services)};
  }

  // The legacy list as the backend sends it, kept to the OpenVPN nodes the
  // VPN plug-in serves on its own (the other roads have their own journeys).
  async::Future<std::vector<VpnServer>> autoConnectList() {
    std::vector<VpnServer> all = co_await ApiService::instance().getServers();
    std::erase_if(all, [](const VpnServer& s) { return !plainOpenVpn(s); });
    if (all.size() > 3) all.resize(3);
    co_return all;
  }

  static bool plainOpenVpn(const VpnServer& s) {
    return s.vpnProtocolType == "openvpn" && s.isActive && !s.isFull && !s.relay && s.relayBackups.empty();
  }

  // Animations stand still (the orb's ring while a connection is being
  // made), so the tester can settle whatever the tunnel does.
  void open() {
    start(kPhone);
    ui::MediaData media = tester->media();
    media.disableAnimations = true;
    tester->setMedia(media);
    navigator().clearAndPushNamed("/home");
    tester->settle();
    tester->scheduler().run(container->read(authStateProvider.notifier())->signInAnonymously(), 30s);
    tester->scheduler().run(service->initialize(), 30s);
    tester->settle();
  }

  bool waitFor(const std::function<bool()>& done, async::Duration limit = 2min) {
    const bool met = tester->scheduler().runUntil(done, limit);
    tester->pump();
    return met;
  }

  const MeridianHomeSurfaceInputs& surface() {
    auto found = tester->findByType("MeridianHomeSurface");
    EXPECT_EQ(found.size(), 1u);
    return static_cast<const MeridianHomeSurface&>(found.front()->view()).in;
  }

  std::vector<VpnServer> catalogue() {
    const auto loaded = container->read(serversProvider);
    return loaded.valueOrNull() ? loaded.valueOrNull()->records() : std::vector<VpnServer>{};
  }

  VpnServer plainNode(int skip = 0) {
    for (const VpnServer& s : catalogue()) {
      if (plainOpenVpn(s) && skip-- == 0) return s;
    }
    ADD_FAILURE() << "no plain OpenVPN node in the catalogue";
    return {};
  }

  std::vector<VpnState> states;
  async::StreamSubscription stateWatch;
  void recordStates() {
    stateWatch = service->vpnStateStream().listen([this](const VpnState& s) { states.push_back(s); });
  }
  bool saw(VpnState s) const { return std::find(states.begin(), states.end(), s) != states.end(); }

  static inline std::unique_ptr<devserver::testing::DevServerProcess> server_;
  platform::FakeSecureStore secure;
  channels::MessengerPair pair;
  channels::PluginRegistrar registrar{pair.platform()};
  std::unique_ptr<netext::VpnFramework> framework;
  // The framework's scenario from its start, before the home page's first run.
  std::optional<Scenario> firstScenario;
  platform::FakeLocalNotifications notifications;
  platform::FixedVendorIdentifier vendor{std::string("DEVICE-HOME-E2E")};
  platform::FakeHostResolver resolver;
  std::unique_ptr<VpnService> service;
  std::unique_ptr<NetworkSpeedService> speed;
};

TEST_F(HomeEndToEnd, AGuestConnectsWatchesTrafficReadsTheDetailsAndDisconnects) {
  open();
  // The catalogue comes from the backend.
  ASSERT_TRUE(waitFor([&] { return catalogue().size() == 64; }));
  const VpnServer node = plainNode();
  surface().onSelectExit(node);
  tester->settle();
  ASSERT_TRUE(container->read(currentServerProvider));
  recordStates();

  surface().onToggle();
  ASSERT_TRUE(waitFor([&] { return service->state() == VpnState::connected; })) << "state " << name(service->state());
  EXPECT_TRUE(saw(VpnState::connecting)) << "connecting on the way";
  ASSERT_TRUE(framework->runningTunnel());
  EXPECT_EQ(framework->runningTunnel()->providerBundleIdentifier, netext::kOpenVpnExtensionBundleId);
  tester->settle();
  EXPECT_EQ(surface().panelViews.size(), 1u) << "the statistics while connected";

  // Traffic and time move: the status samples carry a growing duration and
  // the speed service turns their counters into speeds.
  std::vector<std::string> durations;
  async::StreamSubscription samples = service->vpnStatusStream().listen([&](const std::optional<VpnStatus>& s) {
    if (s && s->duration) durations.push_back(*s->duration);
  });
  ASSERT_TRUE(waitFor([&] { return durations.size() >= 3; }));
  EXPECT_NE(durations.front(), durations.back());
  EXPECT_TRUE(speed->isMonitoring());
  samples.cancel();

  // The details sheet of the connected node.
  surface().onServerDetails(node);
  tester->settle();
  EXPECT_FALSE(tester->findByText("Node IP").empty());
  EXPECT_FALSE(tester->findByText("Currently Connected").empty());
  EXPECT_FALSE(tester->findByText(node.ip + ":" + std::to_string(node.port)).empty());
  EXPECT_FALSE(tester->findByText("198.51.100.20").empty()) << "the public IP card";
  navigator().pop();
  tester->settle();

  surface().onToggle();
  // The user's disconnect ends the tunnel and forgets the node.
  ASSERT_TRUE(waitFor([&] {
    return service->state() == VpnState::disconnected && !framework->runningTunnel() &&
           !container->read(currentServerProvider);
  }));
  EXPECT_TRUE(surface().panelViews.empty());
}

TEST_F(HomeEndToEnd, ATunnelThatRefusesTheCredentialsFailsAndARetryConnects) {
  open();
  ASSERT_TRUE(waitFor([&] { return catalogue().size() == 64; }));
  const VpnServer node = plainNode();
  framework->setScenario(Scenario{Scenario::Kind::failAuthentication});
  recordStates();
  surface().onSelectExit(node);
  tester->settle();
  surface().onToggle();
  ASSERT_TRUE(waitFor([&] { return saw(VpnState::error) || saw(VpnState::denied); }))
      << "states seen: " << states.size();
  tester->settle();
  ASSERT_TRUE(container->read(currentServerProvider));
  EXPECT_EQ(container->read(currentServerProvider)->id, node.id) << "the failed node stays chosen";

  // Retry goes back to the same node; the tunnel takes it this time.
  framework->setScenario(Scenario{Scenario::Kind::succeed});
  ASSERT_TRUE(waitFor([&] { return service->state() != VpnState::connecting; }));
  surface().onToggle();
  ASSERT_TRUE(waitFor([&] { return service->state() == VpnState::connected; })) << name(service->state());
}

TEST_F(HomeEndToEnd, AutoConnectLeavesAStalledFirstCandidateAfterItsWatchdog) {
  storeBool("auto_connect", true);
  firstScenario = Scenario{Scenario::Kind::stall};
  open();
  recordStates();
  // 2 s after the start the run loads its list and starts the first candidate.
  ASSERT_TRUE(waitFor([&] { return framework->runningTunnel().has_value(); }));
  const auto firstId = container->read(currentServerProvider);
  ASSERT_TRUE(firstId);
  framework->setScenario(Scenario{Scenario::Kind::succeed});
  ASSERT_TRUE(waitFor([&] { return log.contains("⏱️ Auto-connect timeout — moving to next server"); })) << log.text();
  ASSERT_TRUE(waitFor([&] { return service->state() == VpnState::connected; })) << name(service->state());
  EXPECT_TRUE(log.contains("🔄 Auto-connect fallback: trying "));
  const auto connected = container->read(currentServerProvider);
  ASSERT_TRUE(connected);
  EXPECT_NE(connected->id, firstId->id) << "the next candidate";
}

}  // namespace
}  // namespace selvane::app
