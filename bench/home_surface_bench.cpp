// Frames of the desktop home (1280×800, pixel ratio 1) drawn by the headless
// tester: the whole surface (rail, map with the catalogue's pins, route card)
// over a fixed catalogue and a scripted connection state. Each reports the
// median frame in milliseconds.
//
// - the connected home when a traffic sample arrives (once a second): the
//   surface rebuilds with the new connection time in the rail, the route card
//   and the arc's chip;
// - the home while only the link pulses: the map pulses the exit of an idle
//   (or failed) link; a connected link stands still between samples.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/view_bench.h"
#include "tests/app/core/providers/fixed_latencies.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/features/home/meridian_home_surface.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "toolkit/async/stream.h"
#include "toolkit/host/tester.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/core/view_root.h"

namespace {

using selvane::bench::median;

using namespace selvane;
using namespace selvane::app;
using Clock = std::chrono::steady_clock;

// 120 servers over 40 countries of every region.
std::vector<VpnServer> catalogue(ServerLatencyNotifier::LatencyMap& latencies) {
  static const char* codes[] = {"JP", "KR", "SG", "HK", "TW", "IN", "AU", "NZ", "US", "CA", "MX", "BR", "AR", "CL",
                                "DE", "FR", "GB", "NL", "SE", "NO", "FI", "PL", "IT", "ES", "PT", "CH", "AT", "CZ",
                                "AE", "IL", "TR", "ZA", "EG", "NG", "KE", "TH", "VN", "MY", "ID", "PH"};
  std::vector<VpnServer> servers;
  for (int i = 0; i < 120; ++i) {
    VpnServer s;
    s.id = std::string("n").append(std::to_string(i));
    s.countryCode = codes[i % 40];
    s.name = std::string(s.countryCode) + " " + std::to_string(i / 40 + 1);
    s.load = 0.1 + (i % 7) * 0.1;
    s.isActive = i % 13 != 0;
    latencies[s.id] = 20 + (i * 37) % 240;
    servers.push_back(std::move(s));
  }
  return servers;
}

struct Home {
  QTemporaryDir dir;
  std::unique_ptr<ui::Tester> tester;
  std::unique_ptr<state::ProviderContainer> container;
  async::StreamController<std::optional<VpnStatus>> samples =
      async::StreamController<std::optional<VpnStatus>>::broadcast();

  explicit Home(VpnState state) {
    platform::DataFolder::use(dir.path().toStdString());
    platform::Preferences::resetInstance();
    tester = std::make_unique<ui::Tester>(QSizeF(1280, 800), 1);
    ServerLatencyNotifier::LatencyMap latencies;
    auto servers = catalogue(latencies);
    IpAddressInfo here;
    here.ip = "203.0.113.7";
    here.countryCode = "FR";
    here.city = "Paris";
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(servers)),
        vpnStateProvider.overrideWithValue(state::AsyncValue<VpnState>::data(state)),
        vpnStatusProvider.overrideWith([s = samples](state::Ref) { return s.stream(); }),
        serverLatencyProvider.overrideWith([latencies](state::Ref) { return std::make_shared<app::testing::FixedLatencies>(latencies); }),
        originalLocationProvider.overrideWithValue(here),
        networkSpeedProvider.overrideWithValue(
            state::AsyncValue<NetworkSpeedData>::data(NetworkSpeedData{.downloadSpeed = 2.4, .uploadSpeed = 0.3}))});
    tester->scheduler().run(container->read(currentServerProvider.notifier())->setServer(servers[0]));
    MeridianHomeSurfaceInputs in;
    in.desktop = true;
    in.onToggle = [] {};
    tester->mount(ui::providerScope(
        *container, meridian::meridianScope(meridian::ThemeVariant::ink, {}, meridianHomeSurface(std::move(in)))));
    advance(std::chrono::milliseconds(2000));  // past the fly to the exit
  }
  ~Home() {
    tester.reset();
    container->dispose();
    platform::Preferences::resetInstance();
  }

  // In short steps, each with its own real-time bound (slow builds).
  void advance(std::chrono::milliseconds span) {
    for (auto left = span; left > std::chrono::milliseconds(0); left -= std::chrono::milliseconds(50)) {
      tester->pump(std::min(left, std::chrono::milliseconds(50)));
    }
  }

  meridian::MeridianMapState& map() {
    return *static_cast<meridian::MeridianMapState*>(tester->one(tester->findByType("MeridianMap"))->state());
  }
};

std::string duration(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// The connected home when the second's traffic sample arrives.
void BM_ConnectedHomeSampleFrame(benchmark::State& state) {
  Home home(VpnState::connected);
  std::vector<double> frames;
  int seconds = 60;
  for (auto _ : state) {
    home.samples.add(VpnStatus{.duration = duration(++seconds)});
    const auto begin = Clock::now();
    home.tester->pump(ui::kFrameInterval);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  state.counters["median_ms"] = median(frames);
}

// The idle home while the exit's pulse runs: only the pulse repaints.
void BM_IdleHomePulseFrame(benchmark::State& state) {
  auto home = std::make_unique<Home>(VpnState::disconnected);
  std::vector<double> frames;
  for (auto _ : state) {
    if (!home->map().pulseRadius()) {
      // Between waves or after the third: a new home starts the pulse again, untimed.
      state.PauseTiming();
      home.reset();
      home = std::make_unique<Home>(VpnState::disconnected);
      home->advance(std::chrono::milliseconds(800));
      state.ResumeTiming();
    }
    const auto begin = Clock::now();
    home->tester->pump(ui::kFrameInterval);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  state.counters["median_ms"] = median(frames);
}

BENCHMARK(BM_ConnectedHomeSampleFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_IdleHomePulseFrame)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
