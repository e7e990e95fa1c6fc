#pragma once

// Native windows of another toolkit (a browser engine's page, for example)
// shown over the area a view takes in the app's window. The view keeps the
// area; the host makes the native window a child of its own window and keeps
// it over that area while the view is in the tree, visible and on stage.
// Native windows are drawn by the system above everything the views paint.

#include <QPointer>
#include <QRectF>
#include <QWindow>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {

// What a host does with the native windows its views ask for.
class NativeWindowHost {
 public:
  virtual ~NativeWindowHost() = default;
  // Makes `window` a child of the app's window over `rect` (logical pixels,
  // the app's window coordinates) and shows it; called again when it moves.
  virtual void place(QWindow& window, const QRectF& rect) = 0;
  // Hides `window` and takes it off the app's window.
  virtual void release(QWindow& window) = 0;
};

struct NativeWindowSlotOptions {
  // The window to show; it may be destroyed at any time by its owner.
  QPointer<QWindow> window;
  // False: the area stays, the window is hidden (a cover is drawn instead).
  bool visible = true;
};

// Takes the room it is given and keeps `window` over it (see above).
ViewPtr nativeWindowSlot(NativeWindowSlotOptions options);

}  // namespace selvane::ui
