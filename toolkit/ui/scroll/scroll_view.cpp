/*
 * Turns drags, flings, wheel steps and programmed moves into one clamped pixel offset, and shows a
 * child shifted by it. ScrollableState owns the ScrollPosition and feeds it input; a changed
 * offset is told to the position's listeners, then the controller's, and RenderScrollViewport
 * moves its child in answer. The scroll range comes the other way: layout reports the extents
 * through applyDimensions(), and until then offsets are bounded only at 0. Animations and flings
 * share a single frame callback, so a new one stops the old one first.
 */
#include "toolkit/ui/scroll/scroll_view.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/qt_convert.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::ui {

namespace {

// A free fling slows down exponentially: it travels velocity / kFlingDecay
// pixels in all and stops below kFlingStopSpeed.
constexpr double kFlingDecay = 3.0;
constexpr double kFlingStopSpeed = 20;
constexpr double kMinFlingSpeed = 50;
constexpr async::Duration kSnapDuration{300000};

double seconds(async::Duration d) { return double(d.count()) / 1e6; }

}  // namespace

bool isDesktopPlatform(TargetPlatform platform) {
  return platform == TargetPlatform::linux || platform == TargetPlatform::macOS || platform == TargetPlatform::windows;
}

// ---------------------------------------------------------------------------
// ScrollPosition

ScrollPosition::ScrollPosition(double initialPixels) : pixels_(std::max(0.0, initialPixels)) {}

// The controller holds a raw pointer to this position and must drop it here. Completing the motion
// releases whoever waits on its future.
ScrollPosition::~ScrollPosition() {
  if (controller) controller->detach(this);
  if (motionDone_) motionDone_->tryComplete();
}

void ScrollPosition::setPixels(double value) {
  if (value == pixels_) return;
  pixels_ = value;
  notify();
}

void ScrollPosition::notify() {
  // The copy lets a listener add or remove listeners during the loop; one removed meanwhile is
  // still called in this pass. One that throws is reported and the rest still run.
  auto copy = listeners_;
  for (auto& [id, l] : copy) {
    try {
      l();
    } catch (...) {
      reportUncaught("scroll listener", std::current_exception());
    }
  }
  if (controller) controller->notify();
}

int ScrollPosition::addListener(std::function<void()> listener) {
  listeners_.emplace(nextListener_, std::move(listener));
  return nextListener_++;
}

void ScrollPosition::removeListener(int id) { listeners_.erase(id); }

// Example with keepFraction: a start offset of 2 becomes 800 when the first viewport is 400, and a
// later viewport of 600 makes it 800 / 400 * 600 = 1200, still two viewports in. A motion is not
// rescaled, as its start is already fixed in pixels.
void ScrollPosition::applyDimensions(double viewport, double content) {
  const double oldViewport = viewport_;
  const bool changed = !hasDimensions_ || viewport != viewport_ || content != content_;
  if (keepFraction && !hasDimensions_) {
    // Until the first layout a paged position counts in viewports.
    pixels_ = pixels_ * viewport;
  } else if (keepFraction && oldViewport > 0 && viewport != oldViewport && !isScrolling()) {
    pixels_ = pixels_ / oldViewport * viewport;
  }
  viewport_ = viewport;
  content_ = content;
  hasDimensions_ = true;
  // Shorter content or a larger viewport can leave the offset past the new end. Listeners also
  // hear of changed extents alone, since the scroll range depends on them.
  const double clamped = clamp(pixels_);
  if (clamped != pixels_) {
    pixels_ = clamped;
    notify();
  } else if (changed) {
    notify();
  }
}

void ScrollPosition::jumpTo(double value) {
  // The motion must end first, or its next frame would overwrite the new offset.
  stop();
  setPixels(hasDimensions_ ? clamp(value) : std::max(0.0, value));
  settle();
}

void ScrollPosition::stop() {
  if (frameCallback_ && root) root->removeFrameCallback(frameCallback_);
  frameCallback_ = 0;
  // The member is cleared before the future completes, so that code run by the completion could
  // start a new motion without losing its completer.
  if (motionDone_) {
    auto done = *motionDone_;
    motionDone_.reset();
    done.tryComplete();
  }
}

