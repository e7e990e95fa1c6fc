#pragma once

#include <functional>

#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// How far a pressed control shrinks, and how fast it gets there.
inline constexpr double kPressedScale = 0.94;
inline constexpr int kPressScaleMillis = 120;

// Press feedback: the child shrinks to 0.94 while a finger or the mouse holds
// it and comes back when it lifts or the gesture is cancelled (120 ms, ease
// out). A completed tap calls `onTap`. The child's whole area takes taps,
// transparent parts included. With animations disabled it never shrinks.
class PressScale final : public ui::StatefulView {
 public:
  PressScale(ui::ViewPtr child, std::function<void()> onTap) : child(std::move(child)), onTap(std::move(onTap)) {}
  ui::ViewPtr child;
  std::function<void()> onTap;
  std::unique_ptr<ui::StateBase> createState() const override;
};

inline ui::ViewPtr pressScale(ui::ViewPtr child, std::function<void()> onTap) {
  return ui::make<PressScale>(std::move(child), std::move(onTap));
}

}  // namespace selvane::app::meridian
