// The world map's frames at the desktop size (1280×800, pixel ratio 1) with
// 200 pins, the borders, the country dots and a link, drawn by the headless
// tester: a pan frame as a person drags, a frame where only the link's pulse
// moves, and the bare land layer alone on the same pan for scale. Each
// reports the median frame in milliseconds, its 90th and 99th percentiles,
// the worst frame and the frames over a display's 16.7 ms; the map's figures
// also as a ratio to the land layer's median of the same run. No frames at
// all while nothing moves. And the first frame after the window's rest, its
// layers drawn from their packed form beside the same frame from layers
// kept as pixels.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <functional>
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
#include "toolkit/ui/core/render_box.h"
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

void forEachBox(selvane::ui::RenderBox& box, const std::function<void(selvane::ui::RenderBox&)>& f) {
  f(box);
  for (selvane::ui::RenderBox* c : box.children()) forEachBox(*c, f);
}

std::size_t layersBytes(Tester& t) {
  std::size_t bytes = 0;
  forEachBox(*t.root().rootRender(), [&](selvane::ui::RenderBox& b) { bytes += b.layerBytes(); });
  return bytes;
}

// Each layer's pixels, packed form and packing time, once (stderr).
void reportLayers(Tester& t) {
  int index = 0;
  forEachBox(*t.root().rootRender(), [&](selvane::ui::RenderBox& b) {
    const std::size_t raw = b.layerBytes();
    if (raw == 0) return;
    const auto begin = Clock::now();
    b.packLayer();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::fprintf(stderr, "layer %d %.0fx%.0f: %.2f MB -> %.3f MB %s, packed in %.2f ms (%.1f GB/s)\n", index++,
                 b.size().width(), b.size().height(), double(raw) / 1e6, double(b.layerBytes()) / 1e6,
                 b.layerPacked() ? "packed" : "kept", ms, double(raw) / 1e6 / ms);
  });
}

// The map's layers as the window's rest leaves them, and the first frame
// after the rest: a finger goes down and moves the map by 3 px, so every
// layer is shown again, from pixels kept as they are (argument 0: the rest
// only lets the frame go, the baseline) or from their packed form (1: drawn
// as packed in that frame). Also reports what the layers hold at rest and
// what packing them took.
void BM_MapFirstFrameAfterRest(benchmark::State& state) {
  const bool pack = state.range(0) != 0;
  // No land painted ahead on a worker: the frame's own work only.
  LandPreparation::setEnabled(false);
  Tester t(kDesktop, 1);
  t.mount(meridianMap(inputs(LinkState::connected)));
  t.settle();
  if (pack) reportLayers(t);
  std::vector<double> frames, packing;
  double held = 0, rested = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Back where it rested first, its layers painted afresh.
    t.mount(meridianMap(inputs(LinkState::connected)));
    t.settle();
    t.root().rootRender()->markNeedsPaint();
    forEachBox(*t.root().rootRender(), [](selvane::ui::RenderBox& b) {
      if (b.isRepaintBoundary()) b.markNeedsPaint();
    });
    t.settle();
    held = double(layersBytes(t));
    t.root().releaseFrame();
    if (pack) {
      const auto begin = Clock::now();
      bool done = false;
      t.root().packPictures([&] { done = true; });
      while (!done) t.scheduler().advance(std::chrono::milliseconds(1));
      packing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    rested = double(layersBytes(t));
    state.ResumeTiming();
    const auto begin = Clock::now();
    t.down({640, 400});
    t.move({643, 400});
    t.pump(selvane::ui::kFrameInterval);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    state.PauseTiming();
    t.up();
    t.settle();
    state.ResumeTiming();
  }
  LandPreparation::setEnabled(true);
  report(state, frames);
  state.counters["layers_MB"] = held / 1e6;
  state.counters["at_rest_MB"] = rested / 1e6;
  if (pack) state.counters["pack_ms"] = median(packing);
}

BENCHMARK(BM_BareLandLayerPan)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_MapPanFrame)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();
BENCHMARK(BM_MapPanFrameArcInFrame)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();
BENCHMARK(BM_MapPanFrameLandInFrame)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();
BENCHMARK(BM_MapPulseOnlyFrame)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_MapIdle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MapFirstFrameAfterRest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
