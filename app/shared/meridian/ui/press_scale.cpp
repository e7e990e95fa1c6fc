/*
 * Holds the pressed flag for PressScale and animates the child towards the scale that follows from
 * it. Tap down sets the flag, tap up or cancel clears it, and each real change rebuilds with a new
 * target.
 */
#include "app/shared/meridian/ui/press_scale.h"

#include <chrono>

#include "toolkit/ui/core/media.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"

namespace selvane::app::meridian {

namespace {

class PressScaleState final : public ui::State<PressScale> {
 public:
  ui::ViewPtr build(ui::BuildContext& context) override {
    const bool still = context.media().disableAnimations;
    // The flag is still tracked with animations disabled; only the target stays at 1.0.
    const double target = pressed_ && !still ? kPressedScale : 1.0;
    ui::Gestures gestures;
    gestures.behavior = ui::HitTestBehavior::opaque;
    gestures.onTapDown = [this](const ui::TapDetails&) { setPressed(true); };
    gestures.onTapUp = [this](const ui::TapDetails&) { setPressed(false); };
    gestures.onTapCancel = [this] { setPressed(false); };
    gestures.onTap = [this] {
      // The callback is read from view() at the moment of the tap, so a parent rebuild that
      // supplies a new one takes effect at once.
      if (view().onTap) view().onTap();
    };
    return ui::gestureDetector(
        std::move(gestures),
        ui::animatedScale(target, view().child,
                          {.duration = std::chrono::milliseconds(kPressScaleMillis), .curve = ui::curves::easeOutCubic}));
  }

 private:
  // Skips the rebuild when nothing changes, for example if a cancel arrives after the flag is
  // already cleared.
  void setPressed(bool value) {
    if (pressed_ == value) return;
    setState([&] { pressed_ = value; });
  }
  bool pressed_ = false;
};

}  // namespace

std::unique_ptr<ui::StateBase> PressScale::createState() const { return std::make_unique<PressScaleState>(); }

}  // namespace selvane::app::meridian
