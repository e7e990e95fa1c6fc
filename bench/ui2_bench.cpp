// Scrolling a lazily built list of 10,000 rows at 1280×800: the cost of one
// frame while the list moves 24 px per frame (rows come into view, are built
// and laid out; rows that leave are dropped), with list rows of the stock
// components (icon, title, subtitle, trailing text). Frames run on a virtual
// clock; the time is real.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "bench/view_bench.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/text/text.h"

using namespace selvane::ui;
using selvane::async::VirtualScheduler;

namespace {

constexpr int kRows = 10000;

MediaData media() {
  MediaData m;
  m.size = QSizeF(1280, 800);
  return m;
}

ViewPtr list(ScrollController& controller, std::optional<double> extent) {
  return theme(ThemeData::fromSeed(0xFF2196F3),
               listView(kRows,
                        [](BuildContext&, int i) {
                          return listRow({.leading = icon(i % 3 ? icons::dns : icons::star),
                                          .title = "Node " + std::to_string(i),
                                          .subtitle = "Region " + std::to_string(i % 7) + " · " +
                                                      std::to_string(20 + i % 180) + " ms",
                                          .trailing = text(std::to_string(i % 100) + "%"),
                                          .onTap = [] {}});
                        },
                        {.controller = &controller, .itemExtent = extent}));
}

void scrollFrames(benchmark::State& state, std::optional<double> extent) {
  VirtualScheduler loop;
  ScrollController controller;
  ViewRoot root(list(controller, extent), media());
  root.drawFrame();
  double offset = 0;
  for (auto _ : state) {
    offset += 24;
    if (offset > kRows * 60.0) offset = 0;
    controller.jumpTo(offset);
    root.drawFrame();
    benchmark::DoNotOptimize(root.frame().constBits());
  }
}

// Rows measured as they come (no fixed extent).
void BM_ScrollLazyListMeasured(benchmark::State& state) { scrollFrames(state, std::nullopt); }
BENCHMARK(BM_ScrollLazyListMeasured)->Unit(benchmark::kMicrosecond);

// Rows of a fixed extent: placed without measuring the ones out of sight.
void BM_ScrollLazyListFixedExtent(benchmark::State& state) { scrollFrames(state, 72.0); }
BENCHMARK(BM_ScrollLazyListFixedExtent)->Unit(benchmark::kMicrosecond);

// A jump far down the list: a whole screen of new rows in one frame.
void BM_JumpLazyList(benchmark::State& state) {
  VirtualScheduler loop;
  ScrollController controller;
  ViewRoot root(list(controller, 72.0), media());
  root.drawFrame();
  int n = 0;
  for (auto _ : state) {
    controller.jumpTo(double((n++ * 1237) % kRows) * 72);
    root.drawFrame();
    benchmark::DoNotOptimize(root.frame().constBits());
  }
}
BENCHMARK(BM_JumpLazyList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return selvane::bench::runViewBenchmarks(argc, argv); }
