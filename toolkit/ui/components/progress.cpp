/*
 * Draws the circular and linear progress indicators and adds pull-to-refresh around a scrollable.
 * The functions at the end only fill a view; the state behind it resolves colours against the
 * theme at build time and passes one plain look value to a painter, which repaints when that value
 * differs. An animation controller exists only while an indicator has no progress value, and its
 * listener rebuilds the view as it ticks. The refresh state turns overscroll reports into a pull
 * distance, runs the callback on release past the trigger, and shows the circular indicator from
 * this same code until the returned future completes.
 */
#include "toolkit/ui/components/progress.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolkit/async/settled.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/canvas.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

namespace {

constexpr double kPi = std::numbers::pi;
// One turn of the indeterminate spinner.
constexpr async::Duration kSpinPeriod{1333000};

// Holds every input the painter draws from. The defaulted equality decides whether a repaint
// happens, so a new setting that changes the drawing belongs in here, or a change to it would not
// show.
struct ProgressLook {
  bool circular = true;
  std::optional<double> value;
  double phase = 0;  // 0..1 through the indeterminate cycle
  Color color, track;
  double stroke = 4;
  bool operator==(const ProgressLook&) const = default;
};

class ProgressPainter final : public CustomPainter {
 public:
  explicit ProgressPainter(ProgressLook l) : look(l) {}
  ProgressLook look;
  void paint(Canvas& canvas, QSizeF size) const override {
    if (look.circular) {
      // A stroke is centred on its path, so the rectangle is inset by half the stroke on each
      // side: size 40 with stroke 4 gives a 36 by 36 rectangle at (2, 2), and the outer edge just
      // touches the bounds.
      const double s = look.stroke;
      const QRectF r(s / 2, s / 2, size.width() - s, size.height() - s);
      Paint arc{.color = look.color, .style = PaintStyle::stroke, .strokeWidth = s, .strokeCap = StrokeCap::round};
      if (look.track.alpha() > 0) {
        canvas.drawArc(r, 0, 2 * kPi, false, Paint{.color = look.track, .style = PaintStyle::stroke, .strokeWidth = s});
      }
      if (look.value) {
        // The sweep starts at the top of the circle. A value of 0.25 gives a quarter turn and
        // values above 1 stop at a full one; zero is skipped because a round cap could still leave
        // a dot.
        const double sweep = std::clamp(*look.value, 0.0, 1.0) * 2 * kPi;
        if (sweep > 0) canvas.drawArc(r, -kPi / 2, sweep, false, arc);
      } else {
        // The arc grows and shrinks while the whole turns.
        const double p = look.phase;
        // The head runs during the first half of the cycle and the tail during the second. At
        // phase 0.5 the head is at 0.75 and the tail at 0, the longest arc; at phase 1 both are at
        // 0.75, and the 0.05 minimum below keeps a short arc visible.
        const double head = curves::fastOutSlowIn(std::min(1.0, p * 2)) * 0.75;
        const double tail = curves::fastOutSlowIn(std::max(0.0, p * 2 - 1)) * 0.75;
        const double start = -kPi / 2 + 2 * kPi * (p * 1.5 + tail);
        canvas.drawArc(r, start, std::max(0.05, head - tail) * 2 * kPi, false, arc);
      }
      return;
    }
    const double h = size.height();
    canvas.drawRect(QRectF(0, 0, size.width(), h), Paint{.color = look.track});
    if (look.value) {
      canvas.drawRect(QRectF(0, 0, size.width() * std::clamp(*look.value, 0.0, 1.0), h), Paint{.color = look.color});
    } else {
      const double w = size.width();
      // The bar is 0.4 of the width and travels from fully outside the left edge to fully outside
      // the right. For width 200 and an eased phase of 0.5 it covers 60 to 140.
      const double x0 = w * (curves::easeInOut(look.phase) * 1.4 - 0.4);
      const double x1 = x0 + w * 0.4;
      // Both ends are cut to the track, and the outer max keeps the width from going negative once
      // the bar has left it.
      canvas.drawRect(QRectF(std::max(0.0, x0), 0, std::max(0.0, std::min(w, x1) - std::max(0.0, x0)), h),
                      Paint{.color = look.color});
    }
  }
  // The cast is unchecked, so `old` must be a ProgressPainter. Both shapes use this class, and a
  // switch between them is noticed through `circular`.
  bool shouldRepaint(const CustomPainter& old) const override {
    return !(static_cast<const ProgressPainter&>(old).look == look);
  }
};

class ProgressView final : public StatefulView {
 public:
  ProgressOptions options;
  bool circular = true;
  std::unique_ptr<StateBase> createState() const override;
};

class ProgressState final : public State<ProgressView> {
 public:
  void initState() override { sync(); }
  void didUpdateView(const ProgressView&) override { sync(); }
  // The controller's listener captures this state, so it is dropped as soon as the state is
  // disposed.
  void dispose() override { spin_.reset(); }
  ViewPtr build(BuildContext& context) override {
    const auto& o = view().options;
    const ThemeData& t = Theme::of(context);
    ProgressLook look;
    look.circular = view().circular;
    look.value = o.value;
    look.phase = spin_ ? spin_->value() : 0;
    const ProgressIndicatorTheme& themed = t.progressIndicatorTheme;
    // The first colour that is set wins: the caller's, then the indicator theme's, then the
    // theme-wide one, then the scheme's primary. The track follows a similar chain, ending in
    // transparent for a circle and a visible fill for a bar.
    look.color = o.color.value_or(themed.color.value_or(t.progressIndicatorColor.value_or(t.colorScheme.primary)));
    look.track = o.trackColor.value_or(view().circular
                                           ? themed.circularTrackColor.value_or(kTransparent)
                                           : themed.linearTrackColor.value_or(t.colorScheme.surfaceContainerHighest));
    look.stroke = o.strokeWidth;
    SemanticsData data{.role = "progressbar", .label = o.semanticLabel};
    // A value of 0.426 is announced as "43%". Without a value nothing is announced here, since
    // there is no amount to report.
    if (o.value) data.value = std::to_string(int(std::lround(std::clamp(*o.value, 0.0, 1.0) * 100))) + "%";
    auto painter = std::make_shared<ProgressPainter>(look);
    ViewPtr body = view().circular ? customPaint(painter, nullptr, QSizeF(o.size, o.size))
                                   : sizedBox(kInfinity, o.strokeWidth, customPaint(painter));
    // The boundary keeps the frequent repaints of a running spinner from spreading to the views
    // around it.
    return semantics(std::move(data), repaintBoundary(body));
  }

