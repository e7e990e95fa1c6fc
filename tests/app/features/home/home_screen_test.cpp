// The home tab's controller in the real app root on the headless tester, over
// the real connection core (its native engines played by scripted channel
// peers, its backend scripted): the toggle, the statistics panel while
// connected, the kill-switch sheet, one interstitial per connection, the
// selection restore, the original location and the failure view.
#include "app/features/home/home_screen.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>

#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/network_speed_service.h"
#include "app/features/home/home_link.h"
#include "app/features/home/meridian_home_surface.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/net/tcp_probe.h"
#include "tests/app/core/services/vpn_service_fixture.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/app/shared/meridian/map/map_test_support.h"
#include "tests/support/golden_path.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/text/clipboard.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using testing::Peer;
using testing::ScriptedBackend;

// Runs the real VpnService between two scripted sides: peers that answer as the native engines on
// one end of a channel pair, and the home screen on the other. A test sets the data members, calls
// open(), then drives the screen through its surface callbacks and the engine through stage().
class HomeScreenTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
    storeBool("onboarding_done", true);
    // The rating prompt was answered before: nothing stands over the home page.
    storeBool(ReviewPrompt::kRequestedKey, true);
    // Replaces the process-wide secure store for this test; TearDown takes the replacement out
    // again.
    auto store = std::make_unique<platform::FakeSecureStore>();
    platform::SecureStore::overrideInstance(std::move(store));
    // Each engine starts out down and obeys a disconnect. The adaptive peer is left out, as it has
    // no stage channel and is set up separately below.
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &openConnectPeer, &v2rayPeer}) {
      peer->answer("stage", "disconnected");
      // The call succeeds first and the stage follows 10 ms later, so the service has to handle
      // the two as separate events.
      peer->handle("disconnect", [this, peer](const channels::MethodCall&, channels::MethodResult result) {
        result.success();
        // An engine already reported down does not report it again. One that has sent no stage yet
        // has an empty entry here and does send the word.
        if (lastStage[peer] == "disconnected") return;
        async::Timer::run(10ms, [this, peer] { send(*peer, "disconnected"); });
      });
    }
    openVpnPeer.answer("status", channels::EncodableValue(""));
    openConnectPeer.answer("isRunning", false);
    adaptivePeer.otherwise("status", Peer::ok("disconnected"));
    adaptivePeer.otherwise("diagnostics", Peer::ok("[]"));
    first = testing::nodes::openVpnUdp();
    second = testing::nodes::openVpnTcp();
    // Configurations are keyed by the number and connections by the text of the same id: 11 is
    // `first` and 12 is `second`. An empty connection object means a direct link without a relay.
    backend.configs[11] = testing::nodes::openVpnConfig(first);
    backend.configs[12] = testing::nodes::openVpnConfig(second);
    backend.connections["11"] = testing::Json::object();
    backend.connections["12"] = testing::Json::object();
    // These are copies. A test that changes `first` afterwards has to put it into the catalogue
    // again, and one that changes the catalogue does not change the backend's own list.
    catalogue = {first, second};
    backend.servers = catalogue;
    ip.ip = "198.51.100.20";
    ip.country = "Testland";
  }

  void TearDown() override {
    // The tree goes first, then the core (its timers live on the tester's loop).
    if (tester) {
      // Mounting an empty box takes the screen down while the service and the container it uses
      // still exist.
      tester->mount(ui::sizedBox(0, 0));
      tester->settle();
    }
    if (container) container->dispose();
    // Waits still under way (the screen's delays, probes) run out and end.
    if (tester) tester->scheduler().runUntilIdle(std::chrono::minutes(2));
    // The order matters: the speed service reads the status stream of the VPN service, and that
    // service has timers on the tester's loop, so each goes before the thing it leans on.
    speed.reset();
    service.reset();
    tester.reset();
    container.reset();
    for (Peer* peer : {&openVpnPeer, &wireGuardPeer, &openConnectPeer, &v2rayPeer, &adaptivePeer}) peer->releaseHeld();
    ShellTest::TearDown();
    platform::SecureStore::overrideInstance(nullptr);
  }

  // Builds the services and puts them in place of the app's providers. The catalogue and
  // stateFailure are read here, once, so a test has to set them before open(); the IP lookup reads
  // its members each time it runs.
  std::vector<state::Override> overrides() override {
    VpnService::Dependencies d;
    d.messenger = &pair.app();
    d.backend = &backend;
    d.notifications = &notifications;
    d.resolver = &resolver;
    d.vendor = &vendor;
    service = std::make_unique<VpnService>(d);
    // Fetches the stream from the service when asked, so the service must outlive it.
    speed = std::make_unique<NetworkSpeedService>([this] { return service->vpnStatusStream(); });
    std::vector<state::Override> o{
        vpnServiceProvider.overrideWithValue(service.get()),
        networkSpeedServiceProvider.overrideWithValue(speed.get()),
        serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(catalogue)),
        ipAddressProvider.overrideWith([this](state::Ref) {
          // Counts lookups, failed ones too, so a test can tell a fresh lookup from a value that
          // was kept.
          ++ipLookups;
          if (ipFails) return async::makeErrorFuture<IpAddressInfo>(std::make_exception_ptr(std::runtime_error("Failed to get IP address")));
          return async::makeReadyFuture(ip);
        }),
        serverLatencyProvider.overrideWith([this](state::Ref) { return std::make_shared<ServerLatencyNotifier>(&probe); }),
        homeServicesProvider.overrideWithValue(
            HomeServices{.loadAutoConnectList = [this] { return backend.getServers(); }})};
    // Replaces the connection state as the screen sees it by an error; the service underneath
    // stays as it is.
    if (stateFailure) {
      o.push_back(vpnStateProvider.overrideWithValue(state::AsyncValue<VpnState>::error(stateFailure)));
    }
    return o;
  }

  // The home screen as the shell's first page, animations still (the orb's
  // ring stands while a connection is made, so the tester can settle).
  void open(QSizeF size = kPhone) {
    // The app is started first because the media data belongs to the tester. Animations go off
    // before the home route is pushed, so the page is built without them and settle() can come to
    // an end.
    start(size);
    ui::MediaData media = tester->media();
    media.disableAnimations = true;
    tester->setMedia(media);
    navigator().clearAndPushNamed("/home");
    tester->settle();
    // The service is initialized with the page already up, so the page also sees the states this
    // brings.
    tester->scheduler().run(service->initialize(), 30s);
    tester->settle();
  }

  bool send(Peer& peer, const std::string& word) {
    // Remembered for the disconnect handler, which must know whether this engine is already down.
    lastStage[&peer] = word;
    return peer.sendStage(word);
  }
  void stage(const char* word) {
    // Pushes a stage event from the OpenVPN engine. What the engine answers when asked for its
    // stage is set apart from this with answer(), so tests change both to keep them in agreement.
    ASSERT_TRUE(send(openVpnPeer, word)) << word;
    tester->pump(50ms);
  }

  // Looks the view up anew on each call. The result refers to the view mounted now, so it should
  // be fetched again after a pump and not kept.
  const MeridianHomeSurfaceInputs& surface() {
    auto found = tester->findByType("MeridianHomeSurface");
    EXPECT_EQ(found.size(), 1u);
    return static_cast<const MeridianHomeSurface&>(found.front()->view()).in;
  }
  void toggle() {
    // Calls the orb's callback directly, without a tap, so the outcome does not depend on where
    // the orb is drawn.
    surface().onToggle();
    tester->pump(50ms);
  }
  std::optional<std::string> currentId() {
    const auto current = container->read(currentServerProvider);
    return current ? std::optional<std::string>(current->id) : std::nullopt;
  }
  // Reads the service and not the screen, so a test can tell a wrong state from a wrong display.
  VpnState state() { return service->state(); }
  std::optional<std::string> snack() {
    return ui::MessengerState::of(*tester->findByType("HomeScreen").front()).currentSnackBarText();
  }
  int interstitials() {
    // Counts over the whole log of the test, so a second connection is expected to raise the
    // number to two, not to show one again.
    return int(std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
      return line.find("📺 Connection interstitial requested") != std::string::npos;
    }));
  }
  void connectFirst() {
    container->read(currentServerProvider.notifier())->setServer(first);
    toggle();
    // Waits for one more connect than the last call saw, which lets a test use this helper twice.
    // The first time the count goes from 0 to 1, the second time from 1 to 2.
    ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > connectsSeen; }, 1min));
    connectsSeen = openVpnPeer.count("connect");
    // Set before the event goes out, so that a service which checks back with the engine gets the
    // same answer.
    openVpnPeer.answer("stage", "connected");
    stage("connected");
    ASSERT_EQ(state(), VpnState::connected);
  }
  // Connected to an Antarctic node from Seoul, in the shell at `size`.
  void connectToAntarctica(QSizeF size) {
    // Nodes and location are filled in before open(), because the catalogue is handed to the
    // providers when the app starts.
    first.name = "Antarctica 1";
    first.country = "Antarctica";
    first.countryCode = "AQ";
    second.name = "Frankfurt 1";
    second.country = "Germany";
    second.countryCode = "DE";
    catalogue = {first, second};
    ip.city = "Seoul";
    ip.country = "South Korea";
    ip.countryCode = "KR";
    open(size);
    // Run to its end here, unlike in connectFirst(), and settled, so the map shows the chosen node
    // before the connection starts.
    tester->scheduler().run(container->read(currentServerProvider.notifier())->setServer(first));
    tester->settle();
    toggle();
    // Counts from zero, so this helper is meant for one use in a test.
    ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > 0; }, 1min));
    openVpnPeer.answer("stage", "connected");
    stage("connected");
    ASSERT_EQ(state(), VpnState::connected);
    tester->settle();
  }
  void expectShellGolden(const std::string& name) {
    const std::string path = selvane::testing::goldenPath(name);
    // With the variable set, the image is written and nothing is compared, so such a run proves
    // nothing about the picture.
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      ASSERT_TRUE(tester->savePng(path));
    } else {
      const auto diff = tester->compareGolden(path, 3, 60);
      // The result is empty when the images match and otherwise holds the text that is printed.
      EXPECT_FALSE(diff) << *diff;
    }
  }

  // Two ends of one channel: the service talks on app() and the peers below on platform(). It is
  // declared before the peers, so it is destroyed after them.
  channels::MessengerPair pair;
  Peer openVpnPeer{pair.platform(), OpenVPN::kControlChannel, OpenVPN::kStageChannel, Peer::ok()};
  Peer wireGuardPeer{pair.platform(), WireGuard::kControlChannel, WireGuard::kStageChannel, Peer::ok()};
  Peer openConnectPeer{pair.platform(), OpenConnect::kControlChannel, OpenConnect::kStageChannel, Peer::ok()};
  Peer v2rayPeer{pair.platform(), V2Ray::kControlChannel, V2Ray::kStageChannel, Peer::ok()};
  Peer adaptivePeer{pair.platform(), MobileAdaptiveTunnel::kChannel};
  ScriptedBackend backend;
  platform::FakeLocalNotifications notifications;
  platform::FixedVendorIdentifier vendor{std::string("DEVICE-HOME")};
  platform::FakeHostResolver resolver;
  std::unique_ptr<VpnService> service;
  std::unique_ptr<NetworkSpeedService> speed;
  std::map<const Peer*, std::string> lastStage;
  std::vector<VpnServer> catalogue;
  VpnServer first, second;
  IpAddressInfo ip;
  // Null means that the state is read from the service as usual.
  std::exception_ptr stateFailure;
  platform::ScriptedTcpProbe probe;
  // The number of connect calls connectFirst() has accounted for. Anything above it is a new
  // attempt.
  int connectsSeen = 0;
  int ipLookups = 0;
  bool ipFails = false;
};

