#pragma once

// The home surface alone on the headless tester, fed a fixed catalogue and a
// scripted connection state through provider overrides, with its callbacks
// recorded. The current node and the favourites are the real notifiers over a
// real preferences file in a temporary data folder.
#include <gtest/gtest.h>

#include <QSizeF>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "tests/app/core/providers/fixed_latencies.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/features/home/meridian_home_surface.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "platform/desktop/desktop_services.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/stream.h"
#include "toolkit/host/tester.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/media.h"

namespace selvane::app::testing {

using meridian::MeridianMapInputs;
using meridian::ThemeVariant;

inline VpnServer catalogueServer(std::string id, std::string name, std::string code, bool active = true) {
  VpnServer s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.countryCode = std::move(code);
  s.country = s.countryCode;
  s.ip = "192.0.2.10";
  s.isActive = active;
  s.load = 0.2;
  s.loadPercentage = 20;
  return s;
}

// Seven countries over five regions: Korea, Japan (two nodes) and Singapore
// in Asia, the United States, Germany, Brazil under maintenance, and a code
// the country table lacks (no map point).
inline std::vector<VpnServer> sampleCatalogue() {
  return {catalogueServer("jp-1", "Tokyo 01", "JP"),       catalogueServer("jp-2", "Osaka 02", "JP"),
          catalogueServer("kr-1", "Seoul 01", "KR"),       catalogueServer("sg-1", "Singapore 01", "SG"),
          catalogueServer("us-1", "New York 01", "US"),    catalogueServer("de-1", "Frankfurt 01", "DE"),
          catalogueServer("br-1", "Sao Paulo 01", "BR", false), catalogueServer("xx-1", "Lab 01", "XX")};
}



inline ServerLatencyNotifier::LatencyMap sampleLatencyMap() {
  return {{"jp-1", 42}, {"jp-2", 58}, {"kr-1", 35}, {"sg-1", 71}, {"us-1", 120}, {"de-1", 24},
          {"br-1", std::nullopt}, {"xx-1", 310}};
}

inline IpAddressInfo seoulLocation() {
  IpAddressInfo info;
  info.ip = "203.0.113.7";
  info.countryCode = "KR";
  info.country = "South Korea";
  info.city = "Seoul";
  return info;
}

class HomeSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DataFolder::use(dir.path());
    platform::Preferences::resetInstance();
    platform::PackageInfo::overrideCurrent(
        platform::PackageInfo{.appName = "SELVANE VPN", .packageName = "com.selvane.vpn", .version = "2.4.1",
                              .buildNumber = "241"});
  }

  void TearDown() override {
    tester.reset();
    if (container) container->dispose();
    container.reset();
    platform::PackageInfo::overrideCurrent(std::nullopt);
    platform::Preferences::resetInstance();
  }

  // The inputs the home screen would hand in, recording every call.
  MeridianHomeSurfaceInputs inputs(bool desktop) {
    MeridianHomeSurfaceInputs in;
    in.desktop = desktop;
    in.onToggle = [this] { ++toggles; };
    in.onSelectExit = [this](const VpnServer& s) { exits.push_back(s.id); };
    in.onOpenNodes = [this] { ++nodeLists; };
    in.onOpenSettings = [this] { ++settingsOpened; };
    in.onServerDetails = [this](const VpnServer& s) { details.push_back(s.id); };
    return in;
  }

  // Mounts the surface. `state` is the connection state when the surface
  // first reads it (none: no state yet).
  void mount(QSizeF size, bool desktop, std::optional<VpnState> state = VpnState::disconnected,
             ThemeVariant variant = ThemeVariant::ink, ui::TargetPlatform platform = ui::TargetPlatform::linux) {
    // A second mount replaces the first surface, its loop and its providers.
    tester.reset();
    if (container) container->dispose();
    container.reset();
    tester = std::make_unique<ui::Tester>(size, 1);
    if (platform != ui::TargetPlatform::linux) {
      ui::MediaData media = tester->media();
      media.platform = platform;
      tester->setMedia(media);
    }
    states = async::StreamController<VpnState>::single();
    if (state) states.add(*state);
    std::vector<state::Override> overrides{
        serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(servers)),
        vpnStateProvider.overrideWith([s = states](state::Ref) { return s.stream(); }),
        vpnStatusProvider.overrideWithValue(state::AsyncValue<std::optional<VpnStatus>>::data(status)),
        serverLatencyProvider.overrideWith(
            [l = latencies](state::Ref) { return std::make_shared<FixedLatencies>(l); }),
        originalLocationProvider.overrideWithValue(location)};
    if (speed) {
      overrides.push_back(networkSpeedProvider.overrideWithValue(state::AsyncValue<NetworkSpeedData>::data(*speed)));
    } else {
      overrides.push_back(networkSpeedProvider.overrideWithValue(state::AsyncValue<NetworkSpeedData>::loading()));
    }
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    if (current) tester->scheduler().run(container->read(currentServerProvider.notifier())->setServer(*current));
    tester->mount(ui::providerScope(*container,
                                    meridian::meridianScope(variant, {}, meridianHomeSurface(inputs(desktop)))));
    tester->pump();
  }

  // Lets `span` of virtual time pass in short steps: a sanitizer build on a
  // busy machine draws the map's frames slowly, and each step has its own
  // real-time bound.
  void advance(std::chrono::milliseconds span) {
    for (auto left = span; left > std::chrono::milliseconds(0); left -= std::chrono::milliseconds(50)) {
      tester->pump(std::min(left, std::chrono::milliseconds(50)));
    }
  }

  void setState(VpnState state) {
    states.add(state);
    tester->pump();
  }

  void setCurrent(const std::string& id) {
    for (const VpnServer& s : servers) {
      if (s.id == id) tester->scheduler().run(container->read(currentServerProvider.notifier())->setServer(s));
    }
    tester->pump();
  }

  // What the surface handed the world map in its last build.
  const MeridianMapInputs& mapInputs() {
    auto* element = tester->one(tester->findByType("MeridianMap"));
    return static_cast<meridian::MeridianMapState*>(element->state())->view().in;
  }

  bool shows(const std::string& text) { return !tester->findByText(text).empty(); }

  void tapText(const std::string& text) {
    tester->tap(tester->centerOf(tester->one(tester->findByText(text))));
    tester->pump();
  }

  // The scripted state before mounting.
  std::vector<VpnServer> servers = sampleCatalogue();
  ServerLatencyNotifier::LatencyMap latencies = sampleLatencyMap();
  std::optional<VpnServer> current;
  std::optional<VpnStatus> status;
  std::optional<NetworkSpeedData> speed;
  std::optional<IpAddressInfo> location = seoulLocation();

  // What the surface called.
  int toggles = 0;
  int nodeLists = 0;
  int settingsOpened = 0;
  std::vector<std::string> exits;
  std::vector<std::string> details;

  selvane::testing::TempDir dir;
  selvane::testing::LogCapture log;
  async::StreamController<VpnState> states = async::StreamController<VpnState>::single();
  std::unique_ptr<ui::Tester> tester;
  std::unique_ptr<state::ProviderContainer> container;
};

}  // namespace selvane::app::testing
