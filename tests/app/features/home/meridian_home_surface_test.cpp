// The home surface driven through its providers: the link state of every
// connection state, the connect progress, the current node, the user's own
// point, the map's texts, a country chosen on the strip, the rail or the map,
// the toasts that say so, and the connect shortcut.
#include <Qt>
#include <chrono>

#include "tests/app/features/home/home_surface_fixture.h"
#include "toolkit/ui/input/focus.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/core/layout.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using meridian::LinkState;
using meridian::ThemeVariant;
using testing::catalogueServer;
using testing::HomeSurfaceTest;

TEST_F(HomeSurfaceTest, EveryConnectionStateGivesItsLinkState) {
  const struct {
    std::optional<VpnState> state;
    LinkState link;
    const char* railTag;
  } table[] = {
      {std::nullopt, LinkState::idle, "STATUS"},
      {VpnState::disconnected, LinkState::idle, "STATUS"},
      {VpnState::preparing, LinkState::connecting, "CONNECTING"},
      {VpnState::connecting, LinkState::connecting, "CONNECTING"},
      {VpnState::authenticating, LinkState::connecting, "CONNECTING"},
      {VpnState::waitConnection, LinkState::connecting, "CONNECTING"},
      {VpnState::reconnecting, LinkState::connecting, "CONNECTING"},
      {VpnState::connected, LinkState::connected, "PROTECTED"},
      {VpnState::disconnecting, LinkState::disconnecting, "CLOSING"},
      {VpnState::error, LinkState::failed, "FAILED"},
      {VpnState::denied, LinkState::failed, "FAILED"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.railTag + std::string(" ") + std::string(meridian::toString(row.link)));
    mount(kDesktop, true, row.state);
    EXPECT_EQ(mapInputs().link, row.link);
    EXPECT_TRUE(shows(row.railTag));
  }
}

TEST_F(HomeSurfaceTest, ConnectProgressClimbsHoldsAndRestarts) {
  mount(kPhone, false, VpnState::disconnected);
  EXPECT_EQ(mapInputs().progress, 0);
  setState(VpnState::connecting);
  EXPECT_NEAR(mapInputs().progress, 0, 0.02);
  advance(1300ms);
  const double halfway = mapInputs().progress;
  EXPECT_GT(halfway, 0.5);  // ease-out: well past half of 0.9 at half time
  EXPECT_LT(halfway, 0.9);
  advance(1500ms);
  EXPECT_DOUBLE_EQ(mapInputs().progress, 0.9);
  advance(3000ms);
  EXPECT_DOUBLE_EQ(mapInputs().progress, 0.9);  // held while nothing rebuilds the surface
  // A rebuild while still connecting, after the run ended, starts a new run.
  setState(VpnState::authenticating);
  EXPECT_NEAR(mapInputs().progress, 0, 0.02);
  setState(VpnState::connected);
  EXPECT_EQ(mapInputs().progress, 1);
  setState(VpnState::error);
  EXPECT_EQ(mapInputs().progress, 0);
}

TEST_F(HomeSurfaceTest, CurrentNodeIsTheChosenServerElseTheAutomaticPick) {
  // Nothing chosen: the lowest score (Frankfurt, 24 ms).
  mount(kPhone, false);
  EXPECT_EQ(mapInputs().exitPoint.label, "Frankfurt 01");
  setCurrent("jp-2");
  EXPECT_EQ(mapInputs().exitPoint.label, "Osaka 02");
  // A chosen server the list no longer has: the automatic pick again.
  current = catalogueServer("gone-1", "Gone 01", "FR");
  mount(kPhone, false);
  EXPECT_EQ(mapInputs().exitPoint.label, "Frankfurt 01");
  // Every node under maintenance: the first node.
  for (VpnServer& s : servers) s.isActive = false;
  current.reset();
  mount(kPhone, false);
  EXPECT_EQ(mapInputs().exitPoint.label, "Tokyo 01");
}

