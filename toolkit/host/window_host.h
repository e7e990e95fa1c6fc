#pragma once

#include <QPointF>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/core/view_root.h"

class QWindow;

namespace selvane::ui {

struct WindowOptions {
  QSize size{1280, 800};  // logical pixels
  std::string title;
  // The app draws its own caption: the window has no system frame.
  bool customCaption = false;
  // Shown as another platform (the phone layout on a desktop, for example).
  std::optional<TargetPlatform> platform;
  std::string locale = "en-US";
  // Follow the desktop's colour-scheme setting (over D-Bus) when present,
  // and its animation setting unless `disableAnimations` forces one.
  bool followDesktopColorScheme = true;
  // Animations forced off (true) or on (false); none: as the desktop says
  // where it says, else on.
  std::optional<bool> disableAnimations;
  // What leaving the app does (the back key with nothing left to pop); none:
  // the window closes.
  std::function<void()> onLeaveApp;
};

// Logical pixels one wheel notch scrolls.
inline constexpr double kWheelNotchPixels = 50;

// Shows a tree of views in a window of the desktop (a QRasterWindow): sizes
// and pixel ratio from the window and its screen, input from its events, the
// app's lifecycle from its states, and one presented frame per frame the root
// draws (only when something changed). The platform's back key (Escape or
// Qt::Key_Back when no view used it, the mouse's back button anywhere) goes
// through handleBackKey(); the input method talks to the focused text field;
// assistive technology reads the root's semantics as the window's accessible
// tree (window_accessibility.h). The host sets the process's leave-app
// handler (navigator.h) while it lives.
class WindowHost {
 public:
  explicit WindowHost(ViewPtr app, WindowOptions options = {});
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void show();
  ViewRoot& root();
  QWindow& window();

  // What the window channel asks of the window.
  void minimize();
  // Returns whether the window is maximised afterwards.
  bool toggleMaximize();
  bool isMaximized() const;
  void close();
  // Lets the window manager move the window with the pointer that is down.
  void startDragging();
  // The edges a press at `at` (window coordinates) resizes: a band 6 pixels
  // wide along each edge of a window without a system frame, none while it
  // is maximised or for a framed window.
  Qt::Edges resizeEdgesAt(QPointF at) const;
  // The window was maximised (true) or restored (false), by us or the desktop.
  std::function<void(bool)> onMaximizedChanged;

  // Overrides the platform the views see.
  void setPlatform(TargetPlatform platform);
  // The desktop's colour scheme changed, or was read at start.
  void setPlatformBrightness(Brightness brightness);
  // The desktop's wish for reduced motion changed, or was read at start.
  void setDisableAnimations(bool disable);

 private:
  class Window;
  std::unique_ptr<Window> window_;
  std::unique_ptr<class DesktopAppearance> appearance_;
};

}  // namespace selvane::ui