// Runs `step` on the frames of `root` until it returns false, then settles. A step must take
// TimePoint::max() as the end of time and go to its final state.
async::Future<void> ScrollPosition::startMotion(std::function<bool(async::TimePoint)> step) {
  stop();
  async::Completer<void> done;
  motionDone_ = done;
  if (!root) {
    // Without frames there is no motion to see: go to the end at once.
    step(async::TimePoint::max());
    stop();
    settle();
    return done.future();
  }
  frameCallback_ = root->addFrameCallback([this, step = std::move(step)](async::TimePoint now) {
    if (step(now)) return;
    stop();
    settle();
  });
  return done.future();
}

async::Future<void> ScrollPosition::animateTo(double value, async::Duration duration, Curve curve) {
  const double from = pixels_;
  const double to = hasDimensions_ ? clamp(value) : std::max(0.0, value);
  if (duration.count() <= 0 || from == to) {
    jumpTo(to);
    async::Completer<void> done;
    done.complete();
    return done.future();
  }
  // The clock starts at the first frame, not at the call, so a late first frame skips nothing.
  // With a duration of 300000, a frame 150000 after the first has t = 0.5.
  auto start = std::make_shared<std::optional<async::TimePoint>>();
  return startMotion([this, from, to, duration, curve, start](async::TimePoint now) {
    if (!*start) *start = now;
    const double t = now == async::TimePoint::max()
                         ? 1.0
                         : std::min(1.0, double((now - **start).count()) / double(duration.count()));
    setPixels(from + (to - from) * (curve ? curve(t) : t));
    return t < 1;
  });
}

void ScrollPosition::dragStart() {
  stop();
  dragging_ = true;
}

void ScrollPosition::dragUpdate(double delta) {
  if (controller && controller->interceptDrag) delta = controller->interceptDrag(delta, *this);
  if (delta == 0) return;
  // Example: at an overscroll of -30 a delta of 10 eases the pull to -20 and ends here. A further
  // 50 undoes it and leaves 30 to scroll the content.
  if (overscroll_ < 0) {
    // Pulled past the start: the content stays while the pull grows or eases.
    overscroll_ += delta;
    if (overscroll_ < 0) {
      if (onOverscroll) onOverscroll(overscroll_);
      return;
    }
    delta = overscroll_;
    overscroll_ = 0;
    if (onOverscroll) onOverscroll(0);
  }
  const double target = pixels_ + delta;
  // From offset 5 a delta of -20 aims at -15: the content stops at 0 and -15 becomes the pull.
  // Without onOverscroll the target is just clamped.
  if (target < 0 && onOverscroll) {
    overscroll_ = target;
    setPixels(0);
    onOverscroll(overscroll_);
    return;
  }
  setPixels(clamp(target));
}

// The order matters: a pull is released first, then the controller's owner may take the end, then
// `snap` may name a target, and only then does the speed decide between settling and a fling.
void ScrollPosition::dragEnd(double velocity) {
  dragging_ = false;
  if (overscroll_ < 0) {
    overscroll_ = 0;
    if (onOverscrollEnd) onOverscrollEnd();
  }
  if (controller && controller->interceptDragEnd && controller->interceptDragEnd(velocity, *this)) {
    settle();
    return;
  }
  if (snap) {
    if (auto target = snap(pixels_, velocity)) {
      animateTo(*target, kSnapDuration, curves::easeOutCubic);
      return;
    }
  }
  if (std::abs(velocity) < kMinFlingSpeed || maxScrollExtent() <= 0) {
    settle();
    return;
  }
  const double from = pixels_;
  auto start = std::make_shared<std::optional<async::TimePoint>>();
  // At 900 pixels per second the whole way is 300; after 1 s the speed is 900 * exp(-3), about 45,
  // and 285 pixels are done. At about 1.27 s it falls to 20 and the fling ends. Reaching an edge
  // ends it too, as the clamped value then differs from the target.
  startMotion([this, from, velocity, start](async::TimePoint now) {
    if (!*start) *start = now;
    const double t = now == async::TimePoint::max() ? 1e3 : seconds(now - **start);
    const double decay = std::exp(-kFlingDecay * t);
    const double target = from + velocity / kFlingDecay * (1 - decay);
    const double clamped = clamp(target);
    setPixels(clamped);
    return clamped == target && std::abs(velocity * decay) > kFlingStopSpeed;
  });
}

// Each step moves at once and settles, so onSettled runs per step. The clamp keeps a wheel step
// from becoming an overscroll.
void ScrollPosition::pointerScroll(double delta) {
  if (delta == 0 || maxScrollExtent() <= 0) return;
  stop();
  setPixels(clamp(pixels_ + delta));
  settle();
}

