#pragma once

#include <functional>
#include <map>
#include <memory>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/view.h"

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
class AnimationController {
 public:
  AnimationController(BuildContext& context, async::Duration duration);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  double value() const { return value_; }
  void setValue(double v);
  AnimationStatus status() const { return status_; }
  bool isAnimating() const { return callbackId_ != 0; }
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

  ViewRoot* root_;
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

}  // namespace selvane::ui
