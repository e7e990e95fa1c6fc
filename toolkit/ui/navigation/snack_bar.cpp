/*
 * Shows queued snack bars one after another, and short toasts, over a child view. A bar moves from
 * the queue to the current slot, animates in, waits for its timer or for the user, animates out
 * and makes room for the next. The leaving reason marks the way out: while it is set, further hide
 * requests are ignored and the animation's return to 0 ends the bar. Toasts use their own text and
 * timer and do not touch the queue.
 */
#include "toolkit/ui/navigation/snack_bar.h"

#include <stdexcept>

#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

namespace {

constexpr async::Duration kSnackBarTransition{250000};
// A bar swiped sideways by this share of its width goes.
constexpr double kSwipeDismiss = 0.25;

}  // namespace

MessengerState::MessengerState() = default;
MessengerState::~MessengerState() = default;

MessengerState* MessengerState::maybeOf(BuildContext& context) { return context.findAncestorState<MessengerState>(); }

// For callers that require a messenger: it throws std::logic_error when there is none above, where
// maybeOf hands back null.
MessengerState& MessengerState::of(BuildContext& context) {
  MessengerState* m = maybeOf(context);
  if (!m) throw std::logic_error("no messenger above this context");
  return *m;
}

void MessengerState::initState() {
  animation_ = std::make_unique<AnimationController>(context(), kSnackBarTransition);
  animation_->addListener([this] { setState(); });
  animation_->addStatusListener([this](AnimationStatus s) {
    // The leaving reason tells the two ends apart: arriving at 1 starts the countdown only for a
    // bar that is staying, and arriving at 0 ends only a bar that is on its way out.
    if (s == AnimationStatus::completed && current_ && !leaving_) shown();
    if (s == AnimationStatus::dismissed && current_ && leaving_) finish();
  });
}

void MessengerState::dispose() {
  timer_.cancel();
  toastTimer_.cancel();
  // Each outstanding future is completed so that nobody waits for a bar that can no longer close.
  // The try form matters because a bar already leaving has completed its future.
  if (current_) current_->closed.tryComplete(SnackBarClosedReason::remove);
  for (auto& e : queue_) e.closed.tryComplete(SnackBarClosedReason::remove);
  queue_.clear();
  current_.reset();
  animation_.reset();
}

SnackBarHandle MessengerState::showSnackBar(SnackBar bar) {
  Entry e{nextId_++, std::move(bar), {}};
  // The future is taken before the entry moves into the queue, as the entry is not usable
  // afterwards.
  SnackBarHandle handle{e.id, e.closed.future()};
  queue_.push_back(std::move(e));
  // A bar that is still animating out occupies the current slot, so a new one waits in the queue
  // until finish() calls showNext().
  if (!current_) showNext();
  return handle;
}

void MessengerState::showNext() {
  // Returns when a bar is up, when nothing waits, or when the controller does not exist, as before
  // initState and after dispose.
  if (current_ || queue_.empty() || !animation_) return;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  // Clear what the previous bar left behind; a leftover swipe offset would place the new bar off
  // to the side.
  leaving_.reset();
  swipe_ = 0;
  if (context().media().disableAnimations) {
    animation_->setValue(1);
    shown();
  } else {
    animation_->forward(0);
  }
  setState();
}

void MessengerState::shown() {
  if (!current_) return;
  // A bar with an action waits for it (or a dismissal), however long.
  if (current_->bar.action) return;
  const async::Duration d = current_->bar.duration.value_or(kDefaultSnackBarDuration);
  // The timer remembers which bar it was started for, so a late firing cannot hide the bar that
  // followed it.
  const int id = current_->id;
  timer_ = async::Timer::run(d, async::whileAlive(lifetime(), [this, id] {
                               if (!current_ || current_->id != id) return;
                               hideCurrentSnackBar(SnackBarClosedReason::timeout);
                             }));
}

// The future completes as soon as the bar starts to leave, before it is gone from the screen. The
// first reason wins: calls made during the exit return at once.
void MessengerState::hideCurrentSnackBar(SnackBarClosedReason reason) {
  if (!current_ || leaving_) return;
  timer_.cancel();
  leaving_ = reason;
  current_->closed.tryComplete(reason);
  // A bar still at 0 has nothing to animate out, so it is ended directly, as it is when animations
  // are disabled.
  if (context().media().disableAnimations || animation_->value() <= 0) {
    animation_->setValue(0);
    finish();
  } else {
    animation_->reverse();
  }
  setState();
}

// Skips the exit animation and, unlike hideCurrentSnackBar, also works on a bar that is already
// leaving. In that case its future keeps the earlier reason.
void MessengerState::removeCurrentSnackBar(SnackBarClosedReason reason) {
  if (!current_) return;
  timer_.cancel();
  current_->closed.tryComplete(reason);
  leaving_ = reason;
  animation_->setValue(0);
  finish();
}

void MessengerState::finish() {
  if (!current_) return;
  // The slot must be empty before showNext() runs, since that returns while a bar is current. With
  // an empty queue the sequence stops here.
  current_.reset();
  leaving_.reset();
  setState();
  showNext();
}

void MessengerState::clearSnackBars() {
  // The queue goes first, so that when the current bar ends, finish() finds nothing more to show.
  // Bars that were never shown still get their futures completed, with the reason remove.
  for (auto& e : queue_) e.closed.tryComplete(SnackBarClosedReason::remove);
  queue_.clear();
  hideCurrentSnackBar(SnackBarClosedReason::hide);
}