TEST_F(HomeSurfaceTest, ElapsedShowsOnlyWhileConnectedOrClosing) {
  status = VpnStatus{.duration = "00:12:34"};
  mount(kDesktop, true, VpnState::connected);
  EXPECT_EQ(mapInputs().chipValue, "00:12:34");
  EXPECT_EQ(mapInputs().chipLabel, "Tunnel");
  setState(VpnState::disconnecting);
  EXPECT_EQ(mapInputs().chipValue, "00:12:34");
  setState(VpnState::disconnected);
  EXPECT_EQ(mapInputs().chipValue, "--:--");
  status.reset();
  mount(kDesktop, true, VpnState::connected);
  EXPECT_EQ(mapInputs().chipValue, "--:--");
}

TEST_F(HomeSurfaceTest, SelfPointComesFromTheLocationBeforeConnecting) {
  mount(kPhone, false);
  ASSERT_TRUE(mapInputs().selfPoint);
  EXPECT_EQ(mapInputs().selfPoint->label, "Seoul");
  EXPECT_EQ(mapInputs().selfPoint->sub, "203.0.113.7");

  // Lower-case code, no city, unknown address: the country's point and name.
  location = IpAddressInfo{.ip = "Unknown", .countryCode = "jp", .city = ""};
  mount(kPhone, false);
  ASSERT_TRUE(mapInputs().selfPoint);
  EXPECT_EQ(mapInputs().selfPoint->label, "Japan");
  EXPECT_EQ(mapInputs().selfPoint->sub, "Current network");
  const meridian::GeoPoint japan = *mapInputs().selfPoint;

  // A code without a table row, or no location: no self point at all
  // (never a marker at 0, 0).
  location = IpAddressInfo{.ip = "198.51.100.2", .countryCode = "ZZ", .city = "Nowhere"};
  mount(kPhone, false);
  EXPECT_FALSE(mapInputs().selfPoint);
  location.reset();
  mount(kDesktop, true);
  EXPECT_FALSE(mapInputs().selfPoint);
  EXPECT_TRUE(shows("Unknown"));  // the route card's end
  EXPECT_TRUE(shows("—"));        // and its address
  EXPECT_NE(japan.lat, 0);
}

