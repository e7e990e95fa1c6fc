/*
 * Connects window controls with a method channel in both directions: incoming calls become calls
 * on a WindowControl, and changes of the maximized state go out as "maximizedChanged". One control
 * forwards to a WindowHost; another keeps a log and flags in memory, with no window behind it.
 */
#include "toolkit/host/window_channel.h"

#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/host/window_host.h"

namespace selvane::ui {

WindowHostControl::WindowHostControl(WindowHost& host) : host_(host) {
  // The callback captures this object, so the destructor has to clear it.
  host_.onMaximizedChanged = [this](bool maximized) { maximizedChanged(maximized); };
}
WindowHostControl::~WindowHostControl() { host_.onMaximizedChanged = nullptr; }
void WindowHostControl::minimize() { host_.minimize(); }
bool WindowHostControl::toggleMaximize() { return host_.toggleMaximize(); }
bool WindowHostControl::isMaximized() const { return host_.isMaximized(); }
void WindowHostControl::close() { host_.close(); }
void WindowHostControl::startDragging() { host_.startDragging(); }

void RecordingWindow::minimize() {
  calls_.push_back("minimize");
  minimized_ = true;
}
bool RecordingWindow::toggleMaximize() {
  calls_.push_back("toggleMaximize");
  maximized_ = !maximized_;
  // The change is announced before the new state is returned to the caller.
  maximizedChanged(maximized_);
  return maximized_;
}
void RecordingWindow::close() {
  calls_.push_back("close");
  closed_ = true;
}
void RecordingWindow::startDragging() { calls_.push_back("startDragging"); }
// Leaves the call log alone, as no method was called by the app, and announces nothing when the
// state is unchanged.
void RecordingWindow::setMaximizedByDesktop(bool maximized) {
  if (maximized == maximized_) return;
  maximized_ = maximized;
  maximizedChanged(maximized_);
}

struct WindowChannelHost::Impl {
  channels::MethodChannel channel;
  WindowControl& window;
  Impl(channels::BinaryMessenger& platform, WindowControl& w) : channel(platform, kWindowChannel), window(w) {}
};

WindowChannelHost::WindowChannelHost(channels::BinaryMessenger& platform, WindowControl& window)
    : impl_(std::make_unique<Impl>(platform, window)) {
  // The handlers capture the heap-held Impl, whose address stays fixed until impl_ is destroyed.
  Impl* impl = impl_.get();
  impl->channel.setMethodCallHandler([impl](const channels::MethodCall& call, channels::MethodResult result) {
    WindowControl& w = impl->window;
    const std::string& m = call.method;
    if (m == "isMaximized") {
      result.success(w.isMaximized());
    } else if (m == "toggleMaximize") {
      result.success(w.toggleMaximize());
    } else if (m == "minimize") {
      w.minimize();
      result.success();
    } else if (m == "close") {
      w.close();
      result.success();
    } else if (m == "startDragging") {
      w.startDragging();
      result.success();
    } else {
      result.notImplemented();
    }
  });
  impl->window.setMaximizedListener([impl](bool maximized) {
    // The app's answer is always null; nothing waits for it.
    (void)impl->channel.invokeMethod("maximizedChanged", maximized);
  });
}

WindowChannelHost::~WindowChannelHost() {
  // Both callbacks point into Impl, so they are cleared before it goes. The window is borrowed and
  // must still be alive here.
  impl_->window.setMaximizedListener(nullptr);
  impl_->channel.setMethodCallHandler(nullptr);
}

}  // namespace selvane::ui