TEST_F(HomeScreenTest, TheToggleConnectsTheCurrentNodeShowsTheStatisticsAndDisconnects) {
  open();
  EXPECT_TRUE(surface().panelViews.empty());
  connectFirst();
  tester->settle();
  EXPECT_EQ(surface().panelViews.size(), 1u) << "the statistics while connected";
  EXPECT_EQ(currentId(), "11");
  EXPECT_TRUE(speed->isMonitoring());

  toggle();
  // Leaves time for the whole way down, including the engine's report 10 ms after its disconnect
  // call.
  tester->pump(1s);
  EXPECT_EQ(state(), VpnState::disconnected);
  // A disconnect by the user clears the selection, while a tunnel that fails keeps it, as a later
  // test shows.
  EXPECT_EQ(currentId(), std::nullopt) << "the user's disconnect forgets the node";
  EXPECT_TRUE(surface().panelViews.empty());
  EXPECT_FALSE(speed->isMonitoring());
  EXPECT_TRUE(tester->findByText("Kill Switch Activated").empty());
}

// An engine's refusal for a missing privilege is told on the page, in its
// own words, not only in the log.
TEST_F(HomeScreenTest, AMissingPrivilegeIsShownInTheFailureNote) {
  const VpnServer gateway = testing::nodes::openConnect();
  // The third node goes to the providers and to the backend, since each holds its own list. Its id
  // is 31, the key of its connection below.
  catalogue.push_back(gateway);
  backend.servers = catalogue;
  backend.connections["31"] = testing::Json::object();
  const std::string reason =
      "OpenConnect needs the CAP_NET_ADMIN privilege to create its tunnel device; run the app as root or grant it "
      "CAP_NET_ADMIN";
  // The refusal comes back as an error of the connect call itself, not as a stage, so its message
  // has to travel from that call to the page.
  openConnectPeer.script("connect", Peer::fail("PERMISSION_DENIED", reason));
  open();
  container->read(currentServerProvider.notifier())->setServer(gateway);
  toggle();
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return state() == VpnState::error; }, 1min));
  tester->settle();
  EXPECT_FALSE(tester->findByText(reason).empty()) << "the reason in the failure note";
  // The general text for a failed handshake must not stand in for the engine's own reason.
  EXPECT_TRUE(tester->findByText("The tunnel handshake timed out. Your local network may be restricted, or this node "
                                 "is busy.").empty());
}

