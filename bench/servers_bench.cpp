// One keystroke in the nodes surface's search field with 10,000 and 50,000 nodes, from
// the key to the end of the next frame (rebuild, layout and paint of the
// desktop frame at 1280×800), on the headless tester. The keys cycle through
// "u", "s", Backspace, Backspace, so every one changes the query.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/view_bench.h"
#include "tests/app/core/providers/fixed_latencies.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/features/servers/meridian_nodes_surface.h"
#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "platform/storage/data_folder.h"
#include "toolkit/host/tester.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/text_field.h"

namespace {

using selvane::bench::median;

using namespace selvane;
using namespace selvane::app;
using Clock = std::chrono::steady_clock;

// `count` servers over the whole country table, four in five measured.
std::vector<VpnServer> catalogue(ServerLatencyNotifier::LatencyMap& latencies, int count) {
  std::vector<VpnServer> servers;
  unsigned seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  for (int i = 0; i < count; ++i) {
    VpnServer server;
    server.id = std::to_string(100000 + i);
    server.countryCode = std::string(meridian::kCountryPoints[next() % meridian::kCountryPoints.size()].code);
    server.name = server.countryCode + " " + std::to_string(i % 40 + 1);
    server.country = "City " + std::to_string(i % 300);
    server.load = (next() % 1000) / 1000.0;
    server.isActive = next() % 20 != 0;
    if (next() % 5 != 0) latencies[server.id] = static_cast<int>(next() % 400);
    servers.push_back(std::move(server));
  }
  return servers;
}

// Argument: the number of nodes.
void BM_SearchKeystroke(benchmark::State& state) {
  QTemporaryDir dir;
  platform::DataFolder::use(dir.path().toStdString());
  ServerLatencyNotifier::LatencyMap latencies;
  std::vector<VpnServer> servers = catalogue(latencies, static_cast<int>(state.range(0)));
  ui::Tester t(QSizeF(1280, 800), 1);
  state::ProviderContainer container(
      {serversProvider.overrideWithValue(state::AsyncValue<ServerList>::data(std::move(servers))),
       serverLatencyProvider.overrideWith([latencies](state::Ref) { return std::make_shared<app::testing::FixedLatencies>(latencies); }),
       vpnStateProvider.overrideWithValue(state::AsyncValue<VpnState>::data(VpnState::disconnected))});
  auto surface = std::make_shared<MeridianNodesSurface>();
  surface->desktop = true;
  t.mount(ui::providerScope(container, meridian::meridianScope(meridian::ThemeVariant::ink, {}, surface)));
  t.settle();
  t.tap(t.centerOf(t.one(t.findByType("TextFieldView"))));
  t.pump(std::chrono::milliseconds(400));  // past the field's double-tap window: the tap focuses it
  t.settle();
  if (!ui::focusedTextInputClient(t.root())) {
    state.SkipWithError("the search field took no focus");
    return;
  }

  const struct {
    int key;
    const char* text;
  } keys[] = {{Qt::Key_U, "u"}, {Qt::Key_S, "s"}, {Qt::Key_Backspace, ""}, {Qt::Key_Backspace, ""}};
  std::size_t at = 0;
  std::vector<double> frames;
  for (auto _ : state) {
    const auto& key = keys[at++ % 4];
    const auto begin = Clock::now();
    t.pressKey(key.key, 0, key.text);
    t.pump();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    state.PauseTiming();
    t.settle();  // any animation the keystroke started, untimed
    state.ResumeTiming();
  }
  state.counters["median_ms"] = median(frames);
  container.dispose();
}
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
