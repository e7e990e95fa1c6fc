// Land-shape builds for the world map at a desktop size: the frame budget the
// map spends whenever the camera moves.
#include <benchmark/benchmark.h>

#include "app/shared/meridian/map/coast_payloads.h"
#include "app/shared/meridian/map/coast_rings.h"
#include "app/shared/meridian/map/land_shape.h"

namespace {

using selvane::app::meridian::LandShape;
using selvane::app::meridian::LandSources;
using selvane::app::meridian::MapCamera;

const QSizeF kDesktop(1280, 800);

void buildLand(benchmark::State& state, const MapCamera& camera) {
  const LandSources sources = LandSources::builtIn();  // decoded once, outside the timing
  const int stride = static_cast<int>(state.range(0));
  std::size_t paths = 0;
  for (auto _ : state) {
    const auto shape = LandShape::build(camera, stride, sources);
    paths = shape->coastPaths.size();
    benchmark::DoNotOptimize(shape.get());
  }
  state.counters["coastPaths"] = static_cast<double>(paths);
}

void BM_LandShapeWorldView(benchmark::State& state) { buildLand(state, MapCamera::worldView(kDesktop)); }
void BM_LandShapeEastAsia(benchmark::State& state) { buildLand(state, MapCamera(4.5, 35, 125, kDesktop)); }

BENCHMARK(BM_LandShapeWorldView)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandShapeEastAsia)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DecodeWorldPayload(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(selvane::app::meridian::decodeCoastPayload(
        selvane::app::meridian::kCoastWorldPayload).size());
  }
}
BENCHMARK(BM_DecodeWorldPayload)->Unit(benchmark::kMillisecond);

}  // namespace
