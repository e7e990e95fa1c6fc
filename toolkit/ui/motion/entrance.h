#pragma once

#include <QPointF>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/motion/animation.h"

namespace selvane::ui {

// How a view makes its entrance: it waits `delay` after it is first shown,
// then fades in over `duration` while sliding from `offset` (logical pixels)
// into its place. With the media's disable-animations flag it is in place at
// once.
struct EntranceOptions {
  async::Duration duration{std::chrono::milliseconds(500)};
  async::Duration delay{0};
  QPointF offset{0, 24};
  Curve curve = curves::easeOutCubic;
};

// Runs once, when the view is first built; later rebuilds keep it in place.
// Layout and hit testing always use the final place.
ViewPtr entrance(ViewPtr child, EntranceOptions options = {});

// Slides up into place (from below) or down into place (from above).
inline EntranceOptions slideUp(async::Duration duration, async::Duration delay = async::Duration{0}, double by = 24) {
  return {.duration = duration, .delay = delay, .offset = {0, by}};
}
inline EntranceOptions slideDown(async::Duration duration, async::Duration delay = async::Duration{0},
                                 double by = 24) {
  return {.duration = duration, .delay = delay, .offset = {0, -by}};
}

}  // namespace selvane::ui
