/*
 * Moves views toward new targets over time: number lists, a child's size, the swap of one child
 * for another, and an endless progress arc. The first, third and fourth run on an
 * AnimationController whose listener calls setState, so each tick rebuilds with the current value.
 * The size animation lives in the render box instead, where a frame callback computes a size and
 * requests layout. Each of them reads the media flag disableAnimations and then jumps to the end
 * state or holds still. The factory functions at the end fill in the views, and opacity, scale,
 * alignment and colour all reduce to the number-list animation.
 */
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolkit/async/settled.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {

namespace {

// ---------------------------------------------------------------------------
// Values

class AnimatedValuesView final : public StatefulView {
 public:
  std::vector<double> targets;
  AnimationSpec spec;
  ValuesBuilder build;
  std::unique_ptr<StateBase> createState() const override;
};

// Keeps the invariant that current_ is what build receives, while from_ is where the present run
// began and view().targets is where it ends.
class AnimatedValuesState final : public State<AnimatedValuesView> {
 public:
  void initState() override {
    // Start and end coincide and the controller is not started, so the first build shows the
    // targets without animating.
    current_ = from_ = view().targets;
    controller_ = std::make_unique<AnimationController>(context(), view().spec.duration);
    controller_->addListener([this] { setState([this] { step(); }); });
  }
  void dispose() override { controller_.reset(); }
  void didUpdateView(const AnimatedValuesView& old) override {
    // Set before the early return, so a new duration is taken over even when the targets are
    // unchanged.
    controller_->setDuration(view().spec.duration);
    if (old.targets == view().targets) return;
    // A run interrupted midway continues from the value on screen. With 0 to 1 stopped at 0.4 and
    // a new target of 0, the next run goes from 0.4 to 0 and passes 0.2 at t = 0.5.
    from_ = current_;
    // Lists of different length can't be paired by index. Starting from the targets makes step()
    // yield them at any t, and keeps from_[i] in range there.
    if (from_.size() != view().targets.size()) from_ = view().targets;
    if (context().media().disableAnimations) {
      controller_->stop();
      current_ = view().targets;
      return;
    }
    controller_->forward(0.0);
  }
  ViewPtr build(BuildContext& context) override {
    (void)context.media();  // rebuilt (and jumps) when the flag changes
    // Catches the flag being switched on in mid-run, when the targets have not changed and
    // didUpdateView has nothing to do.
    if (context.media().disableAnimations && controller_->isAnimating()) {
      controller_->stop();
      current_ = view().targets;
    }
    return view().build(current_);
  }

 private:
  void step() {
    const auto& to = view().targets;
    // An unset curve means linear. A curve may return values outside 0..1, and these carry
    // current_ past the targets.
    const double t = view().spec.curve ? view().spec.curve(controller_->value()) : controller_->value();
    current_.resize(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) current_[i] = from_[i] + (to[i] - from_[i]) * t;
  }
  std::unique_ptr<AnimationController> controller_;
  std::vector<double> from_, current_;
};

std::unique_ptr<StateBase> AnimatedValuesView::createState() const { return std::make_unique<AnimatedValuesState>(); }

// ---------------------------------------------------------------------------
// Size

class RenderAnimatedSize final : public RenderBox {
 public:
  // Read on each tick, so a changed duration or curve also affects a run already under way.
  AnimationSpec spec;
  bool instant = false;
  // The frame callback captures this, so it must be removed before the box goes away.
  ~RenderAnimatedSize() override { stopTicking(); }
  std::string debugName() const override { return "RenderAnimatedSize"; }
  bool clipsChildren() const override { return true; }

 protected:
  // Lays the child out at its final size at once, while the box itself reports the interpolated
  // shown_. Parents therefore see a gradual change, and the child is laid out for its end state
  // throughout.
  void performLayout() override {
    RenderBox* c = child();
    if (!c) {
      setSize(constraints().smallest());
      return;
    }
    c->layout(constraints());
    c->setOffset({});
    const QSizeF target = c->size();
    // The first layout has no earlier size to start from, so it snaps to the child's size, as does
    // every layout while instant is set.
    if (!started_ || instant) {
      from_ = to_ = shown_ = target;
      started_ = true;
      stopTicking();
    } else if (target != to_) {
      // Starts from the size now shown, so a child that changes again in mid-run causes no jump.
      // Comparing with to_ rather than shown_ keeps the layouts requested by tick() from
      // restarting the run.
      from_ = shown_;
      to_ = target;
      // Must come before start_ is set, because this call fills in root_. Without a root it sets
      // shown_ to the target, and the size below is final.
      startTicking();
      // Layout runs inside a frame: that frame is the run's time zero.
      start_ = root_ ? std::optional(root_->frameTime()) : std::nullopt;
    }
    setSize(shown_);
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    RenderBox* c = child();
    if (!c) return;
    // The child overflows while the box is still growing toward it. The 0.01 tolerance avoids
    // clipping for mere rounding differences.
    const bool clip = c->size().width() > size().width() + 0.01 || c->size().height() > size().height() + 0.01;
    if (!clip) {
      paintChildren(context, offset);
      return;
    }
    context.painter.save();
    context.painter.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
    paintChildren(context, offset);
    context.painter.restore();
  }

 private:
  void startTicking() {
    // A run already ticking keeps its callback; the caller only resets from_, to_ and start_.
    if (callback_) return;
    root_ = element ? element->root() : nullptr;
    if (!root_) {
      shown_ = to_;
      return;
    }
    callback_ = root_->addFrameCallback([this](async::TimePoint now) { tick(now); });
  }
  void stopTicking() {
    if (callback_ && root_) root_->removeFrameCallback(callback_);
    // Zero means no callback is registered, which makes repeated calls harmless.
    callback_ = 0;
  }
  void tick(async::TimePoint now) {
    if (!start_) start_ = now;
    const double span = double(spec.duration.count());
    // A zero duration finishes on the first tick and avoids dividing by zero. Going from 100 to
    // 300 wide in 200 ms, the tick at 50 ms has t = 0.25 and, without a curve, shows 150.
    const double t = span <= 0 ? 1 : std::min(1.0, double((now - *start_).count()) / span);
    const double k = spec.curve ? spec.curve(t) : t;
    shown_ = QSizeF(from_.width() + (to_.width() - from_.width()) * k,
                    from_.height() + (to_.height() - from_.height()) * k);
    if (t >= 1) stopTicking();
    // The size is a result of layout, so a repaint alone would not show it. The last tick needs
    // this too, to publish the final size.
    markNeedsLayout();
  }
  bool started_ = false;
  QSizeF from_, to_, shown_;
  std::optional<async::TimePoint> start_;
  ViewRoot* root_ = nullptr;
  int callback_ = 0;
};

class AnimatedSizeView final : public SingleChildRenderView {
 public:
  AnimationSpec spec;
  bool instant = false;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderAnimatedSize>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderAnimatedSize&>(render);
    r.spec = spec;
    // Only a change of instant needs a layout, which then snaps a running animation to its end. A
    // new spec is picked up by the next tick.
    if (r.instant != instant) {
      r.instant = instant;
      r.markNeedsLayout();
    }
  }
};

// ---------------------------------------------------------------------------
// Switcher

class SwitcherView final : public StatefulView {
 public:
  ViewPtr child;
  AnimationSpec spec;
  std::unique_ptr<StateBase> createState() const override;
};

// Entries are ordered oldest to newest, and at most the last one is not leaving. Several can be
// fading out at once when the child changes quickly.
class SwitcherState final : public State<SwitcherView> {
 public:
  void initState() override {
    // The initial child appears at full opacity, with no fade.
    if (view().child) add(view().child, true);
  }
  void dispose() override { entries_.clear(); }
  void didUpdateView(const SwitcherView&) override {
    const ViewPtr& next = view().child;
    Entry* current = entries_.empty() || entries_.back().leaving ? nullptr : &entries_.back();
    // A compatible view replaces the old one within its entry, so the same element is updated and
    // nothing fades.
    if (current && next && Element::canUpdate(*current->view, *next)) {
      current->view = next;
      return;
    }
    const bool instant = context().media().disableAnimations;
    // Without animations the old entries go at once; no fade-out would be left to remove them.
    if (instant) entries_.clear();
    for (auto& e : entries_) {
      if (!e.leaving) {
        e.leaving = true;
        // Runs back from the value reached so far, so a child replaced halfway through its fade-in
        // fades out from there.
        e.controller->reverse();
      }
    }
    if (next) add(next, instant);
  }
  ViewPtr build(BuildContext&) override {
    std::vector<ViewPtr> kids;
    for (const auto& e : entries_) {
      const double t = view().spec.curve ? view().spec.curve(e.controller->value()) : e.controller->value();
      // Keying by id ties each child's element to its entry, so removing an older entry doesn't
      // shift state onto its neighbours.
      kids.push_back(keyed(e.id, opacity(t, e.view)));
    }
    return stack(std::move(kids), alignments::center);
  }

 private:
  struct Entry {
    int id;
    ViewPtr view;
    std::unique_ptr<AnimationController> controller;
    bool leaving = false;
  };
  // The duration is fixed here for the life of the entry, while build() reads the curve from the
  // current view.
  void add(ViewPtr v, bool instant) {
    Entry e{nextId_++, std::move(v), std::make_unique<AnimationController>(context(), view().spec.duration)};
    // The callback captures the id and not a reference, because entries move when the vector grows
    // or erases.
    const int id = e.id;
    e.controller->addListener([this] { setState(); });
    e.controller->addStatusListener([this, id](AnimationStatus s) {
      if (s != AnimationStatus::dismissed) return;
      // Removing the entry destroys this controller: do it after the tick.
      if (ViewRoot* root = mounted() ? context().root() : nullptr) {
        root->addPostFrameCallback(async::whileAlive(lifetime(), [this, id] {
          setState([&] { std::erase_if(entries_, [id](const Entry& x) { return x.id == id && x.leaving; }); });
        }));
      }
    });
    if (instant) {
      e.controller->setValue(1);
    } else {
      e.controller->forward(0.0);
    }
    entries_.push_back(std::move(e));
  }
  std::vector<Entry> entries_;
  int nextId_ = 1;
};

std::unique_ptr<StateBase> SwitcherView::createState() const { return std::make_unique<SwitcherState>(); }

// ---------------------------------------------------------------------------
// Spinner

class SpinnerPainter final : public CustomPainter {
 public:
  SpinnerPainter(SpinnerOptions o, double t) : options(o), phase(t) {}
  SpinnerOptions options;
  double phase;  // 0..1 of one period
  void paint(Canvas& canvas, QSizeF size) const override {
    const double w = options.strokeWidth;
    // A stroke straddles its path, so the rectangle shrinks by half the width on each side. With
    // size 40 and stroke 4 it spans 2 to 38, and the outer edge just meets the bounds.
    const QRectF rect = QRectF(QPointF(), size).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    // The arc grows and shrinks twice a turn while the whole turns once.
    const double breathe = 0.5 - 0.5 * std::cos(phase * 4 * std::numbers::pi);
    // The sweep ranges from 0.15 to 0.75 of a turn: shortest at phase 0 and 0.5, longest at 0.25
    // and 0.75. Both breathe and start match at phase 0 and 1, so the loop has no seam.
    const double sweep = (0.15 + 0.6 * breathe) * 2 * std::numbers::pi;
    const double start = phase * 2 * std::numbers::pi - std::numbers::pi / 2;
    Paint p{options.color, PaintStyle::stroke, w};
    p.strokeCap = StrokeCap::round;
    canvas.drawArc(rect, start, sweep, false, p);
  }
  bool shouldRepaint(const CustomPainter& old) const override {
    const auto& o = static_cast<const SpinnerPainter&>(old);
    return o.phase != phase || o.options.color != options.color || o.options.strokeWidth != options.strokeWidth;
  }
};

class SpinnerView final : public StatefulView {
 public:
  SpinnerOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

class SpinnerState final : public State<SpinnerView> {
 public:
  void initState() override {
    controller_ = std::make_unique<AnimationController>(context(), view().options.period);
    controller_->addListener([this] { setState(); });
  }
  void dispose() override { controller_.reset(); }
  ViewPtr build(BuildContext& context) override {
    const bool still = context.media().disableAnimations;
    // Starting and stopping happens in build, so the first build sets the spinner going and a
    // change of the flag takes effect on the rebuild it causes.
    if (still && controller_->isAnimating()) controller_->stop();
    if (!still && !controller_->isAnimating()) controller_->repeat();
    const SpinnerOptions& o = view().options;
    // The still picture uses phase 0.125, where breathe is 0.5 and the arc covers 0.45 of a turn,
    // a medium length.
    const double phase = still ? 0.125 : controller_->value();
    return semantics({.role = "progressbar"},
                     repaintBoundary(customPaint(std::make_shared<SpinnerPainter>(o, phase), nullptr,
                                                 QSizeF(o.size, o.size))));
  }

 private:
  std::unique_ptr<AnimationController> controller_;
};

std::unique_ptr<StateBase> SpinnerView::createState() const { return std::make_unique<SpinnerState>(); }

}  // namespace

ViewPtr animatedValues(std::vector<double> targets, AnimationSpec spec, ValuesBuilder build) {
  auto v = std::make_shared<AnimatedValuesView>();
  v->targets = std::move(targets);
  v->spec = std::move(spec);
  v->build = std::move(build);
  return v;
}

ViewPtr animatedOpacity(double value, ViewPtr child, AnimationSpec spec) {
  // The clamp keeps a curve that overshoots from passing an opacity outside 0..1. Scale and
  // alignment below take such values as they are.
  return animatedValues({value}, std::move(spec),
                        [child](std::span<const double> v) { return opacity(std::clamp(v[0], 0.0, 1.0), child); });
}

ViewPtr animatedScale(double factor, ViewPtr child, AnimationSpec spec, Alignment origin) {
  return animatedValues({factor}, std::move(spec),
                        [child, origin](std::span<const double> v) { return scale(v[0], child, origin); });
}

ViewPtr animatedAlign(Alignment alignment, ViewPtr child, AnimationSpec spec) {
  return animatedValues({alignment.x, alignment.y}, std::move(spec),
                        [child](std::span<const double> v) { return align(Alignment{v[0], v[1]}, child); });
}

ViewPtr animatedColor(Color color, std::function<ViewPtr(Color)> build, AnimationSpec spec) {
  return animatedValues({double(color.alpha()), double(color.red()), double(color.green()), double(color.blue())},
                        std::move(spec), [build = std::move(build)](std::span<const double> v) {
                          // Channels are interpolated separately as doubles, then rounded and
                          // clamped: 127.5 becomes 128, and an overshoot to 300 becomes 255 rather
                          // than spilling into the neighbouring channel's bits.
                          auto c = [&](int i) { return std::uint32_t(std::clamp(std::lround(v[i]), 0L, 255L)); };
                          return build(Color((c(0) << 24) | (c(1) << 16) | (c(2) << 8) | c(3)));
                        });
}

ViewPtr animatedSize(ViewPtr child, AnimationSpec spec) {
  // The builder supplies a context from which to read the media flag, which the render box then
  // receives as instant.
  return builder([child, spec](BuildContext& context) -> ViewPtr {
    auto v = std::make_shared<AnimatedSizeView>();
    v->spec = spec;
    v->instant = context.media().disableAnimations;
    v->child = child;
    return v;
  });
}

ViewPtr animatedSwitcher(ViewPtr child, AnimationSpec spec) {
  auto v = std::make_shared<SwitcherView>();
  v->child = std::move(child);
  v->spec = std::move(spec);
  return v;
}

ViewPtr spinner(SpinnerOptions options) {
  auto v = std::make_shared<SpinnerView>();
  v->options = options;
  return v;
}

}  // namespace selvane::ui