TEST_F(HomeScreenTest, WithoutAChosenNodeTheToggleConnectsTheNodeThePanelNames) {
  // The panel's smart pick and the connection core's own ranking disagree
  // here: the busy node answers a little faster.
  catalogue[0].load = 0.9;
  catalogue[1].load = 0.1;
  // Node 11 answers in 30 ms at a load of 0.9, node 12 in 40 ms at 0.1. Ranking by latency alone
  // would take node 11, and the panel is expected to name node 12.
  for (const auto& [node, latency] : {std::pair{catalogue[0], 30ms}, std::pair{catalogue[1], 40ms}}) {
    // The same answer is scripted for each port the notifier may try, so the measured latency does
    // not depend on which port it picks.
    for (int port : ServerLatencyNotifier::candidatePorts(node)) {
      probe.script(node.ip, port, std::vector<platform::ScriptedTcpProbe::Step>(
                                      3, {platform::TcpProbeOutcome::connected, latency}));
    }
  }
  open();
  tester->settle();
  const auto latencies = container->read(serverLatencyProvider);
  // Makes sure the probes are in before the hint is compared; without latencies the pick could be
  // a different one.
  ASSERT_EQ(latencies.at("12"), std::optional<int>(40));
  const auto nodes = meridian::meridianNodesOf(catalogue, "en", latencies);
  const std::string hint = "Smart pick · " + home_surface::nodeNameOf(nodes[1], "en") + " · 40 ms";
  EXPECT_FALSE(tester->findByText(hint).empty()) << hint;

  toggle();
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > 0; }, 1min));
  EXPECT_EQ(currentId(), "12");
  // Checks the node that reached the engine as well as the selection, because the two could
  // differ.
  EXPECT_EQ(channels::getText(openVpnPeer.lastArguments("connect"), "name"), "Node 12");
}

