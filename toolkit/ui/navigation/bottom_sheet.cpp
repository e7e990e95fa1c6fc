/*
 * Builds two kinds of bottom sheet: a modal route whose panel slides up from the bottom edge, and
 * a sheet whose height is dragged between two fractions of its room. In the modal one, drags write
 * straight to the route's animation controller, whose value buildTransitions turns into a downward
 * shift. The draggable one shares each drag between its own height and the scrolling content. Both
 * end in closeSheet, which pops the route only while it is current.
 */
#include "toolkit/ui/navigation/bottom_sheet.h"

#include <algorithm>
#include <cmath>

#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

namespace {

constexpr async::Duration kSheetEnter{250000};
constexpr async::Duration kSheetExit{200000};
// A downward fling faster than this closes a sheet (logical px/s).
constexpr double kCloseFlingSpeed = 700;
// Dragged this far below its minimum, a draggable sheet closes.
constexpr double kCloseOverdrag = 48;
constexpr double kMaxSheetWidth = 640;

// Tells its owner the size it was laid out at.
class RenderSizeObserver final : public RenderBox {
 public:
  std::function<void(QSizeF)> onSize;
  std::string debugName() const override { return "RenderSizeObserver"; }

 protected:
  // The callback runs in the middle of layout, after the size is settled. The sheet's callback
  // therefore only stores the height and asks for no rebuild.
  void performLayout() override {
    RenderBox::performLayout();
    if (onSize) onSize(size());
  }
};

class SizeObserverView final : public SingleChildRenderView {
 public:
  std::function<void(QSizeF)> onSize;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderSizeObserver>(); }
  void updateRender(RenderBox& render) const override { static_cast<RenderSizeObserver&>(render).onSize = onSize; }
};

ViewPtr sizeObserver(std::function<void(QSizeF)> onSize, ViewPtr child) {
  auto v = std::make_shared<SizeObserverView>();
  v->onSize = std::move(onSize);
  v->child = std::move(child);
  return v;
}

// Pops `route` when it is still the current route of its navigator.
void closeSheet(Route& route) {
  if (route.isCurrent()) route.navigator()->pop();
}

class SheetFrame final : public StatefulView {
 public:
  // Weak, so that the view does not keep its route alive; build and the drag handlers lock it on
  // each use.
  std::weak_ptr<BottomSheetRoute> route;
  RouteBuilder builder;
  std::unique_ptr<StateBase> createState() const override;
};

class SheetFrameState final : public State<SheetFrame> {
 public:
  ViewPtr build(BuildContext& context) override {
    auto route = view().route.lock();
    if (!route) return nullptr;
    const BottomSheetOptions& o = route->options();
    const MediaData& media = context.media();
    // On a screen 800 high, the default fraction of 9/16 caps the panel at 450.
    const double maxHeight = o.isScrollControlled ? media.size.height() : media.size.height() * o.maxHeightFraction;
    const double width = std::min(media.size.width(), kMaxSheetWidth);
    const ThemeData& t = Theme::of(context);
    const Color bg = o.backgroundColor.value_or(t.bottomSheetTheme.backgroundColor.value_or(t.colorScheme.surfaceContainerLow));
    ViewPtr content = view().builder(context);
    if (o.showDragHandle) {
      content = column({dragHandle(), flexible(content)}, {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                          .mainAxisSize = MainAxisSize::min});
    }
    const BorderRadius radius{o.cornerRadius, o.cornerRadius, 0, 0};
    // The clip repeats the panel's radius, so that content cannot paint over the rounded corners.
    ViewPtr panel = decoratedBox(BoxDecoration{.color = bg, .borderRadius = radius}, clipRRect(radius, content));
    panel = sizeObserver([this](QSizeF s) { height_ = s.height(); }, panel);
    if (o.enableDrag) {
      Gestures g;
      g.behavior = HitTestBehavior::opaque;
      g.onVerticalDragStart = [this](const DragDetails&) {
        if (auto r = view().route.lock()) r->dragged = true;
      };
      g.onVerticalDragUpdate = [this](const DragDetails& d) {
        auto r = view().route.lock();
        AnimationController* c = r ? r->animationController() : nullptr;
        // Without a measured height the drag cannot be converted, and a route that is no longer
        // current must not be moved by a late gesture.
        if (!c || height_ <= 0 || !r->isCurrent()) return;
        // Dragging down by 40 on a panel 400 high takes the value from 1 to 0.9. The transition
        // then shifts the panel by a tenth of its height, which is the same 40 pixels.
        c->setValue(c->value() - d.delta.y() / height_);
      };
      g.onVerticalDragEnd = [this](const DragDetails& d) {
        auto r = view().route.lock();
        AnimationController* c = r ? r->animationController() : nullptr;
        if (!c || !r->isCurrent()) return;
        // A fast downward fling closes the sheet from any position; a slower release closes it
        // only when less than half is showing. Otherwise it runs back up from where it was let go.
        if (d.velocity.y() > kCloseFlingSpeed || c->value() < 0.5) {
          closeSheet(*r);
        } else {
          c->forward();
        }
      };
      panel = gestureDetector(std::move(g), panel);
    }
    return constrainedBox(BoxConstraints{width, width, 0, maxHeight}, panel);
  }

