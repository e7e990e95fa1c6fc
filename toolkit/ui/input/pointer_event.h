#pragma once

#include <QPointF>
#include <chrono>

namespace selvane::ui {

enum class PointerKind { touch, mouse, trackpad };
enum class PointerPhase { down, move, up, cancel, hover, enter, exit, scroll };

// One raw pointer event. Positions are logical pixels; `position` is in the
// root's coordinates, `localPosition` in those of the box receiving it.
struct PointerEvent {
  PointerPhase phase = PointerPhase::down;
  int pointer = 0;
  PointerKind kind = PointerKind::touch;
  QPointF position;
  QPointF localPosition;
  // Movement since the previous event of this pointer.
  QPointF delta;
  // Scroll amount in logical pixels; positive y scrolls content up (the
  // wheel turned toward the user).
  QPointF scrollDelta;
  // The same scroll in wheel notches (one notch is an angle of 120 eighths of
  // a degree), signed like scrollDelta. High-resolution wheels and trackpads
  // send fractions of a notch per event.
  QPointF scrollNotches;
  std::chrono::microseconds timeStamp{0};
  int buttons = 0;
};

}  // namespace selvane::ui