TEST_F(HomeScreenTest, AFailedTunnelKeepsItsNodeSoTheNoteNamesItAndRetryGoesBackToIt) {
  open();
  container->read(currentServerProvider.notifier())->setServer(second);
  toggle();
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > 0; }, 1min));
  // The tunnel gives up before it is up.
  stage("connecting");
  // The engine goes from connecting to disconnected without having been up. With no disconnect
  // from the user, that has to count as an error and not as a normal end.
  stage("disconnected");
  tester->settle();
  ASSERT_EQ(state(), VpnState::error);
  EXPECT_EQ(currentId(), "12");
  const auto nodes = meridian::meridianNodesOf(catalogue, "en", container->read(serverLatencyProvider));
  const std::string title = "Could not connect to " + home_surface::nodeNameOf(nodes[1], "en");
  EXPECT_FALSE(tester->findByText(title).empty()) << title;

  // The failed attempt is already in the count, so Retry is recognised by a rise above it.
  const int before = openVpnPeer.count("connect");
  toggle();  // Retry
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > before; }, 1min));
  // Goes through all the connects and not just the last, so an attempt on node 11 in between would
  // also be caught.
  for (const auto& call : openVpnPeer.calls()) {
    if (call.method == "connect") {
      EXPECT_EQ(channels::getText(call.arguments, "name"), "Node 12");
    }
  }
  EXPECT_EQ(currentId(), "12");
}

TEST_F(HomeScreenTest, ASecondPressWhileTheFirstIsBusyIsIgnored) {
  open();
  container->read(currentServerProvider.notifier())->setServer(first);
  surface().onToggle();
  // No frame is pumped between the two calls, so the second arrives while the first is still at
  // work.
  surface().onToggle();
  tester->pump(200ms);
  EXPECT_EQ(openVpnPeer.count("connect"), 1);
}

TEST_F(HomeScreenTest, WithoutACurrentNodeAndEveryNodeFullTheToggleSaysSoAndOpensTheList) {
  catalogue[0].isFull = true;
  // One node is full and the other inactive, so neither can be picked. Both are changed before
  // open(), which hands the list over.
  catalogue[1].isActive = false;
  open();
  toggle();
  tester->settle();
  EXPECT_EQ(snack(), "All nodes are at full capacity. Please try again later or select a node manually.");
  EXPECT_EQ(openVpnPeer.count("connect"), 0);
  // Stops the test here if there is no route, as the next line reads through the pointer.
  ASSERT_NE(navigator().currentRoute(), nullptr);
  EXPECT_EQ(navigator().currentRoute()->settings().name, "/servers");
}