// Gives the text even when custom content is drawn in its place. A bar that is animating out still
// counts.
std::optional<std::string> MessengerState::currentSnackBarText() const {
  if (!current_) return std::nullopt;
  return current_->bar.text;
}

std::size_t MessengerState::queuedSnackBars() const { return queue_.size(); }

void MessengerState::showToast(std::string text, std::optional<async::Duration> duration) {
  // The previous toast's timer is stopped first, or it would clear the new text too early. Each
  // toast thus gets its full duration, counted from its own call.
  toastTimer_.cancel();
  toast_ = std::move(text);
  toastTimer_ = async::Timer::run(duration.value_or(kDefaultToastDuration),
                                  async::whileAlive(lifetime(), [this] { setState([&] { toast_.reset(); }); }));
  setState();
}

// Custom content takes the place of the text on screen, but the text remains the label for
// accessibility, so it is worth setting both.
ViewPtr MessengerState::barView(BuildContext& context, const SnackBar& bar) {
  const ThemeData& t = Theme::of(context);
  const ColorScheme& c = t.colorScheme;
  const Color fg = bar.textColor.value_or(c.onInverseSurface);
  TextStyle style = t.textTheme.bodyMedium;
  style.color = fg;
  std::vector<ViewPtr> parts;
  if (bar.icon) parts.push_back(icon(*bar.icon, {.size = 20, .color = fg}));
  parts.push_back(expanded(bar.content ? bar.content : text(bar.text, style)));
  if (bar.action) {
    // A copy, because the bar belongs to the current entry, which hiding may destroy before the
    // callback is run.
    const SnackBarAction action = *bar.action;
    parts.push_back(textButton(action.label, {.onPressed =
                                                  [this, action] {
                                                    // Hide first, so the bar closes with the reason
                                                    // action, and a bar shown from within the callback
                                                    // comes after this one.
                                                    hideCurrentSnackBar(SnackBarClosedReason::action);
                                                    if (action.onPressed) action.onPressed();
                                                  },
                                              .foregroundColor = action.textColor.value_or(c.inversePrimary)}));
  }
  if (bar.showCloseIcon) {
    parts.push_back(iconButton(icons::close, {.onPressed = [this] { hideCurrentSnackBar(SnackBarClosedReason::dismiss); },
                                              .tooltip = toolkitText(context, ToolkitText::close),
                                              .iconSize = 20,
                                              .color = fg}));
  }
  // The right padding shrinks from 16 to 8 when a button ends the row. The height is at least 48
  // and grows with the content.
  ViewPtr panel = box({.padding = EdgeInsets{16, 6, bar.action || bar.showCloseIcon ? 8.0 : 16.0, 6},
                       .decoration = BoxDecoration{.color = bar.backgroundColor.value_or(c.inverseSurface),
                                                   .borderRadius = BorderRadius::circular(4),
                                                   .boxShadow = {BoxShadow{.color = 0x40000000, .offset = {0, 2},
                                                                           .blurRadius = 6}}},
                       .constraints = BoxConstraints{0, kInfinity, 48, kInfinity}},
                      row(std::move(parts), {.gap = 12}));
  Gestures g;
  g.onHorizontalDragUpdate = [this](const DragDetails& d) { setState([&] { swipe_ += d.delta.x(); }); };
  g.onHorizontalDragEnd = [this](const DragDetails& d) {
    const double width = this->context().media().size.width();
    // The distance is measured against the window's width: at 400, a swipe of 101 removes the bar,
    // while one of exactly 100 puts it back. A velocity above 700 in either direction removes it
    // at any distance.
    if (std::abs(swipe_) > width * kSwipeDismiss || std::abs(d.velocity.x()) > 700) {
      removeCurrentSnackBar(SnackBarClosedReason::swipe);
    } else {
      setState([&] { swipe_ = 0; });
    }
  };
  return semantics({.role = "alert", .label = bar.text}, translate({swipe_, 0}, gestureDetector(std::move(g), panel)));
}

ViewPtr MessengerState::build(BuildContext& context) {
  // The child stays the first layer whether or not a bar or toast is up, so its position in the
  // stack does not change as they come and go.
  std::vector<ViewPtr> layers{view().child};
  const MediaData& media = context.media();
  const double bottom = 8 + media.padding.bottom;
  if (current_) {
    const double v = animation_ ? animation_->value() : 1;
    layers.push_back(positioned({.left = 8 + media.padding.left, .right = 8 + media.padding.right, .bottom = bottom},
                                opacity(curves::easeOut(v), maxWidthBox(600, barView(context, current_->bar)))));
  }
  if (toast_) {
    const ThemeData& t = Theme::of(context);
    TextStyle style = t.textTheme.bodyMedium;
    style.color = t.colorScheme.onInverseSurface;
    // Sits 72 above the bar's bottom edge, so that both can be up together: with a system inset of
    // 34 the bar starts at 42 and the toast at 114.
    layers.push_back(positioned(
        {.left = 24, .right = 24, .bottom = bottom + 72},
        center(semantics({.role = "status", .label = *toast_},
                         box({.padding = EdgeInsets::symmetric(16, 10),
                              .decoration = BoxDecoration{.color = t.colorScheme.inverseSurface.withOpacity(0.92),
                                                          .borderRadius = BorderRadius::circular(20)}},
                             text(*toast_, style, {.align = TextAlign::center}))))));
  }
  return stack(std::move(layers), alignments::topLeft, StackFit::expand);
}

ViewPtr messenger(ViewPtr child) {
  auto v = std::make_shared<MessengerView>();
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui
