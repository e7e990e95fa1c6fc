/*
 * Shows a small text bubble beside a view after the mouse has rested on it or a finger has pressed
 * it long enough. The state runs one timer for every delay: hover wait, long press and the touch
 * bubble's time on screen. When the bubble is due, the child's rectangle is converted to root
 * coordinates and handed to a render box in the root's top layer, which picks the spot. That layer
 * lives outside the view's own subtree, so the state must remove it itself.
 */
#include "toolkit/ui/navigation/tooltip.h"

#include <QLineF>
#include <algorithm>

#include "toolkit/async/settled.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

namespace {

constexpr double kScreenMargin = 8;

// Fills the top layer and puts its child next to an anchor rectangle (root
// coordinates): centred below it, or above when it does not fit below,
// kept inside the window.
class RenderAnchored final : public RenderBox {
 public:
  QRectF anchor;
  double gap = 8;
  std::string debugName() const override { return "RenderAnchored"; }

 protected:
  // Takes the whole layer as its own size, because the anchor is in root coordinates. The child
  // may be as wide as the window less a margin on each side.
  void performLayout() override {
    setSize(constraints().biggest());
    RenderBox* c = child();
    if (!c) return;
    c->layout(BoxConstraints::loose(QSizeF(std::max(0.0, size().width() - 2 * kScreenMargin), size().height())));
    const QSizeF s = c->size();
    double x = anchor.center().x() - s.width() / 2;
    // In a window of 400, a bubble 100 wide centred on 20 would start at -30 and is moved to 8.
    // The inner max keeps the upper bound from falling below the lower one in a very narrow
    // window, which std::clamp does not allow.
    x = std::clamp(x, kScreenMargin, std::max(kScreenMargin, size().width() - kScreenMargin - s.width()));
    double y = anchor.bottom() + gap;
    // In a window 600 high, with an anchor from 550 to 570 and a gap of 8, a bubble of 30 would
    // end at 608, past 592, so it goes above, at 512. The max below stops it from leaving through
    // the top.
    if (y + s.height() > size().height() - kScreenMargin) y = anchor.top() - gap - s.height();
    c->setOffset({x, std::max(0.0, y)});
  }
};

class AnchoredView final : public SingleChildRenderView {
 public:
  QRectF anchor;
  double gap = 8;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderAnchored>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderAnchored&>(render);
    // Layout is requested only when the position inputs differ; a changed bubble text alone does
    // not pass this point.
    if (r.anchor == anchor && r.gap == gap) return;
    r.anchor = anchor;
    r.gap = gap;
    r.markNeedsLayout();
  }
};

class TooltipView final : public StatefulView {
 public:
  std::string message;
  ViewPtr child;
  TooltipOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

class TooltipState final : public State<TooltipView> {
 public:
  void dispose() override {
    stopTimer();
    hide();
  }
  void didUpdateView(const TooltipView& old) override {
    // An open bubble is rebuilt with the new message; a closed one picks it up when it is next
    // shown.
    if (old.message != view().message && entry_) show();
  }

  ViewPtr build(BuildContext&) override {
    const TooltipView& v = view();
    PointerCallbacks touch;
    touch.behavior = HitTestBehavior::translucent;
    touch.onPointerDown = [this](const PointerEvent& e) {
      if (e.kind != PointerKind::touch) return;
      pressAt_ = e.position;
      // Long press, then automatic hiding. The second delay is started from inside the first one's
      // callback and uses the same timer.
      later(kLongPressTimeout, [this] {
        show();
        later(view().options.showDuration, [this] { hide(); });
      });
    };
    touch.onPointerMove = [this](const PointerEvent& e) {
      // Moving too far before the bubble appears means a scroll or drag, not a press. Once it is
      // up, moving or lifting the finger leaves the timer alone, since that timer now hides the
      // bubble.
      if (e.kind == PointerKind::touch && !entry_ && QLineF(e.position, pressAt_).length() > kTouchSlop) stopTimer();
    };
    auto release = [this](const PointerEvent& e) {
      if (e.kind == PointerKind::touch && !entry_) stopTimer();
    };
    touch.onPointerUp = release;
    touch.onPointerCancel = release;
    MouseRegionCallbacks mouse;
    mouse.opaque = false;
    mouse.onEnter = [this](const PointerEvent&) { later(view().options.waitDuration, [this] { show(); }); };
    mouse.onExit = [this](const PointerEvent&) {
      // Stop the wait first, so a pointer that only passes over the view does not bring up a
      // bubble after it has left.
      stopTimer();
      hide();
    };
    return semantics({.hint = v.message}, mouseRegion(mouse, listener(touch, v.child)));
  }

 private:
  // Starting a delay replaces the pending one, so at most one is outstanding.
  void later(async::Duration d, std::function<void()> f) {
    stopTimer();
    timer_ = async::Scheduler::current().startTimer(d, async::whileAlive(lifetime(), [this, f = std::move(f)] {
                                                      // Zeroed before the callback runs, because the
                                                      // callback may start another delay; clearing it
                                                      // afterwards would lose the new timer's id.
                                                      timer_ = 0;
                                                      f();
                                                    }));
  }
  void stopTimer() {
    if (timer_) async::Scheduler::current().cancelTimer(timer_);
    timer_ = 0;
  }

  void show() {
    if (!mounted()) return;
    ViewRoot* root = context().root();
    auto* element = dynamic_cast<Element*>(&context());
    RenderBox* box = element ? element->renderObject() : nullptr;
    // Without a root or a laid-out box there is no rectangle to attach to, so nothing is shown.
    if (!root || !box || !box->hasSize()) return;
    const TooltipOptions& o = view().options;
    auto anchored = std::make_shared<AnchoredView>();
    // The rectangle is taken at the time of the call; the bubble does not follow the view if it
    // moves later.
    anchored->anchor = box->transformToRoot().mapRect(QRectF(QPointF(), box->size()));
    anchored->gap = o.verticalOffset;
    anchored->child = box_({.padding = EdgeInsets::symmetric(8, 4),
                            .decoration = BoxDecoration{.color = o.background,
                                                        .borderRadius = BorderRadius::circular(4)}},
                           text(view().message, TextStyle{.color = o.textColor, .fontSize = o.fontSize}));
    // The bubble takes no pointer events, so it cannot block what lies beneath it or end the hover
    // that opened it.
    ViewPtr bubble = ignorePointer(anchored);
    // A non-zero id means a bubble is up, so its layer is updated in place instead of adding a
    // second one.
    if (entry_) {
      root->updateTopLayer(entry_, bubble);
    } else {
      entry_ = root->addTopLayer(bubble);
      root_ = root;
    }
  }
  static ViewPtr box_(BoxOptions o, ViewPtr child) { return box(std::move(o), std::move(child)); }

  // Zeroing the id makes repeated calls harmless, as when the mouse leaves after the timer or
  // dispose follows an exit.
  void hide() {
    if (entry_ && root_) root_->removeTopLayer(entry_);
    entry_ = 0;
  }

  async::TimerId timer_ = 0;
  int entry_ = 0;
  ViewRoot* root_ = nullptr;
  QPointF pressAt_;
};

std::unique_ptr<StateBase> TooltipView::createState() const { return std::make_unique<TooltipState>(); }

}  // namespace

ViewPtr tooltip(std::string message, ViewPtr child, TooltipOptions options) {
  auto v = std::make_shared<TooltipView>();
  v->message = std::move(message);
  v->child = std::move(child);
  v->options = options;
  return v;
}

}  // namespace selvane::ui