 private:
  double height_ = 0;
};

std::unique_ptr<StateBase> SheetFrame::createState() const { return std::make_unique<SheetFrameState>(); }

}  // namespace

BottomSheetRoute::BottomSheetRoute(RouteBuilder builder, BottomSheetOptions options, RouteSettings settings)
    : Route(std::move(settings)), builder_(std::move(builder)), options_(std::move(options)) {}

async::Duration BottomSheetRoute::transitionDuration() const { return kSheetEnter; }
async::Duration BottomSheetRoute::reverseTransitionDuration() const { return kSheetExit; }

ViewPtr BottomSheetRoute::buildPage(BuildContext&) {
  auto v = std::make_shared<SheetFrame>();
  // shared_from_this() requires the route to be held by a shared_ptr already, as
  // bottomSheetRoute() arranges.
  v->route = std::static_pointer_cast<BottomSheetRoute>(shared_from_this());
  v->builder = builder_;
  return v;
}

ViewPtr BottomSheetRoute::buildTransitions(BuildContext&, double animation, ViewPtr child) {
  // A sheet that has been dragged follows the finger one to one.
  const double shown = dragged ? animation : curves::decelerate(animation);
  // The shift is a share of the panel's own height: 1 hides it just below the edge, 0 puts it in
  // place. Undragged at animation 0.5, decelerate gives 0.75 and a quarter of the height is still
  // hidden.
  return align(alignments::bottomCenter, fractionalTranslation({0, 1 - shown}, std::move(child)));
}

std::shared_ptr<BottomSheetRoute> bottomSheetRoute(RouteBuilder builder, BottomSheetOptions options) {
  return std::make_shared<BottomSheetRoute>(std::move(builder), std::move(options));
}

ViewPtr dragHandle() {
  return builder([](BuildContext& context) -> ViewPtr {
    const ThemeData& t = Theme::of(context);
    const Color handle = t.bottomSheetTheme.dragHandleColor.value_or(t.colorScheme.onSurfaceVariant.withOpacity(0.4));
    return semantics({.label = toolkitText(context, ToolkitText::dragHandle)},
                     center(padding(EdgeInsets::symmetric(0, 11),
                                    box({.width = 32, .height = 4,
                                         .decoration = BoxDecoration{.color = handle,
                                                                     .borderRadius = BorderRadius::circular(2)}}))));
  });
}

// ---------------------------------------------------------------------------
// Draggable sheet

namespace {

class DraggableSheetView final : public StatefulView {
 public:
  DraggableSheetOptions options;
  DraggableSheetBuilder builder;
  std::unique_ptr<StateBase> createState() const override;
};

class DraggableSheetState final : public State<DraggableSheetView> {
 public:
  void initState() override {
    const auto& o = view().options;
    // std::clamp requires minFraction to be no greater than maxFraction.
    fraction_ = std::clamp(o.initialFraction, o.minFraction, o.maxFraction);
    // The scroll controller offers content drags to the sheet first. Shrinking is allowed only
    // when the content is scrolled to its top; otherwise a downward drag scrolls the content.
    controller_.interceptDrag = [this](double delta, const ScrollPosition& position) {
      return take(delta, position.pixels() <= 0);
    };
    controller_.interceptDragEnd = [this](double velocity, const ScrollPosition&) { return end(velocity); };
  }

