#pragma once

#include <QPointF>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/input/gesture_arena.h"
#include "toolkit/ui/input/pointer_event.h"

namespace selvane::ui {

// Distances a pointer may travel before it counts as a drag (logical px).
inline constexpr double kTouchSlop = 18;
inline constexpr double kMouseSlop = 1;
inline constexpr async::Duration kLongPressTimeout{500000};
inline constexpr async::Duration kDoubleTapTimeout{300000};
inline constexpr double kDoubleTapSlop = 100;

struct DragDetails {
  QPointF localPosition;
  QPointF globalPosition;
  QPointF delta;          // since the previous update
  QPointF velocity;       // logical px per second (end only)
};

struct ScaleDetails {
  QPointF focalPoint;       // local
  QPointF focalPointDelta;  // since the previous update
  double scale = 1;         // span now / span at start
  int pointerCount = 0;
  QPointF velocity;         // end only
};

struct TapDetails {
  QPointF localPosition;
  QPointF globalPosition;
  PointerKind kind = PointerKind::touch;
};

enum class HitTestBehavior { deferToChild, opaque, translucent };

// The gesture callbacks a detector offers. Each set callback adds its
// recogniser; recognisers of nested detectors compete in the arena.
struct Gestures {
  std::function<void(const TapDetails&)> onTapDown;
  std::function<void(const TapDetails&)> onTapUp;
  std::function<void()> onTap;
  std::function<void()> onTapCancel;
  std::function<void()> onDoubleTap;
  std::function<void(const TapDetails&)> onLongPress;
  std::function<void(const TapDetails&)> onLongPressEnd;
  std::function<void(const DragDetails&)> onHorizontalDragStart, onHorizontalDragUpdate, onHorizontalDragEnd;
  std::function<void(const DragDetails&)> onVerticalDragStart, onVerticalDragUpdate, onVerticalDragEnd;
  std::function<void(const DragDetails&)> onPanStart, onPanUpdate, onPanEnd;
  std::function<void(const ScaleDetails&)> onScaleStart, onScaleUpdate, onScaleEnd;
  HitTestBehavior behavior = HitTestBehavior::deferToChild;
};

ViewPtr gestureDetector(Gestures gestures, ViewPtr child);

// Raw pointer callbacks; a listener watches without taking events from the
// views inside it.
struct PointerCallbacks {
  std::function<void(const PointerEvent&)> onPointerDown, onPointerMove, onPointerUp, onPointerCancel;
  std::function<void(const PointerEvent&)> onPointerSignal;  // scroll
  HitTestBehavior behavior = HitTestBehavior::deferToChild;
};
ViewPtr listener(PointerCallbacks callbacks, ViewPtr child);

enum class MouseCursor { defer, basic, click, grab, grabbing, text, forbidden, resizeLeftRight, resizeUpDown };

struct MouseRegionCallbacks {
  std::function<void(const PointerEvent&)> onEnter, onExit, onHover;
  MouseCursor cursor = MouseCursor::defer;
  bool opaque = true;
};
ViewPtr mouseRegion(MouseRegionCallbacks callbacks, ViewPtr child);
// The cursor of the innermost mouse region under `position` (root coordinates).
class RenderBox;
MouseCursor cursorAt(RenderBox& root, QPointF position);

// Takes every pointer event in its area (nothing inside gets one).
ViewPtr absorbPointer(ViewPtr child, bool absorbing = true);
// Lets every pointer event through to what lies behind.
ViewPtr ignorePointer(ViewPtr child, bool ignoring = true);

}  // namespace selvane::ui
