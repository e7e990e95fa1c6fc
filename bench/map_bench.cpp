// Land-shape builds for the world map at a desktop size (the frame budget the
// map spends whenever the camera moves), the paths painting makes of them, the
// memory the map's land holds at rest, and the node model for a large
// catalogue.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/map/coast_payloads.h"
#include "app/shared/meridian/map/coast_rings.h"
#include "app/shared/meridian/map/land_shape.h"
#include "app/shared/meridian/map/map_layers.h"
#include "toolkit/ui/core/render_box.h"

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
    paths = shape->coastPathCount();
    benchmark::DoNotOptimize(shape.get());
  }
  state.counters["coastPaths"] = static_cast<double>(paths);
}

// The shape and the paths its painters make of it: what a frame that paints
// the land for a new camera pays before it draws.
void buildLandPaths(benchmark::State& state, const MapCamera& camera) {
  const LandSources sources = LandSources::builtIn();
  const int stride = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto shape = LandShape::build(camera, stride, sources);
    const auto paths = selvane::app::meridian::map_layers::makeLandPaths(*shape);
    benchmark::DoNotOptimize(paths.get());
  }
}

void BM_LandShapeWorldView(benchmark::State& state) { buildLand(state, MapCamera::worldView(kDesktop)); }
void BM_LandShapeEastAsia(benchmark::State& state) { buildLand(state, MapCamera(4.5, 35, 125, kDesktop)); }
void BM_LandPathsWorldView(benchmark::State& state) { buildLandPaths(state, MapCamera::worldView(kDesktop)); }
void BM_LandPathsEastAsia(benchmark::State& state) { buildLandPaths(state, MapCamera(4.5, 35, 125, kDesktop)); }

BENCHMARK(BM_LandShapeWorldView)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandShapeEastAsia)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandPathsWorldView)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandPathsEastAsia)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Bytes in use on the heap, mapped blocks (large images) included.
double heapMiB() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Paints a painter as a repaint boundary would into a picture of `size`.
QImage painted(const selvane::ui::CustomPainter& painter, QSizeF size) {
  QImage image(int(std::ceil(size.width())), int(std::ceil(size.height())), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  selvane::ui::PaintContext context{p, 1, nullptr};
  context.cached = true;
  selvane::ui::Canvas canvas(context);
  painter.paint(canvas, size);
  return image;
}

// What the map's land holds on the whole world at the desktop size, its
// layers grown by a margin of `range(0)` pixels (the resting 64, or the 256 of
// a pan): the ring lists it is drawn from (decoded once for the process; run
// this benchmark alone to see them), the shape and paths its land and
// coast-glow layers keep once painted (flattened outlines included) while the
// map moves, what is left of them once the map rests and lets the paths go,
// and the two pictures themselves.
void BM_LandMemoryAtRest(benchmark::State& state) {
  namespace m = selvane::app::meridian;
  const m::MeridianTokens& tokens = m::tokensOf(m::ThemeVariant::ink);
  const double start = heapMiB();
  const LandSources sources = LandSources::builtIn();
  const double sources_mb = heapMiB() - start;
  const double margin = double(state.range(0));
  const MapCamera view = MapCamera::worldView(kDesktop);
  const MapCamera camera(view.zoom(), view.lat(), view.lon(), QSizeF(1280 + 2 * margin, 800 + 2 * margin));
  // The rasteriser keeps per-thread scratch rows sized to the largest area it
  // has filled; a rectangle of the same size, filled and stroked as the land
  // is, sizes them first so they are not counted as the land's.
  struct Warm final : selvane::ui::CustomPainter {
    void paint(selvane::ui::Canvas& canvas, QSizeF size) const override {
      selvane::ui::Path outline;
      outline.moveTo(1, 1);
      for (int i = 1; i <= 256; ++i) outline.lineTo(1 + (size.width() - 2) * i / 256, 1);
      outline.lineTo(size.width() - 1, size.height() - 1);
      outline.lineTo(1, size.height() - 1);
      outline.close();
      canvas.drawPath(outline, {.maskBlurSigma = 8});
      canvas.drawPath(outline, {.style = selvane::ui::PaintStyle::stroke, .strokeWidth = 38});
      canvas.drawPath(outline, {.style = selvane::ui::PaintStyle::stroke, .strokeWidth = 7, .maskBlurSigma = 4});
    }
    bool shouldRepaint(const selvane::ui::CustomPainter&) const override { return true; }
  };
  painted(Warm(), camera.size());
  {
    // The land itself once, let go again: the rasteriser's helper threads
    // keep scratch sized by the land's own strokes and blurs (about 4 MB the
    // first time), which is not the land's either.
    auto shape = LandShape::build(camera, 1, sources);
    painted(m::map_layers::LandPainter(tokens, shape), camera.size());
    painted(m::map_layers::CoastGlowPainter(tokens, shape), camera.size());
    m::map_layers::forgetLandPaths(shape);
  }
  double held = 0, resting = 0, pictures = 0, unpainted = 0;
  for (auto _ : state) {
    const double before = heapMiB();
    auto shape = LandShape::build(camera, 1, sources);
    auto land = std::make_shared<m::map_layers::LandPainter>(tokens, shape);
    auto glow = std::make_shared<m::map_layers::CoastGlowPainter>(tokens, shape);
    unpainted = heapMiB() - before;
    const QImage landPicture = painted(*land, camera.size());
    const QImage glowPicture = painted(*glow, camera.size());
    pictures = double(landPicture.sizeInBytes() + glowPicture.sizeInBytes()) / (1024.0 * 1024.0);
    held = heapMiB() - before - pictures;
    m::map_layers::forgetLandPaths(shape);  // as the map does once it rests
    shape.reset();                           // the painters keep what they need
    resting = heapMiB() - before - pictures;
  }
  state.counters["sources_mb"] = sources_mb;
  state.counters["geometry_mb"] = held;
  state.counters["resting_mb"] = resting;
  state.counters["shape_mb"] = unpainted;  // before painting: the shape, no paths yet
  state.counters["pictures_mb"] = pictures;
}
BENCHMARK(BM_LandMemoryAtRest)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodeWorldPayload(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(selvane::app::meridian::decodeCoastPayload(
        selvane::app::meridian::kCoastWorldPayload).size());
  }
}
BENCHMARK(BM_DecodeWorldPayload)->Unit(benchmark::kMillisecond);

