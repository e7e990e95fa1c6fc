#pragma once

#include <QPointF>
#include <chrono>
#include <functional>

#include "toolkit/ui/input/pointer_event.h"

namespace selvane::ui {

// Turns a trackpad pinch (begin, scale steps, end) into two pointers that
// move apart or together about the cursor, so a view that pinches with two
// fingers pinches with the trackpad as well. The pointers end with a cancel:
// a pinch is never a tap.
class TrackpadPinch {
 public:
  // Ids of the two pointers (touch pointers start at 100 in the window host).
  static constexpr int kFirstPointer = 200;
  // The distance of the two pointers at the start of a pinch, logical px.
  static constexpr double kStartSpan = 200;

  explicit TrackpadPinch(std::function<void(const PointerEvent&)> dispatch) : dispatch_(std::move(dispatch)) {}

  bool active() const { return active_; }
  // The pointers go down `kStartSpan` apart, centred on `at`. A pinch still
  // running ends first.
  void begin(QPointF at, std::chrono::microseconds stamp);
  // The scale grows by the factor (1 + delta), as the platform reports it;
  // the pointers follow `at`. A step without a begin begins the pinch.
  void zoom(double delta, QPointF at, std::chrono::microseconds stamp);
  // The pointers are cancelled where they are.
  void end(std::chrono::microseconds stamp);

 private:
  void send(PointerPhase phase, int index, std::chrono::microseconds stamp);
  QPointF positionOf(int index) const;

  std::function<void(const PointerEvent&)> dispatch_;
  bool active_ = false;
  double scale_ = 1;
  QPointF center_;
};

}  // namespace selvane::ui