void ScrollPosition::settle() {
  if (!onSettled) return;
  try {
    onSettled();
  } catch (...) {
    reportUncaught("scroll settled callback", std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// ScrollController

ScrollController::~ScrollController() {
  // Positions can outlive the controller; without this their notify() and destructor would use a
  // dead pointer.
  for (ScrollPosition* p : positions_) p->controller = nullptr;
}

ScrollPosition& ScrollController::position() const {
  if (positions_.size() != 1) throw std::logic_error("scroll controller is not attached to exactly one scrollable");
  return *positions_.front();
}

void ScrollController::jumpTo(double value) {
  for (ScrollPosition* p : positions_) p->jumpTo(value);
}

async::Future<void> ScrollController::animateTo(double value, async::Duration duration, Curve curve) {
  if (positions_.empty()) {
    async::Completer<void> done;
    done.complete();
    return done.future();
  }
  // Each position clamps the value to its own range. The returned future follows the first one
  // only.
  auto f = positions_.front()->animateTo(value, duration, curve);
  for (std::size_t i = 1; i < positions_.size(); ++i) positions_[i]->animateTo(value, duration, curve);
  return f;
}

int ScrollController::addListener(std::function<void()> listener) {
  listeners_.emplace(nextListener_, std::move(listener));
  return nextListener_++;
}

void ScrollController::removeListener(int id) { listeners_.erase(id); }

// Attaching twice changes nothing. A position held by another controller must be detached there
// first, as didUpdateView() does, because its old entry is not removed here.
void ScrollController::attach(ScrollPosition* position) {
  if (std::find(positions_.begin(), positions_.end(), position) != positions_.end()) return;
  positions_.push_back(position);
  position->controller = this;
}

void ScrollController::detach(ScrollPosition* position) {
  std::erase(positions_, position);
  // The check keeps the link of a position that another controller has taken over.
  if (position->controller == this) position->controller = nullptr;
}

void ScrollController::notify() {
  auto copy = listeners_;
  for (auto& [id, l] : copy) {
    try {
      l();
    } catch (...) {
      reportUncaught("scroll controller listener", std::current_exception());
    }
  }
}

// ---------------------------------------------------------------------------
// Scroll bar

void paintScrollbar(PaintContext& context, QPointF offset, QSizeF size, const ScrollPosition& position,
                    ScrollAxis axis) {
  const double max = position.maxScrollExtent();
  const double content = position.contentExtent();
  if (max <= 0 || content <= 0) return;
  const bool vertical = axis == ScrollAxis::vertical;
  const double track = vertical ? size.height() : size.width();
  // The thumb's share of the track is the viewport's share of the content: on a track of 500 with
  // content of 2000 it is 125. The lower limit of 24 keeps it visible for very long content.
  const double thumb = std::max(24.0, track * track / content);
  // Only track - thumb is free to travel, so the thumb meets the end at the last offset: at 750 of
  // 1500 it starts at 375 * 0.5 = 187.5.
  const double at = (track - thumb) * std::clamp(position.pixels() / max, 0.0, 1.0);
  constexpr double kThickness = 6, kMargin = 2;
  const QRectF rect = vertical ? QRectF(offset.x() + size.width() - kThickness - kMargin, offset.y() + at, kThickness, thumb)
                               : QRectF(offset.x() + at, offset.y() + size.height() - kThickness - kMargin, thumb, kThickness);
  QPainter& p = context.painter;
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(toQColor(Color(0x73808080)));
  p.drawRoundedRect(rect, kThickness / 2, kThickness / 2);
  p.restore();
}

// ---------------------------------------------------------------------------
// Scrollable

namespace {

class ScrollableView final : public StatefulView {
 public:
  ScrollableOptions options;
  ViewportBuilder viewport;
  std::unique_ptr<StateBase> createState() const override;
};

class ScrollableState final : public State<ScrollableView> {
 public:
  void initState() override {
    const auto& o = view().options;
    position_ = std::make_shared<ScrollPosition>(o.controller ? o.controller->initialScrollOffset : o.initialOffset);
    position_->root = context().root();
    configure();
    if (o.controller) o.controller->attach(position_.get());
    listener_ = position_->addListener([this] {
      // Rebuilds only when scrollability flips, not at each offset change; build() then adds or
      // leaves out the drag handlers.
      const bool can = canScroll();
      if (can != couldScroll_) setState([&] { couldScroll_ = can; });
    });
    observer_ = context().findAncestorState<OverscrollObserver>();
  }

  void didUpdateView(const ScrollableView& old) override {
    if (old.options.controller != view().options.controller) {
      if (old.options.controller) old.options.controller->detach(position_.get());
      if (view().options.controller) view().options.controller->attach(position_.get());
    }
    configure();
  }

  // The viewport shares the position and may keep it alive after this state, so the callbacks that
  // capture `this` must go. stop() comes before `root` is cleared, as it needs `root` to remove
  // the frame callback.
  void dispose() override {
    position_->removeListener(listener_);
    position_->stop();
    if (position_->controller) position_->controller->detach(position_.get());
    position_->onSettled = nullptr;
    position_->snap = nullptr;
    position_->onOverscroll = nullptr;
    position_->onOverscrollEnd = nullptr;
    position_->root = nullptr;
  }

  ViewPtr build(BuildContext& context) override {
    const auto& o = view().options;
    const bool bar = o.scrollbar.value_or(isDesktopPlatform(context.media().platform));
    ViewPtr content = view().viewport(context, position_, bar);
    const bool vertical = o.axis == ScrollAxis::vertical;
    Gestures g;
    // The whole viewport takes drags, also between and beside its rows.
    g.behavior = HitTestBehavior::opaque;
    if (o.physics != ScrollPhysics::never && (o.physics == ScrollPhysics::always || couldScroll_)) {
      auto start = [this](const DragDetails&) { position_->dragStart(); };
      auto update = [this, vertical](const DragDetails& d) {
        // Offsets grow against the finger: a move up by 10 has a delta of -10 and adds 10. The end
        // velocity is turned the same way.
        position_->dragUpdate(-(vertical ? d.delta.y() : d.delta.x()));
      };
      auto end = [this, vertical](const DragDetails& d) {
        position_->dragEnd(-(vertical ? d.velocity.y() : d.velocity.x()));
      };
      if (vertical) {
        g.onVerticalDragStart = start;
        g.onVerticalDragUpdate = update;
        g.onVerticalDragEnd = end;
      } else {
        g.onHorizontalDragStart = start;
        g.onHorizontalDragUpdate = update;
        g.onHorizontalDragEnd = end;
      }
    }
    PointerCallbacks wheel;
    if (o.physics != ScrollPhysics::never && o.wheel) {
      wheel.onPointerSignal = [this, vertical](const PointerEvent& e) {
        // A plain mouse wheel reports only y, so a horizontal scrollable falls back to it when x
        // is 0.
        const double d = vertical ? e.scrollDelta.y() : (e.scrollDelta.x() != 0 ? e.scrollDelta.x() : e.scrollDelta.y());
        position_->pointerScroll(d);
      };
    }
    return listener(std::move(wheel), gestureDetector(std::move(g), std::move(content)));
  }

 private:
  bool canScroll() const { return position_->maxScrollExtent() > 0; }
  // The closures read the view's options when they run. Whether `snap` is set, and keepFraction,
  // are fixed here, so this must run again when the view changes.
  void configure() {
    const auto& o = view().options;
    position_->keepFraction = o.keepFraction;
    if (o.snap) {
      position_->snap = [this](double pixels, double velocity) {
        return view().options.snap ? view().options.snap(pixels, velocity, *position_) : std::nullopt;
      };
    } else {
      position_->snap = nullptr;
    }
    position_->onSettled = [this] {
      if (view().options.onSettled) view().options.onSettled(*position_);
    };
    // Set even without an observer, so a pull past the start is counted in any case and must be
    // undone before the content moves.
    position_->onOverscroll = [this](double amount) {
      if (observer_) observer_->overscroll(amount);
    };
    position_->onOverscrollEnd = [this] {
      if (observer_) observer_->overscrollEnd();
    };
  }

  std::shared_ptr<ScrollPosition> position_;
  int listener_ = 0;
  // The answer the last build used. It starts false, so a clamping scrollable takes no drags until
  // a layout reports content longer than the viewport.
  bool couldScroll_ = false;
  OverscrollObserver* observer_ = nullptr;
};

std::unique_ptr<StateBase> ScrollableView::createState() const { return std::make_unique<ScrollableState>(); }

// Lays its child out without limit along the axis and shows the part the
// position points at.
class RenderScrollViewport final : public RenderBox {
 public:
  ~RenderScrollViewport() override { setPosition(nullptr); }
  std::string debugName() const override { return "RenderScrollViewport"; }

  ScrollAxis axis = ScrollAxis::vertical;
  EdgeInsets padding;
  bool shrinkWrap = false;
  bool scrollbar = false;

  void setPosition(std::shared_ptr<ScrollPosition> p) {
    if (p == position_) return;
    if (position_) position_->removeListener(listener_);
    position_ = std::move(p);
    if (position_) listener_ = position_->addListener([this] { placeChild(); });
    // A new position may not know its extents until performLayout() reports them, so a repaint
    // would not do.
    markNeedsLayout();
  }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    const bool vertical = axis == ScrollAxis::vertical;
    BoxConstraints inner = vertical ? BoxConstraints{c.maxWidth < kInfinity ? c.maxWidth : 0, c.maxWidth, 0, kInfinity}
                                    : BoxConstraints{0, kInfinity, c.maxHeight < kInfinity ? c.maxHeight : 0, c.maxHeight};
    inner = inner.deflate(padding);
    if (vertical) inner.maxHeight = kInfinity;
    else inner.maxWidth = kInfinity;
    QSizeF childSize;
    if (RenderBox* k = child()) {
      k->layout(inner);
      childSize = k->size();
    }
    const double contentMain = (vertical ? childSize.height() + padding.vertical() : childSize.width() + padding.horizontal());
    const double contentCross = vertical ? childSize.width() + padding.horizontal() : childSize.height() + padding.vertical();
    const double maxMain = vertical ? c.maxHeight : c.maxWidth;
    // With content of 300 and room for 500, shrinkWrap gives 300, otherwise 500. Content of 800
    // gives 500 both ways and a scroll range of 300.
    const double main = shrinkWrap || maxMain >= kInfinity ? std::min(contentMain, maxMain) : maxMain;
    setSize(vertical ? QSizeF(contentCross, main) : QSizeF(main, contentCross));
    if (position_) position_->applyDimensions(vertical ? size().height() : size().width(), contentMain);
    // applyDimensions() stays silent when no extent or offset changed, so the child is placed here
    // in any case.
    placeChild();
  }

  void paintContent(PaintContext& context, QPointF offset) override {
    QPainter& p = context.painter;
    p.save();
    p.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
    paintChildren(context, offset);
    p.restore();
    if (scrollbar && position_) paintScrollbar(context, offset, size(), *position_, axis);
  }

 private:
  // Scrolling moves the child and repaints without a new layout. With a top padding of 8 and an
  // offset of 50, a vertical child sits at y = -42.
  void placeChild() {
    RenderBox* k = child();
    const double px = position_ ? position_->pixels() : 0;
    if (k) {
      k->setOffset(axis == ScrollAxis::vertical ? QPointF(padding.left, padding.top - px)
                                                : QPointF(padding.left - px, padding.top));
    }
    markNeedsPaint();
  }

  std::shared_ptr<ScrollPosition> position_;
  int listener_ = 0;
};

class ScrollViewportView final : public SingleChildRenderView {
 public:
  ScrollAxis axis = ScrollAxis::vertical;
  EdgeInsets padding;
  bool shrinkWrap = false;
  bool scrollbar = false;
  std::shared_ptr<ScrollPosition> position;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderScrollViewport>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderScrollViewport&>(render);
    if (r.axis != axis || r.padding != padding || r.shrinkWrap != shrinkWrap) {
      r.axis = axis;
      r.padding = padding;
      r.shrinkWrap = shrinkWrap;
      r.markNeedsLayout();
    }
    // The bar takes no room in the layout, so a repaint is enough.
    if (r.scrollbar != scrollbar) {
      r.scrollbar = scrollbar;
      r.markNeedsPaint();
    }
    r.setPosition(position);
  }
};

}  // namespace

ViewPtr scrollable(ScrollableOptions options, ViewportBuilder viewport) {
  auto v = std::make_shared<ScrollableView>();
  v->options = std::move(options);
  v->viewport = std::move(viewport);
  return v;
}

ViewPtr scrollView(ViewPtr child, ScrollViewOptions options) {
  ScrollableOptions s;
  s.axis = options.axis;
  s.controller = options.controller;
  s.physics = options.physics;
  s.scrollbar = options.scrollbar;
  return scrollable(s, [child = std::move(child), options](BuildContext&, const std::shared_ptr<ScrollPosition>& position,
                                                           bool bar) -> ViewPtr {
    auto v = std::make_shared<ScrollViewportView>();
    v->axis = options.axis;
    v->padding = options.padding;
    v->shrinkWrap = options.shrinkWrap;
    v->scrollbar = bar;
    v->position = position;
    // Copied, not moved, because the builder runs again when the scrollable rebuilds.
    v->child = child;
    return v;
  });
}

}  // namespace selvane::ui