TEST_F(HomeScreenTest, ADropWithTheKillSwitchOnShowsTheSheetAndReconnectUsesTheSameNode) {
  open();
  // The setting is on before the connection is made, so it holds when the link drops.
  tester->scheduler().run(container->read(killSwitchProvider.notifier())->setValue(true));
  connectFirst();
  tester->settle();
  // The tunnel ends without the user.
  openVpnPeer.answer("stage", "disconnected");
  // The engine reports its end without any toggle before it. That is the difference between a lost
  // link and the user's own disconnect.
  stage("disconnected");
  tester->settle();
  ASSERT_FALSE(tester->findByText("Kill Switch Activated").empty());
  EXPECT_FALSE(tester->findByText("The VPN connection was lost unexpectedly. Your traffic is not protected by the VPN "
                                   "until you reconnect.")
                   .empty());
  // Only its buttons close it.
  tester->tap({10, 10});
  // The tap landed outside the sheet's buttons, and the sheet must still be there once everything
  // has settled.
  tester->settle();
  ASSERT_FALSE(tester->findByText("Kill Switch Activated").empty());
  tapText("Reconnect");
  EXPECT_TRUE(tester->findByText("Kill Switch Activated").empty());
  // connectsSeen still holds the count from before the drop, so this waits for the connect that
  // the button starts.
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > connectsSeen; }, 1min));
  EXPECT_EQ(currentId(), "11");
}

TEST_F(HomeScreenTest, DisableKillSwitchTurnsTheSettingOff) {
  open();
  tester->scheduler().run(container->read(killSwitchProvider.notifier())->setValue(true));
  connectFirst();
  openVpnPeer.answer("stage", "disconnected");
  stage("disconnected");
  tester->settle();
  tapText("Disable Kill Switch");
  EXPECT_FALSE(container->read(killSwitchProvider));
  // Turning the setting off from the sheet must not bring the connection back: the count stays
  // where connectFirst() left it.
  EXPECT_EQ(openVpnPeer.count("connect"), connectsSeen);
}

TEST_F(HomeScreenTest, OneInterstitialRequestPerConnection) {
  open();
  connectFirst();
  tester->settle();
  EXPECT_EQ(interstitials(), 1);
  toggle();
  tester->pump(1s);
  // The first connection left this answer at "connected". Put back here, it lets the second one
  // start from an engine that is down.
  openVpnPeer.answer("stage", "disconnected");
  connectFirst();
  tester->settle();
  // Two in total for two connections: frames and state reports within a connection add no further
  // request.
  EXPECT_EQ(interstitials(), 2);
}

TEST_F(HomeScreenTest, TheSavedNodeIsRestoredOnceTheListIsIn) {
  storeString(CurrentServerNotifier::kPreferenceKey, "12");
  // Starts by hand instead of through open(), whose settling could run past the moment in which no
  // node is restored yet.
  start(kPhone);
  navigator().clearAndPushNamed("/home");
  tester->pump();
  EXPECT_EQ(currentId(), std::nullopt);
  // The restore waits a moment after the page is up; 1.2 s is enough to cover that wait.
  tester->pump(1200ms);
  EXPECT_EQ(currentId(), "12");
}

TEST_F(HomeScreenTest, AnUnknownSavedNodeRestoresTheFirstOfTheList) {
  // The id matches nothing in the list, as when a saved node has since been removed, so the first
  // entry, node 11, is taken.
  storeString(CurrentServerNotifier::kPreferenceKey, "999");
  open();
  tester->pump(1200ms);
  EXPECT_EQ(currentId(), "11");
}

TEST_F(HomeScreenTest, TheOriginalLocationIsSeededFromTheStoreAndKeptWhileConnected) {
  IpAddressInfo saved;
  saved.ip = "203.0.113.9";
  saved.city = "Harbour";
  // Stored as JSON text under the key the screen itself reads, before the app starts.
  storeString(kOriginalLocationKey, saved.toJson().dump());
  ip.ip = "Unknown";  // the lookup has nothing usable yet
  open();
  ASSERT_TRUE(container->read(originalLocationProvider));
  EXPECT_EQ(container->read(originalLocationProvider)->ip, "203.0.113.9");

  // Connected: a new public IP is the exit's, never this device's.
  connectFirst();
  ip.ip = "192.0.2.11";
  // The new address is seen only when the provider runs again, and invalidating it causes that.
  // The 3 s after it give a delayed update the chance to show up and fail the test.
  container->invalidate(ipAddressProvider);
  tester->pump(3s);
  EXPECT_EQ(container->read(originalLocationProvider)->ip, "203.0.113.9");
}

