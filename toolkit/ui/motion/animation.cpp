/*
 * Steps a number towards a target once per frame and supplies the timing curves that shape such
 * numbers. A run stores its start value, target and span, then asks the view root for frames; each
 * frame turns elapsed time into a linear position. The controller applies no curve itself, so
 * callers shape value() on their own. Frames are requested only while a run is active and no
 * ticker switch mutes it.
 */
#include "toolkit/ui/motion/animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/motion/ticker_mode.h"

namespace selvane::ui {

double cubicCurve(double a, double b, double c, double d, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  auto eval = [](double p1, double p2, double m) { return 3 * p1 * (1 - m) * (1 - m) * m + 3 * p2 * (1 - m) * m * m + m * m * m; };
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    if (eval(a, c, mid) < t) lo = mid;
    else hi = mid;
  }
  return eval(b, d, (lo + hi) / 2);
}

namespace curves {
double linear(double t) { return t; }
double ease(double t) { return cubicCurve(0.25, 0.1, 0.25, 1.0, t); }
double easeIn(double t) { return cubicCurve(0.42, 0, 1, 1, t); }
double easeOut(double t) { return cubicCurve(0, 0, 0.58, 1, t); }
double easeInOut(double t) { return cubicCurve(0.42, 0, 0.58, 1, t); }
double easeOutCubic(double t) { return 1 - std::pow(1 - std::clamp(t, 0.0, 1.0), 3); }
double easeInOutCubic(double t) { return cubicCurve(0.645, 0.045, 0.355, 1.0, t); }
double fastOutSlowIn(double t) { return cubicCurve(0.4, 0, 0.2, 1, t); }
double decelerate(double t) {
  const double u = 1 - std::clamp(t, 0.0, 1.0);
  return 1 - u * u;
}
// Overshoots on purpose: t = 0.1 already gives 1 and t = 0.2 gives 1.25, before the swing dies
// down. At t = 1 the formula would still be about 0.001 too high, hence the early return.
double elasticOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  const double period = 0.4, s = period / 4;
  return std::pow(2, -10 * t) * std::sin((t - s) * (2 * std::numbers::pi) / period) + 1;
}
}  // namespace curves

namespace {
}  // namespace

AnimationController::AnimationController(BuildContext& context, async::Duration duration)
    : root_(context.root()), tickerSwitch_(tickerSwitchOf(context)), duration_(duration) {
  if (!root_) throw std::logic_error("an animation controller needs a mounted context");
  if (tickerSwitch_) switchListener_ = tickerSwitch_->addListener([this] { syncTicking(); });
}

AnimationController::~AnimationController() {
  if (tickerSwitch_) tickerSwitch_->removeListener(switchListener_);
  if (callbackId_ && root_) root_->removeFrameCallback(callbackId_);
}

// Safe to call repeatedly, since callbackId_ (0 for none) shows whether frames are already
// requested. Muting leaves start_ alone: a 300 ms run muted at 100 ms and shown again at 250 ms
// resumes at 5/6 of its way.
void AnimationController::syncTicking() {
  const bool wanted = running_ && (!tickerSwitch_ || tickerSwitch_->enabled());
  if (wanted && !callbackId_) {
    callbackId_ = root_->addFrameCallback([this](async::TimePoint now) { tick(now); });
  } else if (!wanted && callbackId_) {
    root_->removeFrameCallback(callbackId_);
    callbackId_ = 0;
  }
}

void AnimationController::setValue(double v) {
  stop();
  value_ = std::clamp(v, 0.0, 1.0);
  notify();
  // Between the ends the old status stays, so a completed controller dragged to 0.6 still reports
  // completed.
  setStatus(value_ >= 1 ? AnimationStatus::completed : value_ <= 0 ? AnimationStatus::dismissed : status_);
}

void AnimationController::forward(std::optional<double> from) {
  if (from) value_ = *from;
  repeating_ = false;
  setStatus(AnimationStatus::forward);
  // The span shrinks with the distance left, which keeps the speed constant: from 0.75 it takes a
  // quarter of the duration.
  start(1, scaled(1 - value_));
}

void AnimationController::reverse(std::optional<double> from) {
  if (from) value_ = *from;
  repeating_ = false;
  setStatus(AnimationStatus::reverse);
  start(0, scaled(value_));
}

void AnimationController::animateTo(double target, std::optional<async::Duration> duration) {
  repeating_ = false;
  setStatus(target >= value_ ? AnimationStatus::forward : AnimationStatus::reverse);
  start(target, duration ? *duration : scaled(std::abs(target - value_)));
}

void AnimationController::repeat(bool reverse) {
  repeating_ = true;
  repeatReverse_ = reverse;
  setStatus(AnimationStatus::forward);
  start(1, scaled(1 - value_));
}

void AnimationController::stop() {
  running_ = false;
  syncTicking();
  // Clearing the start time makes the next run measure from its own first frame.
  start_.reset();
}

void AnimationController::start(double target, async::Duration span) {
  stop();
  from_ = value_;
  to_ = target;
  span_ = span;
  // The first frame after this call is time zero of the run.
  running_ = true;
  syncTicking();
}

void AnimationController::tick(async::TimePoint now) {
  if (!start_) start_ = now;
  const auto elapsed = now - *start_;
  // A span of zero or less finishes on its first frame and avoids dividing by zero.
  const double t = span_.count() <= 0 ? 1 : std::min(1.0, double(elapsed.count()) / double(span_.count()));
  value_ = from_ + (to_ - from_) * t;
  if (t >= 1) {
    value_ = to_;
    if (repeating_) {
      const double next = repeatReverse_ ? (to_ >= 1 ? 0 : 1) : 1;
      // Listeners see 0 here, not 1, when a one-way repeat wraps round.
      if (!repeatReverse_) value_ = 0;
      notify();
      from_ = value_;
      to_ = next;
      span_ = duration_;
      start_ = now;
      return;
    }
    // Stopping first lets listeners of the last value see isAnimating() as false.
    stop();
    notify();
    setStatus(to_ >= 1 ? AnimationStatus::completed : to_ <= 0 ? AnimationStatus::dismissed : status_);
    return;
  }
  notify();
}

void AnimationController::setStatus(AnimationStatus s) {
  if (s == status_) return;
  status_ = s;
  // Walking a copy lets a listener add or remove listeners meanwhile; one removed during the walk
  // is still called this round.
  auto copy = statusListeners_;
  for (auto& [id, l] : copy) {
    try {
      l(s);
    } catch (...) {
      reportUncaught("animation status listener", std::current_exception());
    }
  }
}

void AnimationController::notify() {
  auto copy = listeners_;
  for (auto& [id, l] : copy) {
    try {
      l();
    } catch (...) {
      reportUncaught("animation listener", std::current_exception());
    }
  }
}

int AnimationController::addListener(std::function<void()> listener) {
  listeners_.emplace(nextId_, std::move(listener));
  return nextId_++;
}

int AnimationController::addStatusListener(std::function<void(AnimationStatus)> listener) {
  statusListeners_.emplace(nextId_, std::move(listener));
  // Both listener maps draw ids from one counter, so removeListener can erase from both without
  // hitting a stranger.
  return nextId_++;
}

void AnimationController::removeListener(int id) {
  listeners_.erase(id);
  statusListeners_.erase(id);
}

}  // namespace selvane::ui
