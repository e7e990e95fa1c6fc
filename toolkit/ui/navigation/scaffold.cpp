/*
 * Builds a page frame by stacking layers: a column of app bar, body and bottom bar, then the
 * action button, the drawer's barrier and the drawer itself. One animation value from 0 to 1
 * drives the drawer: every tick rebuilds the frame, a drag writes the value directly, and reaching
 * an end settles the open flag and the route's history entry. With an extended body the bottom bar
 * is measured after layout, and its height returns as state that feeds the body's inset on the
 * next build.
 */
#include "toolkit/ui/navigation/scaffold.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "toolkit/async/settled.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

namespace {

constexpr async::Duration kDrawerDuration{250000};
// Compared with the horizontal velocity at the end of a drag: beyond it in either direction the
// fling decides, whatever the drawer's position.
constexpr double kDrawerFlingSpeed = 365;

// Tells its owner the height it was laid out at, after each frame it is
// built for.
class MeasuredBar final : public StatefulView {
 public:
  ViewPtr child;
  std::function<void(double)> onHeight;
  std::unique_ptr<StateBase> createState() const override;
};

class MeasuredBarState final : public State<MeasuredBar> {
 public:
  // The size exists only after layout, so each build queues a callback for after the frame instead
  // of reading it here. The lifetime guard and the mounted check cover a view that goes away in
  // between.
  ViewPtr build(BuildContext& context) override {
    if (ViewRoot* root = context.root()) {
      root->addPostFrameCallback(async::whileAlive(lifetime(), [this] {
        if (!mounted()) return;
        const std::optional<QSizeF> size = this->context().size();
        if (size && view().onHeight) view().onHeight(size->height());
      }));
    }
    return view().child;
  }
};

std::unique_ptr<StateBase> MeasuredBar::createState() const { return std::make_unique<MeasuredBarState>(); }

}  // namespace

ScaffoldState::ScaffoldState() = default;
ScaffoldState::~ScaffoldState() = default;

ScaffoldState* ScaffoldState::maybeOf(BuildContext& context) { return context.findAncestorState<ScaffoldState>(); }

bool ScaffoldState::hasDrawer() const { return view().options.drawer != nullptr; }

// The value listener repaints every step of the slide, while the status listener acts only at the
// two ends. The key's pointer is set here and cleared in dispose, so the key object must outlive
// this state.
void ScaffoldState::initState() {
  if (view().options.key) view().options.key->state_ = this;
  drawer_ = std::make_unique<AnimationController>(context(), kDrawerDuration);
  drawer_->addListener([this] { setState(); });
  drawer_->addStatusListener([this](AnimationStatus s) {
    if (s == AnimationStatus::dismissed) settleDrawer(false);
    if (s == AnimationStatus::completed) settleDrawer(true);
  });
}

void ScaffoldState::didUpdateView(const ScaffoldView& old) {
  if (old.options.key != view().options.key) {
    // Clear the old key only while it still points here; another frame may have taken it over
    // already, and its claim must stand. The same check guards dispose.
    if (old.options.key && old.options.key->state_ == this) old.options.key->state_ = nullptr;
    if (view().options.key) view().options.key->state_ = this;
  }
}

void ScaffoldState::dispose() {
  if (view().options.key && view().options.key->state_ == this) view().options.key->state_ = nullptr;
  if (historyEntry_) {
    // The entry's callback captures this state, so it must leave the route before the state goes.
    if (Route* r = routeOf(context())) r->removeLocalHistoryEntry(historyEntry_);
    historyEntry_ = 0;
  }
  drawer_.reset();
}

// Records where the drawer came to rest. Repeated calls for the same end return early, so one
// opening adds one history entry. During a slide the open flag keeps its previous value.
void ScaffoldState::settleDrawer(bool open) {
  if (open == open_) return;
  open_ = open;
  Route* r = mounted() ? routeOf(context()) : nullptr;
  if (open && r && !historyEntry_) {
    historyEntry_ = r->addLocalHistoryEntry([this] {
      // The route is already using up this entry, so the id is zeroed first. Otherwise
      // settleDrawer(false), reached through closeDrawer, would try to remove it a second time.
      historyEntry_ = 0;
      closeDrawer();
    });
  } else if (!open && historyEntry_) {
    if (r) r->removeLocalHistoryEntry(historyEntry_);
    historyEntry_ = 0;
  }
  setState();
}

// Does nothing without a drawer or before initState has made the controller. With animations
// disabled the value jumps straight to 1 instead of sliding.
void ScaffoldState::openDrawer() {
  if (!hasDrawer() || !drawer_) return;
  if (context().media().disableAnimations) drawer_->setValue(1);
  else drawer_->forward();
}

// Unlike openDrawer, this does not ask for a drawer in the current options, so the value can still
// return to 0 after the view has dropped its panel.
void ScaffoldState::closeDrawer() {
  if (!drawer_) return;
  if (context().media().disableAnimations) drawer_->setValue(0);
  else drawer_->reverse();
}