 private:
  // Matches the controller to the options and acts only when the two disagree, so a rebuild with
  // still no value does not restart the spin. With animations disabled the controller is created
  // but not started, which leaves a still arc.
  void sync() {
    const bool spinning = !view().options.value;
    if (spinning && !spin_) {
      spin_ = std::make_unique<AnimationController>(context(), kSpinPeriod);
      spin_->addListener([this] { setState(); });
      if (!context().media().disableAnimations) spin_->repeat();
    } else if (!spinning && spin_) {
      spin_.reset();
    }
  }
  std::unique_ptr<AnimationController> spin_;
};

std::unique_ptr<StateBase> ProgressView::createState() const { return std::make_unique<ProgressState>(); }

class RefreshView final : public StatefulView {
 public:
  ViewPtr child;
  RefreshOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

// Moves between idle, pulling (`pull_` above 0) and refreshing. While `refreshing_` is set both
// overscroll callbacks return early, so a second refresh cannot start during the first.
class RefreshState final : public State<RefreshView>, public OverscrollObserver {
 public:
  void overscroll(double amount) override {
    if (refreshing_) return;
    // Only a negative amount counts as a pull: -60 gives 60, while +60 gives 0.
    setState([&] { pull_ = std::max(0.0, -amount); });
  }
  void overscrollEnd() override {
    if (refreshing_) return;
    // Decided before the next line clears `pull_`, which would otherwise make the test fail for a
    // positive trigger distance.
    const bool go = pull_ >= view().options.triggerDistance;
    setState([&] { pull_ = 0; });
    if (go && view().options.onRefresh) start();
  }
  bool refreshing() const { return refreshing_; }
  ViewPtr build(BuildContext& context) override {
    const auto& o = view().options;
    const double shown = refreshing_ ? 1.0 : std::min(1.0, pull_ / o.triggerDistance);
    std::vector<ViewPtr> layers{view().child};
    if (shown > 0) {
      const ThemeData& t = Theme::of(context);
      // Leaving out the value makes the indicator spin; while pulling, the arc instead fills with
      // the pull, half of it at 40 of 80 pixels. Only the spinning form carries a label.
      ViewPtr spinner = refreshing_ ? circularProgress({.color = o.color, .strokeWidth = 2.5, .size = 20,
                                                         .semanticLabel = toolkitText(context, ToolkitText::refresh)})
                                    : circularProgress({.value = shown, .color = o.color, .strokeWidth = 2.5, .size = 20});
      layers.push_back(positioned(
          {.left = 0, .top = 16 + 40 * shown - 40, .right = 0},
          center(opacity(shown, box({.width = 40, .height = 40,
                                     .decoration = BoxDecoration{.color = t.progressIndicatorTheme.refreshBackgroundColor.value_or(
                                                                     t.colorScheme.surfaceContainerHigh),
                                                                 .boxShadow = {BoxShadow{.color = 0x33000000,
                                                                                         .offset = {0, 1},
                                                                                         .blurRadius = 3}},
                                                                 .shape = BoxShape::circle},
                                     .alignment = alignments::center},
                                    spinner)))));
    }
    return stack(std::move(layers), alignments::topLeft, StackFit::expand);
  }

 private:
  void start() {
    // Set before the callback runs, so overscroll reported from inside the callback is already
    // ignored.
    refreshing_ = true;
    setState();
    async::Future<void> done;
    try {
      done = view().options.onRefresh();
    } catch (...) {
      // A callback that throws yields no future to wait for, so the flag is cleared here; left
      // set, it would block later pulls.
      refreshing_ = false;
      throw;
    }
    // The future can outlive this view, so the completion is tied to the state's lifetime before
    // it touches any member.
    auto finish = async::whileAlive(lifetime(), [this] { setState([&] { refreshing_ = false; }); });
    // A callback that returns an empty future counts as finished at once.
    if (!done.valid()) {
      finish();
      return;
    }
    // The result is not inspected, so the spinner ends however the future completes.
    done.onComplete([finish](const async::Future<void>&) { finish(); });
  }
  double pull_ = 0;
  bool refreshing_ = false;
};

std::unique_ptr<StateBase> RefreshView::createState() const { return std::make_unique<RefreshState>(); }

}  // namespace

ViewPtr circularProgress(ProgressOptions options) {
  auto v = std::make_shared<ProgressView>();
  v->options = std::move(options);
  v->circular = true;
  return v;
}

ViewPtr linearProgress(ProgressOptions options) {
  auto v = std::make_shared<ProgressView>();
  v->options = std::move(options);
  v->circular = false;
  return v;
}

ViewPtr refreshIndicator(ViewPtr child, RefreshOptions options) {
  auto v = std::make_shared<RefreshView>();
  v->child = std::move(child);
  v->options = std::move(options);
  return v;
}

}  // namespace selvane::ui