TEST_F(HomeSurfaceTest, ExitMarkerTextFollowsTheLinkAndTheLayout) {
  current = servers[0];  // Tokyo, 42 ms
  const struct {
    bool desktop;
    VpnState state;
    const char* text;
  } table[] = {
      {false, VpnState::disconnected, "42 ms"},         {true, VpnState::disconnected, "42 ms"},
      {false, VpnState::connected, "Connected · 42 ms"}, {true, VpnState::connected, "Connected · 42 ms"},
      {false, VpnState::error, "No response"},          {true, VpnState::error, "42 ms"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    mount(row.desktop ? kDesktop : kPhone, row.desktop, row.state);
    EXPECT_EQ(mapInputs().exitSub, row.text);
  }
}

TEST_F(HomeSurfaceTest, PinsCarryTheirCountryLabels) {
  mount(kPhone, false);
  const auto& pins = *mapInputs().pins;
  // The code without a table row has no point, so no pin.
  ASSERT_EQ(pins.size(), 6u);
  EXPECT_EQ(pins[0].id, "kr-1");
  EXPECT_EQ(pins[1].label, "2 nodes · best 42 ms");
  auto brazil = std::find_if(pins.begin(), pins.end(), [](const auto& p) { return p.id == "br-1"; });
  ASSERT_NE(brazil, pins.end());
  EXPECT_EQ(brazil->label, "1 nodes · all under maintenance");
  ASSERT_TRUE(mapInputs().cities);
  EXPECT_EQ(mapInputs().cities->at(0).label, "Seoul");
  EXPECT_EQ(mapInputs().countryName(3), "United States of America");
  EXPECT_EQ(mapInputs().countryName(158), "");
  EXPECT_EQ(mapInputs().actionLabel, "连接");
}

TEST_F(HomeSurfaceTest, ChoosingACountrySwitchesTheExitOrSaysWhy) {
  current = servers[2];  // Seoul
  mount(kPhone, false);
  // Another country from the strip: its best node becomes the exit.
  tapText("Japan");
  EXPECT_EQ(exits, std::vector<std::string>{"jp-1"});
  EXPECT_TRUE(shows("Switched to Japan · Tokyo 01 · 42 ms"));
  // The country of the chosen server, whatever the link: nothing to switch.
  tapText("South Korea");
  EXPECT_EQ(exits.size(), 1u);
  EXPECT_TRUE(shows("Already on South Korea · Seoul 01"));
  // A country whose every node is under maintenance, by its map pin.
  const auto pins = *mapInputs().pins;
  const auto brazil = *std::find_if(pins.begin(), pins.end(), [](const auto& p) { return p.id == "br-1"; });
  mapInputs().onPinTap(brazil);
  tester->pump();
  EXPECT_EQ(exits.size(), 1u);
  EXPECT_TRUE(shows("Every node in Brazil is under maintenance"));
  // A pin that no group stands behind any more: dropped and logged.
  meridian::MapNode stale = brazil;
  stale.id = "jp-2";  // a node, but not the best of its country
  mapInputs().onPinTap(stale);
  tester->pump();
  EXPECT_EQ(exits.size(), 1u);
  EXPECT_TRUE(shows("Every node in Brazil is under maintenance"));
  EXPECT_TRUE(log.contains("map pin without a country group"));
}

TEST_F(HomeSurfaceTest, TheRailsCountryRowsSelectLikeTheirPins) {
  current = servers[2];
  mount(kDesktop, true);
  // The rail's quick countries are the first three with a usable node.
  ASSERT_FALSE(tester->findBySemanticsLabel("Connect to Japan, 2 nodes, best 42 ms").empty());
  ASSERT_TRUE(tester->findBySemanticsLabel("Connect to United States, 1 nodes, best 120 ms").empty());
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Connect to Japan, 2 nodes, best 42 ms"))));
  tester->pump();
  EXPECT_EQ(exits, std::vector<std::string>{"jp-1"});
  EXPECT_TRUE(shows("Switched to Japan · Tokyo 01 · 42 ms"));
  // The exit node row: a tap opens the details, a long press the node list.
  auto* row = tester->one(tester->findBySemanticsLabel("Exit node Seoul 01, 35 ms, Select Node"));
  tester->tap(tester->centerOf(row));
  tester->pump();
  EXPECT_EQ(details, std::vector<std::string>{"kr-1"});
  tester->longPress(tester->centerOf(row));
  tester->pump();
  EXPECT_EQ(nodeLists, 1);
}

TEST_F(HomeSurfaceTest, ANewerToastReplacesTheOlderAtOnce) {
  current = servers[2];
  mount(kPhone, false);
  tapText("Japan");
  const std::string first = "Switched to Japan · Tokyo 01 · 42 ms";
  ASSERT_TRUE(shows(first));
  advance(1000ms);
  tapText("Singapore");
  const std::string second = "Switched to Singapore · Singapore 01 · 71 ms";
  EXPECT_FALSE(shows(first));
  EXPECT_TRUE(shows(second));
  // The first toast's time runs out: it no longer clears anything.
  advance(1300ms);
  EXPECT_TRUE(shows(second));
  advance(1000ms);
  EXPECT_FALSE(shows(second));
}

TEST_F(HomeSurfaceTest, TheSameToastTwiceLeavesWithTheFirstTimer) {
  current = servers[2];
  mount(kPhone, false);
  const std::string already = "Already on South Korea · Seoul 01";
  tapText("South Korea");
  advance(1000ms);
  tapText("South Korea");
  ASSERT_TRUE(shows(already));
  advance(1250ms);  // 2200 ms after the first
  EXPECT_FALSE(shows(already));
}

TEST_F(HomeSurfaceTest, AToastTimerAfterTheSurfaceLeftDoesNothing) {
  current = servers[2];
  mount(kPhone, false);
  tapText("Japan");
  tester->mount(ui::sizedBox(10, 10));
  advance(3000ms);  // the timer fires on a disposed state: no crash, no log
  EXPECT_FALSE(log.contains("🔴"));
}

TEST_F(HomeSurfaceTest, CtrlEnterTogglesOncePerPressNeverOnRepeat) {
  mount(kDesktop, true);
  auto key = [&](ui::KeyPhase phase, int modifiers) {
    return tester->sendKey({.phase = phase, .key = Qt::Key_Return, .modifiers = modifiers});
  };
  EXPECT_TRUE(key(ui::KeyPhase::down, Qt::ControlModifier));
  EXPECT_EQ(toggles, 1);
  // Held down: the repeats are taken, and do nothing.
  EXPECT_TRUE(key(ui::KeyPhase::repeat, Qt::ControlModifier));
  EXPECT_TRUE(key(ui::KeyPhase::repeat, Qt::ControlModifier));
  EXPECT_EQ(toggles, 1);
  key(ui::KeyPhase::up, Qt::ControlModifier);
  // A fresh press, on the keypad's Enter too.
  EXPECT_TRUE(tester->sendKey({.phase = ui::KeyPhase::down, .key = Qt::Key_Enter,
                               .modifiers = int(Qt::ControlModifier | Qt::KeypadModifier)}));
  EXPECT_EQ(toggles, 2);
  // Enter alone, or with other modifiers, is not the shortcut.
  EXPECT_FALSE(key(ui::KeyPhase::down, 0));
  EXPECT_FALSE(key(ui::KeyPhase::down, int(Qt::ControlModifier | Qt::ShiftModifier)));
  EXPECT_EQ(toggles, 2);
}

TEST_F(HomeSurfaceTest, CtrlEnterWorksWhileThePageScopeOrAControlHoldsTheFocus) {
  // As in the shell: the page is a focus scope that takes the focus when the
  // page is shown (Ctrl+1), above the surface's own focus.
  ui::FocusNode page("main-page-0");
  tester = std::make_unique<ui::Tester>(kDesktop, 1);
  states = async::StreamController<VpnState>::single();
  states.add(VpnState::disconnected);
  container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(servers)),
      vpnStateProvider.overrideWith([s = states](state::Ref) { return s.stream(); }),
      vpnStatusProvider.overrideWithValue(state::AsyncValue<std::optional<VpnStatus>>::data(status)),
      serverLatencyProvider.overrideWith(
          [l = latencies](state::Ref) { return std::make_shared<testing::FixedLatencies>(l); }),
      originalLocationProvider.overrideWithValue(location),
      networkSpeedProvider.overrideWithValue(state::AsyncValue<NetworkSpeedData>::loading())});
  tester->mount(ui::providerScope(
      *container, meridian::meridianScope(ThemeVariant::ink, {},
                                          ui::focusScope(meridianHomeSurface(inputs(true)), {.node = &page}))));
  tester->pump();
  page.requestFocus();
  tester->pump();
  ASSERT_TRUE(page.hasPrimaryFocus());
  EXPECT_TRUE(tester->pressKey(Qt::Key_Return, Qt::ControlModifier));
  EXPECT_EQ(toggles, 1);
  // Tab moves to a control of the page; the shortcut still works.
  EXPECT_TRUE(tester->pressKey(Qt::Key_Tab));
  ASSERT_NE(tester->root().focusManager().primaryFocus(), &page);
  EXPECT_TRUE(tester->pressKey(Qt::Key_Return, Qt::ControlModifier));
  EXPECT_EQ(toggles, 2);
  tester.reset();
}

