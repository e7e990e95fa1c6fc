// The world map's frames at the desktop size (1280×800, pixel ratio 1) with
// 200 pins, the borders, the country dots and a link, drawn by the headless
// tester: a pan frame as a person drags, a frame where only the link's pulse
// moves, and the bare land layer alone on the same pan for scale. Each
// reports the median frame in milliseconds, its 90th and 99th percentiles,
// the worst frame and the frames over a display's 16.7 ms; the map's figures
// also as a ratio to the land layer's median of the same run. No frames at
// all while nothing moves.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bench/view_bench.h"
#include "app/shared/meridian/map/land_preparation.h"
#include "app/shared/meridian/map/land_shape.h"
#include "app/shared/meridian/map/map_layers.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/text/text.h"

namespace {

using selvane::bench::median;
using selvane::bench::percentile;

using namespace selvane::app::meridian;
using selvane::ui::Tester;
using Clock = std::chrono::steady_clock;

const QSizeF kDesktop(1280, 800);

std::shared_ptr<const std::vector<MapNode>> twoHundredPins() {
  std::vector<MapNode> pins;
  for (int i = 0; i < 200; ++i) {
    // Spread over the inhabited latitudes and every longitude, deterministically.
    const double lat = -45 + std::fmod(i * 37.7, 110);
    const double lon = -170 + std::fmod(i * 71.3, 340);
    const std::string number = std::to_string(i);
    pins.push_back({std::string("n").append(number), lat, lon, std::string("Node ").append(number),
                    "2 nodes · 40 ms", MapNodeStatus(i % 3)});
  }
  return std::make_shared<const std::vector<MapNode>>(std::move(pins));
}

MeridianMapInputs inputs(LinkState link) {
  MeridianMapInputs in;
  in.tokens = &tokensOf(ThemeVariant::ink);
  in.selfPoint = GeoPoint{48.86, 2.35, "Paris", "198.51.100.4"};
  in.exitPoint = GeoPoint{35.68, 139.69, "Tokyo", ""};
  in.exitSub = "JP · WireGuard";
  in.link = link;
  in.progress = 1;
  in.chipLabel = "LATENCY";
  in.chipValue = "38 ms";
  in.fitAlignment = {-0.18, 0.04};
  in.fitWidth = 0.52;
  in.fitHeight = 0.34;
  in.pins = twoHundredPins();
  in.countryName = [](int) { return std::string(); };
  in.cities = std::make_shared<const std::vector<GeoPoint>>();
  return in;
}

// Medians of this run, for the ratios.
double& landMedian() {
  static double m = 0;
  return m;
}

void report(benchmark::State& state, const std::vector<double>& frames) {
  const double m = median(frames);
  state.counters["median_ms"] = m;
  state.counters["p90_ms"] = percentile(frames, 0.9);
  state.counters["p99_ms"] = percentile(frames, 0.99);
  state.counters["max_ms"] = percentile(frames, 1);
  state.counters["over_16ms"] = double(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.7; }));
  if (landMedian() > 0) state.counters["x_land"] = m / landMedian();
}