TEST_F(HomeScreenTest, AnUnusableStoredLocationSeedsNothingAndTheLookupWhileDisconnectedIsKept) {
  IpAddressInfo saved;
  saved.ip = "Unknown";
  storeString(kOriginalLocationKey, saved.toJson().dump());
  ip.ip = "Unknown";
  open();
  // With neither the store nor the lookup giving a usable address, the provider stays empty and
  // does not hold the placeholder.
  EXPECT_FALSE(container->read(originalLocationProvider));

  ip.ip = "198.51.100.77";
  container->invalidate(ipAddressProvider);
  tester->settle();
  ASSERT_TRUE(container->read(originalLocationProvider));
  EXPECT_EQ(container->read(originalLocationProvider)->ip, "198.51.100.77");
  // The location found is also written to the store in full, so the next start can be seeded from
  // it.
  EXPECT_EQ(platform::Preferences::instance().getString(kOriginalLocationKey), ip.toJson().dump());
}

TEST_F(HomeScreenTest, AStateThatCannotBeReadShowsTheFailureViewWithItsTextAsItCame) {
  // Set before open(), because the overrides read it while the app starts. The markup in the text
  // must appear on the page letter by letter.
  stateFailure = std::make_exception_ptr(std::runtime_error("<b>engine</b> gone"));
  open();
  EXPECT_TRUE(tester->findByType("MeridianHomeSurface").empty());
  EXPECT_FALSE(tester->findByText("Error: <b>engine</b> gone").empty());
  EXPECT_FALSE(tester->findByText("Try Again").empty());
}

// The home page inside the real phone shell, floating tab bar and all, idle,
// failed and connected: the panel's lowest line clear of the bar in each.
TEST_F(HomeScreenTest, TheHomePageInThePhoneShellMatchesItsImagesIdleFailedAndConnected) {
  first.name = "Tokyo 3";
  first.country = "Japan";
  first.countryCode = "JP";
  second.name = "Frankfurt 1";
  second.country = "Germany";
  second.countryCode = "DE";
  // Written again because the catalogue from SetUp holds copies with the old names.
  catalogue = {first, second};
  ip.ip = "198.51.100.20";
  ip.city = "Harbour";
  ip.country = "Testland";
  ip.countryCode = "KR";
  open();
  tester->scheduler().run(container->read(currentServerProvider.notifier())->setServer(first));
  tester->settle();
  // Settles before each picture, so that no image catches a frame in the middle of a change. The
  // trace names the state whose image differs.
  auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    tester->settle();
    const std::string path = selvane::testing::goldenPath(std::string("home_phone_shell_") + state);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      ASSERT_TRUE(tester->savePng(path));
    } else {
      const auto diff = tester->compareGolden(path, 3, 60);
      EXPECT_FALSE(diff) << *diff;
    }
  };
  check("idle");

  toggle();
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > 0; }, 1min));
  stage("connecting");
  // Down before it was up, which gives the error state that the second image needs.
  stage("disconnected");
  ASSERT_EQ(state(), VpnState::error);
  check("failed");

  // Taken after the failed attempt, so the wait below ends with the retry and not with the first
  // connect.
  const int before = openVpnPeer.count("connect");
  toggle();
  ASSERT_TRUE(tester->scheduler().runUntil([&] { return openVpnPeer.count("connect") > before; }, 1min));
  openVpnPeer.answer("stage", "connected");
  stage("connected");
  ASSERT_EQ(state(), VpnState::connected);
  check("connected");
}

// A far-south exit (the Antarctic node) in the phone shell: after the fly
// the exit and its marker stand above the country strip and the panel, where
// the framing puts them, though the world's edge then shows in the view.
TEST_F(HomeScreenTest, AnExitNearThePoleIsShownAboveThePanelInThePhoneShell) {
  connectToAntarctica(kPhone);
  const QRectF map = tester->rectOf(tester->one(tester->findByType("MeridianMap")));
  const QRectF marker = tester->rectOf(tester->one(tester->findByText("Antarctica 1")));
  // The name of the other node's country is drawn in the strip, so its position gives the strip's
  // place on the screen.
  const QRectF strip = tester->rectOf(tester->one(tester->findByText("Germany")));
  EXPECT_LT(marker.bottom(), strip.top());
  EXPECT_GE(marker.top(), map.top());
  // The exit sits at the framing point, a third of the way down.
  const QPointF exit = meridian::mapState(*tester).lastCamera()->project(-79.843, 35.885);
  // The framing leaves the lowest 34% of the map to what covers it and centres the exit in the
  // rest: (1 - 0.34) / 2 is 0.33. On a map 600 px high that is 198 px from its top. The point is
  // relative to the map, so the map's own offset is not added.
  EXPECT_NEAR(exit.y(), map.height() * (1 - 0.34) / 2, 1.0);
  expectShellGolden("home_phone_shell_polar_exit");
}

