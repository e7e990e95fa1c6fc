// From a press of the home tab's connect control to the tunnel's start
// request arriving at the VPN framework: the home controller, the connection
// core, the OpenVPN engine, the channel to the VPN plug-in and the plug-in's
// profile work, on the app's root view. The backend answers at once from
// memory, so the figure is what the app adds beyond the backend's own time.
// The loop runs on a virtual clock; the time is real. Between presses the
// tunnel is stopped (not timed).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <filesystem>

#include "app/core/providers/app_providers.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/router/selvane_vpn_app.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_service.h"
#include "app/features/home/home_screen.h"
#include "app/features/home/meridian_home_surface.h"
#include "app/core/navigation/app_navigator_key.h"
#include "netext/bundle.h"
#include "netext/vpn_framework.h"
#include "platform/device/device_id.h"
#include "platform/net/fake_host_resolver.h"
#include "platform/notifications/fake_local_notifications.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "platform/storage/preferences.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/plugin_registrar.h"
#include "toolkit/host/tester.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/navigator.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"

using namespace selvane;
using namespace std::chrono_literals;

namespace {

// The backend from memory: the node's material and configuration at once.
class MemoryBackend final : public app::VpnBackend {
 public:
  async::Future<nlohmann::ordered_json> getNodeConnection(std::string) override {
    return async::makeReadyFuture(nlohmann::ordered_json::object());
  }
  // The server id is ignored and every caller gets the same small profile. Its remote line carries
  // the same address, port and protocol as benchNode(), so change them together; auth-user-pass
  // asks for a login, which the node's own username and password fields provide.
  async::Future<std::string> getServerConfig(std::int64_t) override {
    return async::makeReadyFuture(std::string(
        "client\ndev tun\nproto udp\nremote 127.10.0.1 1194\nauth-user-pass\n<ca>\nTEST CA\n</ca>\n"));
  }
  async::Future<std::vector<app::VpnServer>> getServers() override { return async::makeReadyFuture(servers); }
  async::Future<void> logConnect(std::string, std::string) override { return async::makeReadyFuture(); }
  async::Future<void> logDisconnect(std::string, std::string, std::chrono::milliseconds) override {
    return async::makeReadyFuture();
  }
  async::Future<void> reportAdaptiveStatus(app::AdaptiveStatusReport) override { return async::makeReadyFuture(); }
  std::vector<app::VpnServer> servers;
};

app::VpnServer benchNode() {
  app::VpnServer node;
  node.id = "7";
  node.name = "Bench 7";
  node.ip = "127.10.0.1";
  node.port = 1194;
  node.protocol = "udp";
  node.country = "Testland";
  node.countryCode = "TL";
  node.vpnProtocolType = "openvpn";
  node.vpnUsername = "bench-user";
  node.vpnPassword = "bench-pass";
  return node;
}

// Builds the whole app once, then times each press until the framework counts a new start.
// Anything that brings the app back to disconnected is kept out of the timing, so every iteration
// measures a fresh connection from the same state.
void BM_OrbPressToTunnelStart(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's folder, which is deleted at
  // the end.
  const auto folder = std::filesystem::temp_directory_path() / ("selvane-bench-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  platform::DataFolder::use(folder);
  platform::Preferences::resetInstance();
  platform::SecureStore::overrideInstance(std::make_unique<platform::FakeSecureStore>());
  netext::Bundle::setMain(netext::Bundle(netext::InfoDictionary{
      {"CFBundleIdentifier", std::string("com.app.selvanevpnbh")}, {"CFBundleName", std::string("SELVANE VPN")}}));
  {
    // This inner block makes the tester, the fakes and whatever else it declares go away before
    // the process-wide stores are reset and the folder is removed below.
    ui::Tester tester({390, 844}, 1);
    tester.scheduler().setRealTimeLimit(30s);
    // Declared ahead of the framework, which is given its address. It is separate from the fake
    // installed process-wide above.
    platform::FakeSecureStore secure;
    netext::VpnFramework::Options options;
    options.dataFolder = folder;
    options.secureStore = &secure;
    options.simulatedTunnels = true;
    auto framework = std::make_unique<netext::VpnFramework>(std::move(options));
    // The two ends of one channel: the plug-in registers on the platform end and the service talks
    // through the app end.
    channels::MessengerPair pair;
    channels::PluginRegistrar registrar(pair.platform());
    channels::loadPlugin(SELVANE_PLUGIN_PATH, channels::pluginEntrySymbol("selvanevpn_plexa"), registrar);
    MemoryBackend backend;
    const app::VpnServer node = benchNode();
    backend.servers = {node};
    platform::FakeLocalNotifications notifications;
    platform::FixedVendorIdentifier vendor{std::string("DEVICE-BENCH")};
    platform::FakeHostResolver resolver;
    app::VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &backend;
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    // Held by pointer so that teardown can destroy it at a chosen moment, while the backend,
    // resolver and messenger it was given still exist.
    auto service = std::make_unique<app::VpnService>(d);
    auto container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        app::vpnServiceProvider.overrideWithValue(service.get()),
        app::serversProvider.overrideWithValue(state::AsyncValue<app::ServerList>::data({node})),
        app::ipAddressProvider.overrideWithValue(state::AsyncValue<app::IpAddressInfo>::data({})),
        app::homeServicesProvider.overrideWithValue(
            app::HomeServices{.loadAutoConnectList = [&backend] { return backend.getServers(); }})});
    // Animations stand still, so the tester settles while a connection is made.
    ui::MediaData media = tester.media();
    media.disableAnimations = true;
    tester.setMedia(media);
    tester.mount(ui::providerScope(*container, ui::make<app::SelvaneVPNApp>()));
    tester.pump();
    // currentState() is dereferenced, so the app has to be mounted by now.
    app::appNavigatorKey().currentState()->clearAndPushNamed("/home");
    tester.settle();
    tester.scheduler().run(service->initialize(), 30s);
    tester.scheduler().run(container->read(app::currentServerProvider.notifier())->setServer(node));
    tester.settle();

    // Looks the surface up again on each press, because a rebuild may have replaced its view. It
    // calls onToggle directly, so no pointer event or hit test is in the figure.
    auto press = [&] {
      auto found = tester.findByType("MeridianHomeSurface");
      static_cast<const app::MeridianHomeSurface&>(found.front()->view()).in.onToggle();
    };
    for (auto _ : state) {
      // The count keeps growing across iterations, so the wait compares with its value before this
      // press: if it was 2, the wait ends once it reads 3.
      const int before = framework->callCount(netext::Operation::start);
      press();
      if (!tester.scheduler().runUntil([&] { return framework->callCount(netext::Operation::start) > before; }, 30s)) {
        state.SkipWithError("the tunnel never started");
        // SkipWithError does not leave the loop by itself; the break does, and the teardown below
        // still runs.
        break;
      }
      state.PauseTiming();
      auto stopped = framework->stopAllTunnels();
      tester.scheduler().runUntil([&] { return stopped.isCompleted(); }, 30s);
      // The core hears the tunnel end and settles before the next press.
      tester.scheduler().runUntil([&] { return service->state() == app::VpnState::disconnected; }, 30s);
      // Selects the node again so that each press begins with the same current server.
      tester.scheduler().run(container->read(app::currentServerProvider.notifier())->setServer(node));
      tester.settle();
      state.ResumeTiming();
    }
    // Teardown runs from users to what they use: first the widgets go, then the container that
    // holds the raw service pointer, then pending work drains while the service is still alive,
    // and only then are the service, the plug-in state and the framework released.
    tester.mount(ui::sizedBox(0, 0));
    container->dispose();
    tester.scheduler().runUntilIdle(std::chrono::minutes(2));
    service.reset();
    plexa::NativeSelvaneVPNPlexaPlugin::resetForTesting();
    framework.reset();
  }
  platform::SecureStore::overrideInstance(nullptr);
  platform::Preferences::resetInstance();
  std::filesystem::remove_all(folder);
}
// A fixed count stops the library from choosing its own, which matters because each press also
// costs an untimed stop and settle.
BENCHMARK(BM_OrbPressToTunnelStart)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plug-in while the application object is constructed, so this must be set
  // first; offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
