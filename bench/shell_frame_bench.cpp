// One frame of a shell-sized screen at 1280×800 (pixel ratio 1), drawn by the
// headless tester in the ink variant: the title bar with its window controls,
// the icon rail, and over a map-like background (graticule, blurred land
// blobs) a glass panel with its backdrop blur holding a dozen metric tiles.
// The first frame (build, layout, text shaping, paint) and a frame after one
// tile's value changes. Each reports its median in milliseconds.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/view_bench.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/graticule_backdrop.h"
#include "app/shared/meridian/ui/meridian_content_theme.h"
#include "app/shared/meridian/ui/meridian_icon_rail.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_title_bar.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "app/shared/meridian/ui/metric_tile.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/text/text.h"

namespace {

using selvane::bench::median;

using namespace selvane::app::meridian;
namespace ui = selvane::ui;
using Clock = std::chrono::steady_clock;

const QSizeF kDesktop(1280, 800);

// Land-like blobs with a soft shadow, standing in for the world map.
class BlobsPainter final : public ui::CustomPainter {
 public:
  void paint(ui::Canvas& canvas, QSizeF size) const override {
    const MeridianTokens& t = tokensOf(ThemeVariant::ink);
    const QRectF blobs[] = {{0.08, 0.18, 0.26, 0.34}, {0.30, 0.55, 0.14, 0.30}, {0.44, 0.16, 0.30, 0.30},
                            {0.50, 0.48, 0.14, 0.26}, {0.70, 0.60, 0.16, 0.16}};
    for (const QRectF& b : blobs) {
      const QRectF r(b.x() * size.width(), b.y() * size.height(), b.width() * size.width(),
                     b.height() * size.height());
      ui::Path p;
      p.addRRect(r, ui::BorderRadius::circular(std::min(r.width(), r.height()) * 0.4));
      canvas.drawPath(p, {.color = ui::kBlack.withOpacity(0.6), .maskBlurSigma = 8});
      canvas.drawPath(p, {.color = t.land});
      canvas.drawPath(p, {.color = t.coast, .style = ui::PaintStyle::stroke, .strokeWidth = 1.1});
    }
  }
  bool shouldRepaint(const ui::CustomPainter&) const override { return false; }
};

// One metric tile whose value the benchmark changes.
class Tile final : public ui::StatefulView {
 public:
  explicit Tile(int index) : i(index) {}
  int i;
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "Tile"; }
};
class TileState final : public ui::State<Tile> {
 public:
  int version = 0;
  ui::ViewPtr build(ui::BuildContext&) override {
    static const char* kLabels[] = {"LATENCY", "DOWN", "UP", "SESSION", "PROTOCOL", "EXIT",
                                    "LOSS",    "JITTER", "DNS", "MTU", "SENT", "RECEIVED"};
    return metricTile(kLabels[view().i % 12], std::to_string(20 + view().i * 7 + version) + " ms");
  }
};
std::unique_ptr<ui::StateBase> Tile::createState() const { return std::make_unique<TileState>(); }

ui::ViewPtr shell() {
  const MeridianTokens& tokens = tokensOf(ThemeVariant::ink);
  std::vector<ui::ViewPtr> rows;
  for (int r = 0; r < 3; ++r) {
    std::vector<ui::ViewPtr> cells;
    for (int c = 0; c < 4; ++c) cells.push_back(ui::expanded(ui::make<Tile>(r * 4 + c)));
    rows.push_back(ui::row(std::move(cells), {.gap = 18}));
  }
  auto panel = glassPanel(ui::column(std::move(rows), {.mainAxisSize = ui::MainAxisSize::min, .gap = 18}),
                          {.padding = ui::EdgeInsets::all(22)});
  auto stage = ui::make<GraticuleBackdrop>(
      ui::stack({ui::customPaint(std::make_shared<BlobsPainter>()),
                 ui::positioned({.left = 40, .right = 40, .bottom = 36}, panel)},
                ui::alignments::topLeft, ui::StackFit::expand));
  auto rail = ui::make<MeridianIconRail>(0, [](int) {}, std::vector<std::string>{"Home", "Nodes", "Settings"},
                                         "Ada", "A", [] {});
  auto title = ui::make<MeridianTitleBar>("Home", false, "Selvane", "Ctrl K", true, std::vector<ui::ViewPtr>{});
  auto body = ui::row({rail, ui::expanded(ui::column({title, ui::expanded(stage)},
                                                     {.crossAxisAlignment = ui::CrossAxisAlignment::stretch}))},
                      {.crossAxisAlignment = ui::CrossAxisAlignment::stretch});
  return meridianScope(ThemeVariant::ink, [](ThemeVariant) {},
                       ui::theme(meridianContentTheme(tokens, tokens.accent), body));
}

// Build, layout and paint of the whole screen in a fresh window.
void BM_ShellFirstFrame(benchmark::State& state) {
  std::vector<double> frames;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<ui::Tester>(kDesktop, 1);
    state.ResumeTiming();
    const auto begin = Clock::now();
    t->mount(shell());
    t->pump();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.counters["median_ms"] = median(frames);
}

// One tile's value changes: that tile rebuilds, and the glass panel, which
// holds it, blurs its backdrop again.
void BM_ShellOneTileChanges(benchmark::State& state) {
  ui::Tester t(kDesktop, 1);
  t.mount(shell());
  t.settle();
  std::vector<TileState*> tiles;
  for (ui::Element* e : t.findByType("Tile")) tiles.push_back(static_cast<TileState*>(e->state()));
  if (tiles.size() != 12) {
    state.SkipWithError("expected twelve tiles");
    return;
  }
  std::vector<double> frames;
  int n = 0;
  for (auto _ : state) {
    TileState* tile = tiles[std::size_t(n++ * 5) % tiles.size()];
    const auto begin = Clock::now();
    tile->setState([&] { ++tile->version; });
    t.pump(ui::kFrameInterval);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  state.counters["median_ms"] = median(frames);
}

BENCHMARK(BM_ShellFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ShellOneTileChanges)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