// The desktop map's legend sits on a plate of its own: no grid line or coast
// runs through it. The band just above its words is one even colour.
TEST_F(HomeScreenTest, TheDesktopMapsLegendSitsOnACleanPlate) {
  connectToAntarctica(kDesktop);
  const QRectF words = tester->rectOf(tester->one(tester->findByText("Connection path")));
  const QImage frame = tester->render();
  // Three pixels above the words, where the plate shows but no letter does.
  const int y = int(words.top()) - 3;
  const QRgb plate = frame.pixel(int(words.left()), y);
  // Starts 32 px left of the words, so that the plate is also checked beside them. Each pixel must
  // equal the first sample exactly, and a single line crossing the band would break that.
  for (int x = int(words.left()) - 32; x < int(words.right()); ++x) {
    ASSERT_EQ(frame.pixel(x, y), plate) << "at " << x << ", " << y;
  }
  expectShellGolden("home_desktop_shell_polar_exit");
}

// The details sheet of the connected node over the home tab, in the dark ink
// and the light mist looks. SELVANE_UPDATE_GOLDENS=1 redraws the images.
TEST_F(HomeScreenTest, TheDetailsSheetMatchesItsImagesInInkAndMist) {
  first.name = "Tokyo 3";
  first.country = "Japan";
  first.countryCode = "JP";
  first.load = 0.42;
  first.connectedDevices = 37;
  first.capacity = 120;
  // The catalogue holds a copy, so the changed node is put back before the app starts.
  catalogue[0] = first;
  ip.ip = "198.51.100.20";
  ip.city = "Harbour";
  ip.country = "Testland";
  ip.countryCode = "TL";
  ip.isp = "Example Transit";
  // Three scripted answers of 42 ms on each port the probe may use. Together with the load of
  // 0.42, they make the sheet show "42ms" and "42%".
  for (int port : ServerLatencyNotifier::candidatePorts(first)) {
    probe.script(first.ip, port, std::vector<platform::ScriptedTcpProbe::Step>(
                                     3, {platform::TcpProbeOutcome::connected, 42ms}));
  }
  open();
  // The latency probe measured the node at 42 ms.
  connectFirst();
  // Both looks are drawn over the same connection, so the two images differ in theme and not in
  // data.
  for (const auto& [mode, variant] : {std::pair{ui::ThemeMode::dark, "ink"}, std::pair{ui::ThemeMode::light, "mist"}}) {
    SCOPED_TRACE(variant);
    tester->scheduler().run(container->read(themeModeProvider.notifier())->setThemeMode(mode));
    tester->settle();
    // Opened anew for each theme, and popped at the end of the round, so the second sheet does not
    // lie on top of the first.
    surface().onServerDetails(first);
    tester->settle();
    // Appears because the sheet shows the node that is connected now. Without it, the image would
    // be of a different sheet, so the round stops here.
    ASSERT_FALSE(tester->findByText("Currently Connected").empty());
    EXPECT_FALSE(tester->findByText("42ms").empty());
    EXPECT_FALSE(tester->findByText("42%").empty());
    EXPECT_FALSE(tester->findByText("37/120").empty());
    const std::string path = selvane::testing::goldenPath(std::string("home_details_sheet_") + variant);
    if (std::getenv("SELVANE_UPDATE_GOLDENS")) {
      ASSERT_TRUE(tester->savePng(path));
    } else {
      const auto diff = tester->compareGolden(path, 3, 40);
      EXPECT_FALSE(diff) << *diff;
    }
    navigator().pop();
    tester->settle();
  }
}

// ---- the public-IP card of the details sheet ----------------------------------

TEST_F(HomeScreenTest, AFailedIpLookupSaysSoAndTryAgainLooksUpOnceMore) {
  ipFails = true;
  open();
  surface().onServerDetails(first);
  tester->settle();
  ASSERT_FALSE(tester->findByText("Failed to load IP").empty());
  EXPECT_TRUE(tester->findByText(ip.ip).empty());
  const int before = ipLookups;
  // Changed before the tap, since the provider reads the flag when the lookup runs.
  ipFails = false;
  tester->tap(tester->centerOf(tester->one(tester->findByText("Try Again"))));
  tester->settle();
  // Exactly one more lookup: the button must start one, and redrawing the sheet must not add
  // others.
  EXPECT_EQ(ipLookups, before + 1);
  EXPECT_TRUE(tester->findByText("Failed to load IP").empty());
  EXPECT_FALSE(tester->findByText(ip.ip).empty());
}

