#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace selvane::channels {
class BinaryMessenger;
}

namespace selvane::ui {

class WindowHost;

// The method channel over which an app that draws its own caption asks the
// window to minimise, maximise or restore, close and move, and hears when it
// was maximised or restored.
inline constexpr const char* kWindowChannel = "selvane_vpn/window";

// What the window channel asks of a window.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  // Returns whether the window is maximised afterwards.
  virtual bool toggleMaximize() = 0;
  virtual bool isMaximized() const = 0;
  virtual void close() = 0;
  // Lets the window manager move the window with the pointer that is down.
  virtual void startDragging() = 0;
  // Called whenever the window was maximised (true) or restored (false), by
  // the app or by the desktop. Set by the channel host.
  void setMaximizedListener(std::function<void(bool)> listener) { maximizedListener_ = std::move(listener); }

 protected:
  void maximizedChanged(bool maximized) {
    if (maximizedListener_) maximizedListener_(maximized);
  }

 private:
  std::function<void(bool)> maximizedListener_;
};

// The desktop window behind the channel.
class WindowHostControl final : public WindowControl {
 public:
  explicit WindowHostControl(WindowHost& host);
  ~WindowHostControl() override;
  void minimize() override;
  bool toggleMaximize() override;
  bool isMaximized() const override;
  void close() override;
  void startDragging() override;

 private:
  WindowHost& host_;
};

// A window that only records what it was asked, for the headless tester:
// maximising flips a flag, and the desktop's own changes are simulated.
class RecordingWindow final : public WindowControl {
 public:
  void minimize() override;
  bool toggleMaximize() override;
  bool isMaximized() const override { return maximized_; }
  void close() override;
  void startDragging() override;
  // The desktop maximised or restored the window itself.
  void setMaximizedByDesktop(bool maximized);

  // "minimize", "toggleMaximize", "close", "startDragging" in order asked.
  const std::vector<std::string>& calls() const { return calls_; }
  bool minimized() const { return minimized_; }
  bool closed() const { return closed_; }

 private:
  std::vector<std::string> calls_;
  bool maximized_ = false;
  bool minimized_ = false;
  bool closed_ = false;
};

// Serves the window channel on the platform side of `messenger` for
// `window` while it lives: answers "isMaximized" and "toggleMaximize" with
// the maximised state, performs "minimize", "close" and "startDragging"
// (answering null), answers other methods "not implemented", and calls
// "maximizedChanged" with the new state whenever the window reports one.
// Both must outlive it.
class WindowChannelHost {
 public:
  WindowChannelHost(channels::BinaryMessenger& platform, WindowControl& window);
  ~WindowChannelHost();
  WindowChannelHost(const WindowChannelHost&) = delete;
  WindowChannelHost& operator=(const WindowChannelHost&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace selvane::ui
