#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

using Curve = std::function<double(double)>;

namespace curves {
double linear(double t);
double ease(double t);
double easeIn(double t);
double easeOut(double t);
double easeInOut(double t);
double easeOutCubic(double t);
double easeInOutCubic(double t);
double elasticOut(double t);
double fastOutSlowIn(double t);
double decelerate(double t);
}  // namespace curves

// A cubic Bézier timing curve through (0,0), (a,b), (c,d), (1,1).
double cubicCurve(double a, double b, double c, double d, double t);

enum class AnimationStatus { dismissed, forward, reverse, completed };

// Runs a value from 0 to 1 (or back) over a duration, one step per frame of
// the view root it belongs to. Owned by a state; dispose with it.
class TickerSwitch;

class AnimationController {
 public:
  AnimationController(BuildContext& context, async::Duration duration);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  double value() const { return value_; }
  void setValue(double v);
  AnimationStatus status() const { return status_; }
  // Running, even while a ticker mode above mutes its frames.
  bool isAnimating() const { return running_; }
  async::Duration duration() const { return duration_; }
  void setDuration(async::Duration d) { duration_ = d; }

  void forward(std::optional<double> from = std::nullopt);
  void reverse(std::optional<double> from = std::nullopt);
  void animateTo(double target, std::optional<async::Duration> duration = std::nullopt);
  // Runs forward again and again (back and forth when `reverse`).
  void repeat(bool reverse = false);
  void stop();

  int addListener(std::function<void()> listener);
  int addStatusListener(std::function<void(AnimationStatus)> listener);
  void removeListener(int id);

 private:
  void start(double target, async::Duration span);
  async::Duration scaled(double fraction) const {
    return async::Duration(static_cast<long long>(double(duration_.count()) * fraction));
  }
  void tick(async::TimePoint now);
  void setStatus(AnimationStatus s);
  void notify();
  // Asks for frames while running and not muted; drops them otherwise.
  void syncTicking();

  ViewRoot* root_;
  std::shared_ptr<TickerSwitch> tickerSwitch_;
  int switchListener_ = 0;
  bool running_ = false;
  async::Duration duration_;
  double value_ = 0;
  AnimationStatus status_ = AnimationStatus::dismissed;
  double from_ = 0, to_ = 1;
  async::Duration span_{0};
  std::optional<async::TimePoint> start_;
  int callbackId_ = 0;
  bool repeating_ = false, repeatReverse_ = false;
  std::map<int, std::function<void()>> listeners_;
  std::map<int, std::function<void(AnimationStatus)>> statusListeners_;
  int nextId_ = 1;
};

// ---------------------------------------------------------------------------
// Implicit animations: when a target changes, the view runs from where it is
// to the new target over the duration, on the curve. With the media's
// disable-animations flag they jump straight to the target.

struct AnimationSpec {
  async::Duration duration{std::chrono::milliseconds(200)};
  Curve curve = curves::easeInOut;
};

// The general form: `build` sees the current values while they run towards
// `targets` (one number each).
using ValuesBuilder = std::function<ViewPtr(std::span<const double>)>;
ViewPtr animatedValues(std::vector<double> targets, AnimationSpec spec, ValuesBuilder build);

ViewPtr animatedOpacity(double opacity, ViewPtr child, AnimationSpec spec = {});
ViewPtr animatedScale(double scale, ViewPtr child, AnimationSpec spec = {}, Alignment origin = alignments::center);
ViewPtr animatedAlign(Alignment alignment, ViewPtr child, AnimationSpec spec = {});
// A colour running in ARGB space; `build` makes the view that shows it.
ViewPtr animatedColor(Color color, std::function<ViewPtr(Color)> build, AnimationSpec spec = {});
// Its size follows the child's size over the duration (clipped meanwhile).
ViewPtr animatedSize(ViewPtr child, AnimationSpec spec = {});
// Cross-fades from the old child to the new one when the child's type or key
// changes; the same child just updates.
ViewPtr animatedSwitcher(ViewPtr child, AnimationSpec spec = {});

struct SpinnerOptions {
  double size = 24;
  double strokeWidth = 2.5;
  Color color = 0xFF2F6FED;
  // One full turn.
  async::Duration period{std::chrono::milliseconds(1000)};
};
// An indeterminate progress spinner: an arc that turns and breathes. Still
// (a fixed arc) when animations are disabled.
ViewPtr spinner(SpinnerOptions options = {});

}  // namespace selvane::ui