  ViewPtr build(BuildContext&) override {
    return layoutBuilder([this](BuildContext& context, const BoxConstraints& c) -> ViewPtr {
      // Kept for take(), which converts pixels to fractions with it. Unbounded room falls back to
      // the screen height.
      avail_ = c.hasBoundedHeight() ? c.maxHeight : context.media().size.height();
      const double width = c.hasBoundedWidth() ? c.maxWidth : context.media().size.width();
      Gestures g;
      g.behavior = HitTestBehavior::opaque;
      g.onVerticalDragStart = [this](const DragDetails&) { start(); };
      // Screen y grows downwards while take() counts upward movement as positive, hence the sign.
      // A drag caught here has no content to scroll, so the content counts as being at its top and
      // the rest is dropped.
      g.onVerticalDragUpdate = [this](const DragDetails& d) { take(-d.delta.y(), true); };
      g.onVerticalDragEnd = [this](const DragDetails& d) { end(-d.velocity.y()); };
      return sizedBox(width, fraction_ * avail_, gestureDetector(std::move(g), view().builder(context, controller_)));
    });
  }

  double fraction() const { return fraction_; }

 private:
  void start() {
    moved_ = false;
    overdrag_ = 0;
  }
  // Takes what the sheet uses of a drag (growing offsets: the finger moves
  // up); returns the rest for the content.
  double take(double delta, bool contentAtTop) {
    const auto& o = view().options;
    if (avail_ <= 0 || delta == 0) return delta;
    const double before = fraction_;
    double rest = delta;
    if (delta > 0 && fraction_ < o.maxFraction) {
      // Growing comes before scrolling. With 800 of room, a fraction of 0.5 and a maximum of 0.9,
      // a drag of 400 grows the sheet by 320 and leaves 80 for the content.
      const double grow = std::min(delta, (o.maxFraction - fraction_) * avail_);
      fraction_ += grow / avail_;
      rest -= grow;
      // Moving up again takes back the pull towards closing.
      overdrag_ = 0;
    } else if (delta < 0 && contentAtTop) {
      // With 800 of room, a fraction of 0.3 and a minimum of 0.25, a drag of -100 shrinks the
      // sheet by 40. The remaining 60 goes into overdrag_, enough to close it on release.
      const double shrink = std::min(-delta, (fraction_ - o.minFraction) * avail_);
      fraction_ -= shrink / avail_;
      rest += shrink;
      // The tolerance absorbs rounding from the divisions by avail_. Nothing is passed on to the
      // content once the sheet is at its minimum.
      if (rest < 0 && fraction_ <= o.minFraction + 1e-9) {
        overdrag_ -= rest;
        rest = 0;
      }
    }
    if (fraction_ != before) {
      moved_ = true;
      setState();
    }
    return rest;
  }
  // Ends a drag from either source and reports whether the sheet used any of it. Velocity is
  // positive upwards, so a downward fling is negative.
  bool end(double velocity) {
    const auto& o = view().options;
    const bool atMin = fraction_ <= o.minFraction + 1e-9;
    // A fling counts only at the minimum; released higher up, the sheet stays at the height it
    // has.
    if (o.closeBelowMin && atMin && (overdrag_ > kCloseOverdrag || velocity < -kCloseFlingSpeed)) {
      Route* r = routeOf(context());
      // The cast yields null outside a modal sheet, and then nothing is closed.
      auto* sheet = dynamic_cast<BottomSheetRoute*>(r);
      if (sheet && sheet->options().enableDrag) closeSheet(*sheet);
    }
    const bool took = moved_ || overdrag_ > 0;
    // Content drags never pass through start(), so the state of the drag has to be cleared here
    // for the next one.
    moved_ = false;
    overdrag_ = 0;
    return took;
  }

  ScrollController controller_;
  double fraction_ = 0.5;
  // Zero until the first layout, which makes take() hand every drag back unused.
  double avail_ = 0;
  // Pixels pulled below the minimum during the current drag; they do not move the sheet on screen.
  double overdrag_ = 0;
  bool moved_ = false;
};

std::unique_ptr<StateBase> DraggableSheetView::createState() const { return std::make_unique<DraggableSheetState>(); }

}  // namespace

ViewPtr draggableSheet(DraggableSheetOptions options, DraggableSheetBuilder builder) {
  auto v = std::make_shared<DraggableSheetView>();
  v->options = options;
  v->builder = std::move(builder);
  return v;
}

}  // namespace selvane::ui
