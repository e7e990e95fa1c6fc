#pragma once

// The app root on the servers route with a fixed catalogue, fixed latencies,
// a connection state the test sets, and scripted connects: each connect
// waits until the test answers it.
#include <QSizeF>
#include <deque>

#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/features/servers/meridian_nodes_surface.h"
#include "app/features/servers/servers_screen.h"
#include "platform/ads/mobile_ads.h"
#include "tests/app/core/providers/fixed_latencies.h"
#include "tests/app/shared/components/shell_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/async/stream.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::app::testing {

inline VpnServer node(std::string id, std::string name, std::string code, double load = 0.2) {
  VpnServer s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.country = s.name;
  s.countryCode = std::move(code);
  s.ip = "198.51.100.7";
  s.port = 1194;
  s.protocol = "udp";
  s.load = load;
  s.connectedDevices = 12;
  s.capacity = 100;
  return s;
}

// Eleven nodes over six regions (none in "other"): two in Japan, a busy one
// in Germany, one under maintenance in France, one without a latency.
inline std::vector<VpnServer> serversCatalogue() {
  std::vector<VpnServer> list{node("jp1", "Tokyo 1", "JP"),        node("jp2", "Tokyo 2", "JP"),
                              node("sg1", "Singapore", "SG"),      node("us1", "New York", "US"),
                              node("us2", "Los Angeles", "US"),    node("de1", "Frankfurt", "DE", 0.8),
                              node("fr1", "Paris", "FR"),          node("ch1", "ZÜRICH Ost", "CH"),
                              node("br1", "São Paulo", "BR"),      node("za1", "Johannesburg", "ZA"),
                              node("au1", "Sydney", "AU")};
  list[6].isActive = false;
  return list;
}

inline ServerLatencyNotifier::LatencyMap sampleLatencies() {
  return {{"jp1", 38}, {"jp2", 52}, {"sg1", 45}, {"us1", 90}, {"us2", std::nullopt}, {"de1", 30},
          {"fr1", 25}, {"ch1", 61}, {"br1", 160}, {"za1", 150}, {"au1", 140}};
}

class ServersTest : public ShellTest {
 protected:
  struct Connect {
    VpnServer node;
    async::Completer<bool> answer;
  };

  void SetUp() override {
    ShellTest::SetUp();
    storeString("language_code", "en");
  }

  // Connects still waiting end as overtaken, so no task is left hanging.
  void TearDown() override {
    for (Connect& c : connects) c.answer.tryComplete(false);
    if (tester) {
      tester->scheduler().flushMicrotasks();
      tester->settle();
    }
    ShellTest::TearDown();
  }

  std::vector<state::Override> overrides() override {
    ServersScreenServices services;
    services.connectToServer = [this](VpnServer n) {
      connects.push_back({std::move(n), {}});
      return connects.back().answer.future();
    };
    services.measureLatencies = [this](std::vector<VpnServer> list) { measured.push_back(list.size()); };
    services.incrementActionCounter = [this] { ++actions; };
    services.lastFailure = [this] { return failureReason; };
    if (ads) {
      services.createBannerAd = [this](platform::AdView::Loaded loaded, platform::AdView::Failed failed) {
        return ads->createBanner("banner", 320, 50, std::move(loaded), std::move(failed));
      };
      services.createNativeAd = [this](platform::AdView::Loaded loaded, platform::AdView::Failed failed) {
        return ads->createNative("native", std::move(loaded), std::move(failed));
      };
    }
    return {serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(catalogue)),
            serversScreenServicesProvider.overrideWithValue(services),
            vpnStateProvider.overrideWith([this](state::Ref) { return states.stream(); }),
            serverLatencyProvider.overrideWith(
                [this](state::Ref) { return std::make_shared<FixedLatencies>(latencies); })};
  }

  void open(QSizeF size) {
    startOn(size, "/servers");
    setVpnState(VpnState::disconnected);
  }

  void setVpnState(VpnState state) {
    states.add(state);
    tester->scheduler().flushMicrotasks();
    tester->settle();
  }

  MeridianNodesSurfaceState& surface() {
    auto found = tester->findByType("MeridianNodesSurface");
    EXPECT_FALSE(found.empty());
    return *static_cast<MeridianNodesSurfaceState*>(found.front()->state());
  }

  void setCurrent(std::optional<VpnServer> server) {
    tester->scheduler().run(container->read(currentServerProvider.notifier())->setServer(std::move(server)));
    tester->settle();
  }
  std::optional<std::string> currentId() {
    const auto current = container->read(currentServerProvider);
    return current ? std::optional<std::string>(current->id) : std::nullopt;
  }

  std::optional<std::string> snack() {
    auto found = tester->findByType("MessengerView");
    if (found.empty()) return std::nullopt;
    return static_cast<ui::MessengerState*>(found.front()->state())->currentSnackBarText();
  }

  // Whether a text is on screen (in the window).
  bool shows(const std::string& text) {
    const QRectF screen(QPointF(0, 0), tester->media().size);
    for (ui::Element* e : tester->findByText(text)) {
      if (screen.intersects(tester->rectOf(e))) return true;
    }
    return false;
  }

  // A copy: the tree it comes from is rebuilt with every frame.
  std::optional<ui::SemanticsNode> semanticsNode(const std::string& label) {
    const ui::SemanticsNode tree = tester->root().semantics();
    const ui::SemanticsNode* found = tree.findByLabel(label);
    return found ? std::optional<ui::SemanticsNode>(*found) : std::nullopt;
  }

  // The ads SDK the page asks for its banner and native ad; none: ads off.
  platform::FakeMobileAds* ads = nullptr;
  std::vector<VpnServer> catalogue = serversCatalogue();
  ServerLatencyNotifier::LatencyMap latencies = sampleLatencies();
  async::StreamController<VpnState> states = async::StreamController<VpnState>::broadcast();
  std::deque<Connect> connects;
  std::vector<std::size_t> measured;
  int actions = 0;
  // What the connection core says the last connect failed of, if anything.
  std::optional<std::string> failureReason;
};

}  // namespace selvane::app::testing
