#pragma once

#include <functional>
#include <optional>

#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

struct ProgressOptions {
  // 0..1; none: indeterminate (animates until removed).
  std::optional<double> value;
  std::optional<Color> color;
  std::optional<Color> trackColor;
  double strokeWidth = 4;
  double size = 40;  // circular: diameter; linear: ignored
  std::string semanticLabel;
};
ViewPtr circularProgress(ProgressOptions options = {});
// As wide as offered, `strokeWidth` high.
ViewPtr linearProgress(ProgressOptions options = {});

struct RefreshOptions {
  // Runs when the list is pulled far enough and let go; the spinner stays
  // until the future completes.
  std::function<async::Future<void>()> onRefresh;
  std::optional<Color> color;
  // How far to pull (logical px) before letting go refreshes.
  double triggerDistance = 80;
};
// Pull-to-refresh around a scrollable (give it ScrollPhysics::always so it
// can be pulled when its rows fit).
ViewPtr refreshIndicator(ViewPtr child, RefreshOptions options);

}  // namespace selvane::ui