TEST_F(HomeScreenTest, TheCopyIconCopiesTheAddressAndSaysSoForASecond) {
  ip.city = "Harbour";
  open();
  surface().onServerDetails(first);
  tester->settle();
  ASSERT_FALSE(tester->findByText("Harbour, Testland").empty());
  // Emptied first, so an address left from earlier cannot make the check pass.
  ui::setClipboardText("");
  const auto copy = tester->findBySemanticsLabel("copy");
  ASSERT_EQ(copy.size(), 1u);
  tester->tap(tester->centerOf(copy.front()));
  tester->pump(100ms);
  EXPECT_EQ(ui::clipboardText(), ip.ip);
  auto shown = [&] {
    // Looks through all the messengers in the tree, because the note may belong to a different one
    // from the home page's own.
    auto messengers = tester->findByType("MessengerView");
    for (ui::Element* m : messengers) {
      if (static_cast<ui::MessengerState*>(m->state())->currentSnackBarText() == "IP address copied") return true;
    }
    return false;
  };
  EXPECT_TRUE(shown());
  // Half a second beyond the note's one second, and then settled, so its way out is over too.
  tester->pump(1500ms);
  tester->settle();
  EXPECT_FALSE(shown()) << "the note stays for a second";
}

TEST_F(HomeScreenTest, WhileARelayRunsTheNodeIpRowShowsTheRelayBadge) {
  backend.connections["11"] = testing::Json{{"relay", {{"host", "203.0.113.1"}, {"port", 443}}}};
  open();
  surface().onServerDetails(first);
  tester->settle();
  // The service is not connected yet, so the row gives the node's own address and port although a
  // relay is scripted for it.
  EXPECT_FALSE(tester->findByText(first.ip + ":" + std::to_string(first.port)).empty());
  EXPECT_TRUE(tester->findByText("Relay Route").empty());
  navigator().pop();
  tester->settle();

  connectFirst();
  // Confirms that the connection really took the scripted relay before the badge is looked for.
  ASSERT_TRUE(service->relaySession().server);
  // Whatever node the sheet shows: the badge follows the connection core.
  surface().onServerDetails(second);
  tester->settle();
  EXPECT_FALSE(tester->findByText("Relay Route").empty());
  // The badge takes the place of the address, so the two must not be shown together.
  EXPECT_TRUE(tester->findByText(second.ip + ":" + std::to_string(second.port)).empty());
}

// Fades in while sliding up from 100 px below, over 800 ms after 300 ms.
TEST_F(HomeScreenTest, TheIpCardMakesItsEntranceAfterTheSheetOpens) {
  open();
  // The colour compared below is the card's fill in the dark look, so the theme is fixed first.
  tester->scheduler().run(container->read(themeModeProvider.notifier())->setThemeMode(ui::ThemeMode::dark));
  tester->settle();
  ui::MediaData media = tester->media();
  // open() turned animations off. They come back only now, with the page at rest, so the sheet and
  // its card are what moves. Nothing may settle before the last frame is taken, as that would run
  // the entrance to its end.
  media.disableAnimations = false;
  tester->setMedia(media);
  surface().onServerDetails(first);
  // The sheet itself is in place after 250 ms; the card waits 300 ms, then
  // takes 800 ms. Frames before, during and after.
  tester->pump(270ms);
  // At 270 ms the sheet is up and the card is still inside its 300 ms wait.
  const QImage waiting = tester->render();
  tester->pump(350ms);
  // At 620 ms the card is 320 ms into its 800 ms, which is 40% of the time.
  const QImage moving = tester->render();
  tester->pump(600ms);
  // At 1220 ms the entrance, due to end at 1100 ms, is over.
  const QImage done = tester->render();
  // Measured in the last frame, so the point taken from it marks the final place, and the two
  // earlier frames are judged at that same point.
  const QRectF card = tester->rectOf(tester->one(tester->findByType("IpAddressView")));
  // A point on the card's top padding shows the card's fill once it is in place.
  const QPoint probePoint(int(card.center().x()), int(card.top()) + 4);
  const ui::Color cardFill(0xFF1F2937);
  auto fillShown = [&](const QImage& frame) {
    const QColor c = frame.pixelColor(probePoint);
    // A difference of 2 per channel is allowed for blending and rounding when the frame is drawn.
    return std::abs(c.red() - cardFill.red()) <= 2 && std::abs(c.green() - cardFill.green()) <= 2 &&
           std::abs(c.blue() - cardFill.blue()) <= 2;
  };
  EXPECT_FALSE(fillShown(waiting)) << "hidden during its 300 ms";
  EXPECT_FALSE(fillShown(moving)) << "on its way up, not yet in place";
  EXPECT_TRUE(fillShown(done)) << "in place after 1100 ms";
  // Half-way, it is already partly there a little further down.
  const QPoint lower(probePoint.x(), probePoint.y() + 60);
  // At a point 60 px lower, the rising card already changes the picture. This tells a card that
  // slides and fades in from one that just appears at the end.
  EXPECT_NE(moving.pixelColor(lower), waiting.pixelColor(lower));
}

}  // namespace
}  // namespace selvane::app
