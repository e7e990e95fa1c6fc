#pragma once

#include <memory>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::app::meridian {

// The channel to the window host; the host side lives in toolkit/host.
inline constexpr const char* kMeridianWindowChannel = "selvane_vpn/window";

// Sends `method` without arguments to the window host and discards the
// answer. A host without the channel, or one that answers an error, is no
// failure: the future completes normally. Other failures pass through.
async::Future<void> meridianWindowInvoke(std::string method);

// The caption buttons of a window without a system caption: minimise,
// maximise or restore (following the state the host reports), close.
class MeridianWindowControls final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
};

inline ui::ViewPtr meridianWindowControls() { return ui::make<MeridianWindowControls>(); }

// The restore glyph: two overlapping windows in 11 × 11 units, unscaled.
class RestorePainter final : public ui::CustomPainter {
 public:
  explicit RestorePainter(ui::Color color) : color(color) {}
  ui::Color color;
  void paint(ui::Canvas& canvas, QSizeF size) const override;
  bool shouldRepaint(const ui::CustomPainter& oldPainter) const override;
};

}  // namespace selvane::app::meridian