TEST_F(HomeSurfaceTest, OnMacTheShortcutIsCommandEnter) {
  mount(kDesktop, true, VpnState::disconnected, ThemeVariant::ink, ui::TargetPlatform::macOS);
  EXPECT_TRUE(shows("Cmd+Enter"));
  tester->pressKey(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(toggles, 0);
  tester->pressKey(Qt::Key_Return, Qt::MetaModifier);
  EXPECT_EQ(toggles, 1);
}

TEST_F(HomeSurfaceTest, StatusCopyOfEachLinkState) {
  current = servers[0];
  const struct {
    VpnState state;
    const char* title;
    const char* action;
    const char* hint;
  } table[] = {
      {VpnState::disconnected, "Disconnected", "Connect", "Smart pick · Tokyo 01 · 42 ms"},
      {VpnState::connecting, "Connecting", "Connecting…", "Building the tunnel · tap to cancel"},
      {VpnState::connected, "Connected", "Disconnect", "Tokyo 01 · Exit 36.20°N 138.25°E"},
      {VpnState::disconnecting, "Disconnecting", "Disconnecting…", "Closing the tunnel"},
      {VpnState::error, "Connection failed", "Retry", "Tunnel handshake timed out · not connected"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    mount(kDesktop, true, row.state);
    advance(300ms);  // past the title's cross-fade
    EXPECT_TRUE(shows(row.title));
    EXPECT_FALSE(tester->findBySemanticsLabel(row.action).empty());
  }
}

TEST_F(HomeSurfaceTest, FailureNoteOnlyWhenFailedAndItsRetryToggles) {
  current = servers[0];
  mount(kPhone, false, VpnState::connected);
  EXPECT_FALSE(shows("Could not connect to Tokyo 01"));
  setState(VpnState::error);
  ASSERT_TRUE(shows("Could not connect to Tokyo 01"));
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Retry"))));
  tester->pump();
  EXPECT_EQ(toggles, 1);
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Change node"))));
  tester->pump();
  EXPECT_EQ(nodeLists, 1);
}

TEST_F(HomeSurfaceTest, StripWithoutUsableCountriesKeepsOnlyTheAllChip) {
  for (VpnServer& s : servers) s.isActive = false;
  mount(kPhone, false);
  // Seven groups, all under maintenance: the number still counts them all.
  EXPECT_TRUE(shows("All 7 countries"));
  EXPECT_FALSE(shows("Japan"));
  tapText("All 7 countries");
  EXPECT_EQ(nodeLists, 1);
}

TEST_F(HomeSurfaceTest, PhoneHeadAndPanelCallBack) {
  current = servers[0];
  mount(kPhone, false);
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Account and settings"))));
  tester->pump();
  EXPECT_EQ(settingsOpened, 1);
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Exit node Japan Tokyo 01, 42 ms"))));
  tester->pump();
  EXPECT_EQ(details, std::vector<std::string>{"jp-1"});
  tester->tap(tester->centerOf(tester->one(tester->findBySemanticsLabel("Select Node"))));
  tester->pump();
  EXPECT_EQ(nodeLists, 1);
}

TEST_F(HomeSurfaceTest, NoNodesShowsTheEmptyStateAlone) {
  servers.clear();
  mount(kDesktop, true);
  EXPECT_TRUE(shows("No nodes available"));
  EXPECT_TRUE(tester->findByType("MeridianMap").empty());
  EXPECT_FALSE(tester->sendKey({.phase = ui::KeyPhase::down, .key = Qt::Key_Return,
                                .modifiers = Qt::ControlModifier}));
  EXPECT_EQ(toggles, 0);
}

TEST_F(HomeSurfaceTest, BackendTextsArePlainText) {
  servers[0].name = "<b>Tokyo</b> &amp; 01";
  current = servers[0];
  mount(kPhone, false);
  EXPECT_TRUE(shows("Exit node · <b>Tokyo</b> &amp; 01 · 42 ms"));
}

}  // namespace
}  // namespace selvane::app