// The land layer alone, as a pan moves it: a new shape and its paint per frame.
void BM_BareLandLayerPan(benchmark::State& state) {
  Tester t(kDesktop, 1);
  const MapCamera start(3.2, 40, 20, kDesktop);
  double dx = 0;
  auto frame = [&] {
    dx += 3;
    const MapCamera cam = start.panScreen({std::fmod(dx, 300), 0});
    t.mount(selvane::ui::customPaint(
        std::make_shared<map_layers::LandPainter>(tokensOf(ThemeVariant::ink), MapCache::landFor(cam, 2))));
  };
  frame();
  std::vector<double> frames;
  for (auto _ : state) {
    const auto begin = Clock::now();
    frame();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  landMedian() = median(frames);
  report(state, frames);
}

// The whole map while a finger drags it across and back, 3 px a frame, one
// frame per display refresh (60 Hz): the land of the next anchor is painted
// ahead on its worker meanwhile, as it is while a person drags.
// `placing_max_ms` and `placing_median_ms` are the frames that place a new
// anchor's pictures painted ahead (`placed` of them, `arc_ahead` with the arc
// painted ahead too).
void panFrames(benchmark::State& state) {
  Tester t(kDesktop, 1);
  t.mount(meridianMap(inputs(LinkState::connected)));
  t.settle();
  const auto& map = *static_cast<MeridianMapState*>(t.one(t.findByType("MeridianMap"))->state());
  t.down({640, 400});
  double dx = 0;
  std::vector<double> frames;
  std::vector<double> placing;
  int arcAhead = 0;
  for (auto _ : state) {
    const std::optional<MapCamera> anchor = map.anchorCamera();
    dx += 3;
    // Across 300 px and back, drifting down 1 px every third frame and up again.
    const double x = std::fmod(dx, 600), across = x < 300 ? x : 600 - x;
    const double y = std::fmod(dx, 180), down = y < 90 ? y : 180 - y;
    const auto begin = Clock::now();
    t.move({640 + across, 400 + down / 3});
    t.pump(selvane::ui::kFrameInterval);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    state.PauseTiming();
    if (map.anchorPaintedAhead() && !(anchor && *map.anchorCamera() == *anchor)) {
      placing.push_back(frames.back());
      arcAhead += map.arcPaintedAhead() ? 1 : 0;
    }
    std::this_thread::sleep_until(begin + std::chrono::microseconds(16667));
    state.ResumeTiming();
  }
  t.up();
  report(state, frames);
  state.counters["placed"] = double(placing.size());
  state.counters["arc_ahead"] = arcAhead;
  if (!placing.empty()) {
    state.counters["placing_max_ms"] = *std::max_element(placing.begin(), placing.end());
    state.counters["placing_median_ms"] = median(placing);
  }
}

void BM_MapPanFrame(benchmark::State& state) {
  LandPreparation::setEnabled(true);
  panFrames(state);
}

// The same with the arc painted in the frame that places the land painted
// ahead, as it was: the baseline of the placing frames.
void BM_MapPanFrameArcInFrame(benchmark::State& state) {
  LandPreparation::setPaintsArc(false);
  panFrames(state);
  LandPreparation::setPaintsArc(true);
}

// The same pan with each new anchor's land painted within the frame that
// needs it, as it was: the baseline of the worst frames.
void BM_MapPanFrameLandInFrame(benchmark::State& state) {
  LandPreparation::setEnabled(false);
  panFrames(state);
  LandPreparation::setEnabled(true);
}

// Only the pulse on an idle link moves: the land, base and pin layers stay cached.
void BM_MapPulseOnlyFrame(benchmark::State& state) {
  Tester t(kDesktop, 1);
  LinkState link = LinkState::idle;
  t.mount(meridianMap(inputs(link)));
  t.pump(std::chrono::milliseconds(800));  // past the pulse's pause
  auto& st = *static_cast<MeridianMapState*>(t.one(t.findByType("MeridianMap"))->state());
  std::vector<double> frames;
  for (auto _ : state) {
    if (!st.pulseRadius()) {
      // Between waves or after the third: start the pulse again, untimed.
      state.PauseTiming();
      link = link == LinkState::idle ? LinkState::failed : LinkState::idle;
      t.mount(meridianMap(inputs(link)));
      t.pump(std::chrono::milliseconds(800));
      state.ResumeTiming();
    }
    const auto begin = Clock::now();
    t.pump(selvane::ui::kFrameInterval);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  report(state, frames);
}

// Nothing moves: ten seconds of (virtual) time draw no frame.
void BM_MapIdle(benchmark::State& state) {
  Tester t(kDesktop, 1);
  t.mount(meridianMap(inputs(LinkState::connected)));
  t.settle();
  int frames = 0;
  for (auto _ : state) {
    const int before = t.root().frameCount();
    t.pump(std::chrono::seconds(10));
    frames += t.root().frameCount() - before;
  }
  state.counters["frames_per_10s"] = double(frames) / double(state.iterations());
}

BENCHMARK(BM_BareLandLayerPan)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_MapPanFrame)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();
BENCHMARK(BM_MapPanFrameArcInFrame)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();
BENCHMARK(BM_MapPanFrameLandInFrame)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();
BENCHMARK(BM_MapPulseOnlyFrame)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_MapIdle)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
