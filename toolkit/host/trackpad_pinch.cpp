#include "toolkit/host/trackpad_pinch.h"

#include <algorithm>

namespace selvane::ui {

namespace {
// Beyond these spans the fingers of a real hand cannot go; nor do the pointers.
constexpr double kMinSpan = 2;
constexpr double kMaxSpan = 4000;
}  // namespace

void TrackpadPinch::begin(QPointF at, std::chrono::microseconds stamp) {
  if (active_) end(stamp);
  active_ = true;
  scale_ = 1;
  center_ = at;
  send(PointerPhase::down, 0, stamp);
  send(PointerPhase::down, 1, stamp);
}

void TrackpadPinch::zoom(double delta, QPointF at, std::chrono::microseconds stamp) {
  if (!active_) begin(at, stamp);
  // A step that would turn the pinch inside out only closes it.
  scale_ = std::clamp(scale_ * (1 + delta), kMinSpan / kStartSpan, kMaxSpan / kStartSpan);
  center_ = at;
  send(PointerPhase::move, 0, stamp);
  send(PointerPhase::move, 1, stamp);
}

void TrackpadPinch::end(std::chrono::microseconds stamp) {
  if (!active_) return;
  active_ = false;
  send(PointerPhase::cancel, 0, stamp);
  send(PointerPhase::cancel, 1, stamp);
}

QPointF TrackpadPinch::positionOf(int index) const {
  const double half = kStartSpan * scale_ / 2;
  return center_ + QPointF(index == 0 ? -half : half, 0);
}

void TrackpadPinch::send(PointerPhase phase, int index, std::chrono::microseconds stamp) {
  PointerEvent e;
  e.phase = phase;
  e.pointer = kFirstPointer + index;
  e.kind = PointerKind::trackpad;
  e.position = positionOf(index);
  e.timeStamp = stamp;
  e.buttons = phase == PointerPhase::cancel ? 0 : 1;
  dispatch_(e);
}

}  // namespace selvane::ui