ViewPtr ScaffoldState::build(BuildContext& context) {
  const auto& o = view().options;
  const ThemeData& t = Theme::of(context);
  const MediaData& media = context.media();
  std::vector<ViewPtr> rows;
  if (o.appBar) rows.push_back(o.appBar);
  ViewPtr body = o.body ? o.body : sizedBox(std::nullopt, std::nullopt);
  std::vector<ViewPtr> layers;
  if (o.extendBody && o.bottomBar) {
    // The bar floats over the body from the bottom edge: the body's bottom
    // inset is the larger of the system's and the bar's.
    MediaData inset = media;
    // With a system inset of 34 and a bar of 56 the body gets 56, not 90. Before the first
    // measurement the bar counts as 0, so the system inset applies alone.
    inset.padding.bottom = std::max(media.padding.bottom, floatingBarHeight_);
    rows.push_back(expanded(mediaScope(inset, body)));
    layers.push_back(column(std::move(rows), {.crossAxisAlignment = CrossAxisAlignment::stretch}));
    auto bar = std::make_shared<MeasuredBar>();
    bar->child = o.bottomBar;
    bar->onHeight = async::whileAlive(lifetime(), [this](double height) {
      // Ignoring changes under half a unit ends the loop of measuring, rebuilding and measuring
      // again: 56 to 56.3 is dropped, 56 to 72 rebuilds once and then matches.
      if (std::abs(height - floatingBarHeight_) < 0.5) return;
      setState([&] { floatingBarHeight_ = height; });
    });
    layers.push_back(positioned({.left = 0, .right = 0, .bottom = 0}, bar));
  } else {
    rows.push_back(expanded(body));
    if (o.bottomBar) rows.push_back(o.bottomBar);
    layers.push_back(column(std::move(rows), {.crossAxisAlignment = CrossAxisAlignment::stretch}));
  }
  if (o.floatingActionButton) {
    // The 80 is a fixed allowance for a bottom bar, not its measured height. With no system inset
    // the button sits 96 from the bottom with a bar and 16 without.
    layers.push_back(positioned({.right = 16 + media.padding.right, .bottom = 16 + media.padding.bottom + (o.bottomBar ? 80 : 0)},
                                o.floatingActionButton));
  }
  if (o.drawer) {
    // Leaves at least 56 of the window uncovered, up to a width of 304: a window of 400 gives 304,
    // one of 320 gives 264, and one narrower than 56 gives 0.
    drawerWidth_ = std::min(304.0, std::max(0.0, media.size.width() - 56));
    const double v = drawer_ ? drawer_->value() : 0;
    // The layers stay in place whatever the drawer does, so a drag that
    // opens it keeps its recogniser.
    Gestures barrier;
    barrier.behavior = HitTestBehavior::opaque;
    barrier.onTap = [this] { closeDrawer(); };
    // The barrier's alpha follows the drawer's value, and at 0 it goes offstage so that it takes
    // no taps from the page.
    layers.push_back(positionedFill(offstage(
        v <= 0, semantics({.label = toolkitText(context, ToolkitText::dismiss)},
                          gestureDetector(std::move(barrier),
                                          box({.color = kDefaultBarrierColor.withAlpha(
                                                   int(kDefaultBarrierColor.alpha() * v))}))))));
    auto update = [this](const DragDetails& d) {
      // Turns a finger's distance into a share of the width: at 304, moving 76 to the left lowers
      // the value by 0.25. The check prevents a division by zero in a very narrow window.
      if (drawerWidth_ > 0) drawer_->setValue(drawer_->value() + d.delta.x() / drawerWidth_);
    };
    auto end = [this](const DragDetails& d) {
      // A fast fling to the right opens even from 0.1, and one to the left closes even from 0.9. A
      // slower release goes to the nearer end, with exactly 0.5 opening.
      if (d.velocity.x() > kDrawerFlingSpeed || (d.velocity.x() >= -kDrawerFlingSpeed && drawer_->value() >= 0.5)) {
        openDrawer();
      } else {
        closeDrawer();
      }
    };
    Gestures drag;
    drag.onHorizontalDragUpdate = update;
    drag.onHorizontalDragEnd = end;
    // The panel keeps its place at the left edge and is only shifted: by its full width at value
    // 0, by nothing at 1.
    layers.push_back(positioned({.left = 0, .top = 0, .bottom = 0, .width = drawerWidth_},
                                offstage(v <= 0, translate({-(1 - curves::easeOutCubic(v)) * drawerWidth_, 0},
                                                           gestureDetector(std::move(drag), o.drawer)))));
  }
  return box({.color = o.backgroundColor.value_or(t.scaffoldBackgroundColor)},
             stack(std::move(layers), alignments::topLeft, StackFit::expand));
}

ViewPtr scaffold(ScaffoldOptions options) {
  auto v = std::make_shared<ScaffoldView>();
  v->options = std::move(options);
  return v;
}

ViewPtr drawerPanel(ViewPtr child, DrawerOptions options) {
  // The theme is read when the panel is built in the tree, so it takes the colours that apply
  // where it is placed.
  return builder([child, options](BuildContext& context) -> ViewPtr {
    const ColorScheme& c = Theme::of(context).colorScheme;
    const BorderRadius radius{0, 16, 16, 0};
    // The decoration rounds only the background; the clip with the same radius keeps the child
    // from painting over the corners.
    return semantics({.role = "drawer"},
                     box({.width = options.width,
                          .decoration = BoxDecoration{.color = options.backgroundColor.value_or(c.surfaceContainerLow),
                                                      .borderRadius = radius}},
                         clipRRect(radius, child)));
  });
}

}  // namespace selvane::ui
