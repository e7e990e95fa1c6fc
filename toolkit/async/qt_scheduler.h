#pragma once

#include <memory>

#include "toolkit/async/scheduler.h"

namespace selvane::async {

// The production loop: Qt's event loop on the thread that first uses it, with
// the system clock as `now`.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;

  TimePoint now() const override;
  void scheduleMicrotask(Task task) override;
  void post(Task task) override;
  TimerId startTimer(Duration delay, Task task) override;
  void cancelTimer(TimerId id) override;

 protected:
  void ioStarted() override {}
  void ioFinished() override {}

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace selvane::async
