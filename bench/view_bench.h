#pragma once

// What the benchmarks that draw views share: their figures' order statistics
// and their main (offscreen unless QT_QPA_PLATFORM says otherwise, with the
// project's own fonts, so frames are drawn as the app draws them).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <vector>

#include "toolkit/ui/text/text.h"

namespace selvane::bench {

// The figure `share` of the way up the sorted figures (0.5: the median).
inline double percentile(std::vector<double> figures, double share) {
  if (figures.empty()) return 0;
  std::sort(figures.begin(), figures.end());
  return figures[std::min(figures.size() - 1, std::size_t(share * double(figures.size())))];
}

inline double median(std::vector<double> figures) { return percentile(std::move(figures), 0.5); }

inline int runViewBenchmarks(int argc, char** argv) {
  ui::useProjectFontConfig();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ui::installFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace selvane::bench
