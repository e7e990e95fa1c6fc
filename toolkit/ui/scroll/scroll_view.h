#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/motion/animation.h"

namespace selvane::ui {

class ScrollController;
class RenderBox;
struct PaintContext;

enum class ScrollAxis { vertical, horizontal };

// How a scrollable answers drags: clamping at both ends; `always` also takes
// drags when the content fits (pull-to-refresh needs them); `never` takes none.
enum class ScrollPhysics { clamping, always, never };

// Scroll bars are drawn where a mouse is the usual pointer.
bool isDesktopPlatform(TargetPlatform platform);

// The scroll offset of one viewport. The scrollable that shows it owns it;
// controllers attach to it. Offsets grow as the content moves up (or left).
class ScrollPosition {
 public:
  explicit ScrollPosition(double initialPixels = 0);
  ~ScrollPosition();
  ScrollPosition(const ScrollPosition&) = delete;
  ScrollPosition& operator=(const ScrollPosition&) = delete;

  double pixels() const { return pixels_; }
  double maxScrollExtent() const { return std::max(0.0, content_ - viewport_); }
  double viewportDimension() const { return viewport_; }
  double contentExtent() const { return content_; }
  bool hasDimensions() const { return hasDimensions_; }
  bool isScrolling() const { return dragging_ || frameCallback_ != 0; }

  // Moves at once (clamped), stopping any motion.
  void jumpTo(double value);
  // Moves over `duration` along `curve` in the frames of `root`; the future
  // completes when the motion ends (also when interrupted).
  async::Future<void> animateTo(double value, async::Duration duration, Curve curve = curves::easeInOut);
  void stop();

  int addListener(std::function<void()> listener);
  void removeListener(int id);

  // Viewports report their extent and their content's; the offset is kept
  // within range. With `keepFraction` (pages), a new viewport extent keeps the
  // same fraction of a viewport scrolled, and the offset given before the
  // first layout counts in viewports.
  void applyDimensions(double viewport, double content);
  bool keepFraction = false;

  // User input, in the direction of growing offsets.
  void dragStart();
  void dragUpdate(double delta);
  void dragEnd(double velocity);
  // Wheel and trackpad steps.
  void pointerScroll(double delta);

  // Where a drag that ends at `pixels` with `velocity` comes to rest (pages
  // snap); none: a free fling.
  std::function<std::optional<double>(double pixels, double velocity)> snap;
  // Called when a motion comes to rest (drag without fling, fling, animation, jump).
  std::function<void()> onSettled;
  // A drag past the start: how far it is pulled (negative, pixels); then
  // the end of that drag (pull-to-refresh listens).
  std::function<void(double overscroll)> onOverscroll;
  std::function<void()> onOverscrollEnd;

  ViewRoot* root = nullptr;
  ScrollController* controller = nullptr;

 private:
  void setPixels(double value);
  void notify();
  async::Future<void> startMotion(std::function<bool(async::TimePoint)> step);
  void settle();
  double clamp(double v) const { return std::clamp(v, 0.0, maxScrollExtent()); }

  double pixels_;
  double viewport_ = 0, content_ = 0;
  bool hasDimensions_ = false;
  bool dragging_ = false;
  double overscroll_ = 0;
  int frameCallback_ = 0;
  std::optional<async::Completer<void>> motionDone_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 1;
};

// Drives and reads the scroll offset of the scrollable it is handed to. Owned
// by a state; views hold it by pointer and must not outlive it.
class ScrollController {
 public:
  explicit ScrollController(double initialScrollOffset = 0) : initialScrollOffset(initialScrollOffset) {}
  ~ScrollController();
  ScrollController(const ScrollController&) = delete;
  ScrollController& operator=(const ScrollController&) = delete;

  bool hasClients() const { return !positions_.empty(); }
  // The one attached position; throws when none or several are attached.
  ScrollPosition& position() const;
  double offset() const { return hasClients() ? position().pixels() : initialScrollOffset; }
  void jumpTo(double value);
  async::Future<void> animateTo(double value, async::Duration duration, Curve curve = curves::easeInOut);

  int addListener(std::function<void()> listener);
  void removeListener(int id);

  // Lets the owner take part of a user drag before the content scrolls (a
  // draggable sheet grows and shrinks first): given the delta, returns what
  // is left for the scroll offset.
  std::function<double(double delta, const ScrollPosition& position)> interceptDrag;
  // Given the end velocity, whether the owner took the end of the drag.
  std::function<bool(double velocity, const ScrollPosition& position)> interceptDragEnd;

  double initialScrollOffset;

  void attach(ScrollPosition* position);
  void detach(ScrollPosition* position);
  void notify();

 private:
  std::vector<ScrollPosition*> positions_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 1;
};

// A box that scrolls: handles drags, flings and the wheel along `axis`, and
// builds its viewport for the position it owns.
struct ScrollableOptions {
  ScrollAxis axis = ScrollAxis::vertical;
  ScrollController* controller = nullptr;
  ScrollPhysics physics = ScrollPhysics::clamping;
  // The offset of a fresh position when no controller says otherwise.
  double initialOffset = 0;
  bool keepFraction = false;
  std::function<std::optional<double>(double pixels, double velocity, const ScrollPosition&)> snap;
  std::function<void(const ScrollPosition&)> onSettled;
  // Scroll bars: none decides by platform.
  std::optional<bool> scrollbar;
  // Whether the wheel and trackpad scroll it. A page view leaves them to its
  // pages: a wheel over a page moves that page's content, never the pages.
  bool wheel = true;
};
using ViewportBuilder = std::function<ViewPtr(BuildContext&, const std::shared_ptr<ScrollPosition>&, bool scrollbar)>;
ViewPtr scrollable(ScrollableOptions options, ViewportBuilder viewport);

// One child that scrolls when it is longer than the box.
struct ScrollViewOptions {
  ScrollAxis axis = ScrollAxis::vertical;
  ScrollController* controller = nullptr;
  ScrollPhysics physics = ScrollPhysics::clamping;
  EdgeInsets padding;
  // As long as the content (up to the room offered) instead of filling it.
  bool shrinkWrap = false;
  std::optional<bool> scrollbar;
};
ViewPtr scrollView(ViewPtr child, ScrollViewOptions options = {});

// Paints a thin scroll bar thumb along the trailing edge of a viewport of
// `size` at `offset`.
void paintScrollbar(PaintContext& context, QPointF offset, QSizeF size, const ScrollPosition& position,
                    ScrollAxis axis);

// Listens to the overscroll of the scrollables below it (pull-to-refresh).
class OverscrollObserver {
 public:
  virtual ~OverscrollObserver() = default;
  virtual void overscroll(double amount) = 0;
  virtual void overscrollEnd() = 0;
};

}  // namespace selvane::ui