// The node model as the home and nodes surfaces rebuild it: nodes, country
// groups and the ledger's reads for a large catalogue.

using selvane::app::VpnServer;
using selvane::app::meridian::MeridianLedger;
using selvane::app::meridian::NodeLatencies;

constexpr int kServerCount = 10000;

struct Catalogue {
  std::shared_ptr<const std::vector<VpnServer>> servers;
  NodeLatencies latencies;
};

// Servers spread over every country of the table plus a few codes it lacks,
// with varied loads and protocols; four in five have a measured latency.
const Catalogue& catalogue() {
  static const Catalogue made = [] {
    namespace m = selvane::app::meridian;
    auto servers = std::make_shared<std::vector<VpnServer>>();
    servers->reserve(kServerCount);
    NodeLatencies latencies;
    unsigned seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; i < kServerCount; ++i) {
      VpnServer server;
      server.id = std::to_string(100000 + i);
      const bool known = i % 50 != 0;
      const std::string code = known ? std::string(m::kCountryPoints[next() % m::kCountryPoints.size()].code)
                                     : std::string("Q").append(std::to_string(next() % 10));  // not a country code
      server.countryCode = code;
      server.name = code + " " + std::to_string(i % 40 + 1);
      server.country = "City " + std::to_string(i % 300);
      server.load = (next() % 1000) / 1000.0;
      server.isActive = next() % 20 != 0;
      server.vpnProtocolType = next() % 4 == 0 ? "wireguard" : "openvpn";
      if (next() % 5 != 0) latencies[server.id] = static_cast<int>(next() % 400);
      servers->push_back(std::move(server));
    }
    return Catalogue{std::move(servers), std::move(latencies)};
  }();
  return made;
}

void BM_NodesOf10k(benchmark::State& state) {
  const Catalogue& c = catalogue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(selvane::app::meridian::meridianNodesOf(c.servers, "en", c.latencies).data());
  }
}
BENCHMARK(BM_NodesOf10k)->Unit(benchmark::kMillisecond);

// The same from a plain list, which copies every server record once.
void BM_NodesOf10kCopied(benchmark::State& state) {
  const Catalogue& c = catalogue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(selvane::app::meridian::meridianNodesOf(*c.servers, "en", c.latencies).data());
  }
}
BENCHMARK(BM_NodesOf10kCopied)->Unit(benchmark::kMillisecond);

void BM_CountriesOf10k(benchmark::State& state) {
  const Catalogue& c = catalogue();
  const auto nodes = selvane::app::meridian::meridianNodesOf(c.servers, "en", c.latencies);
  for (auto _ : state) benchmark::DoNotOptimize(selvane::app::meridian::countriesOf(nodes).data());
}
BENCHMARK(BM_CountriesOf10k)->Unit(benchmark::kMillisecond);

// One rebuild of the nodes surface: the nodes, the ledger and everything it
// shows (blocks, counters per region, the target). Arg 1 adds a search text.
void BM_LedgerRebuild10k(benchmark::State& state) {
  namespace m = selvane::app::meridian;
  const Catalogue& c = catalogue();
  const bool searching = state.range(0) != 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    MeridianLedger ledger;
    ledger.nodes = m::meridianNodesOf(c.servers, "zh", c.latencies);
    ledger.favorites = {"100010", "100020", "104242"};
    ledger.activeId = "104242";
    ledger.query = searching ? "us" : "";
    const auto shown = ledger.blocks();
    blocks = shown.size();
    int total = ledger.countryCount() + ledger.favoriteCount() + ledger.visibleCount();
    for (const m::MeridianRegion& region : m::kMeridianRegions) {
      total += ledger.countIn(region.key) + ledger.countryCountIn(region.key) + ledger.bestIn(region.key).value_or(0);
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(ledger.hasPendingSwitch());
    benchmark::DoNotOptimize(ledger.target());
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_LedgerRebuild10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
