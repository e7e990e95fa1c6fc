#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::async {

// The loop of the tests. Time is virtual: when nothing can run and no real
// operation is in flight, it jumps to the next timer, so a 75-second failover
// takes no real time. Real I/O (Qt sockets, processes) is still pumped; while
// an awaited real operation is in flight (see Scheduler::beginIo) virtual time
// follows the real clock, so a time-out never fires ahead of a real answer.
//
// Nothing runs unless a test drives the loop (advance, runUntil, run).
class VirtualScheduler final : public Scheduler {
 public:
  // 2026-01-01T00:00:00Z: a fixed start makes logs and stored times repeatable.
  static constexpr TimePoint kDefaultStart{Duration(1767225600LL * 1000000LL)};

  explicit VirtualScheduler(TimePoint start = kDefaultStart);
  ~VirtualScheduler() override;

  TimePoint now() const override { return now_; }
  void scheduleMicrotask(Task task) override;
  void post(Task task) override;
  TimerId startTimer(Duration delay, Task task) override;
  void cancelTimer(TimerId id) override;

  // Runs all microtasks that are queued now (and those they queue).
  void flushMicrotasks();

  // Runs the loop for `span` of virtual time, firing every timer due on the way.
  void advance(Duration span);

  // Runs until `done` holds. Returns false when the loop went idle or `limit`
  // of virtual time passed first.
  bool runUntil(const std::function<bool()>& done, Duration limit = std::chrono::hours(1));

  // Runs until no task, timer or real operation is left (at most `limit`).
  void runUntilIdle(Duration limit = std::chrono::hours(1));

  // Runs until `future` completes and returns its value (or rethrows its failure).
  template <class T>
  decltype(auto) run(const Future<T>& future, Duration limit = std::chrono::hours(1)) {
    if (!runUntil([&] { return future.isCompleted(); }, limit)) {
      throw std::runtime_error("future did not complete: the loop went idle or ran out of time");
    }
    return future.get();
  }

  int ioInFlight() const { return io_.load(); }
  std::size_t timerCount() const { return timers_.size(); }

  // Longest real time one drive call may take before it gives up, so a test
  // that waits on real I/O that never answers fails instead of hanging.
  void setRealTimeLimit(std::chrono::milliseconds limit) { realLimit_ = limit; }

 protected:
  void ioStarted() override;
  void ioFinished() override;

 private:
  enum class Stop { done, idle, limit };
  Stop drive(const std::function<bool()>& done, TimePoint deadline, bool jumpToDeadline);
  bool runReady();
  void waitForReal(TimePoint deadline);
  std::optional<TimePoint> nextDue() const;

  TimePoint now_;
  std::deque<Task> microtasks_;
  std::mutex postMutex_;
  std::deque<Task> posts_;
  struct Key {
    TimePoint due;
    TimerId id;
    bool operator<(const Key& other) const { return due != other.due ? due < other.due : id < other.id; }
  };
  std::map<Key, Task> timers_;
  std::unordered_map<TimerId, TimePoint> timerDue_;
  TimerId nextTimerId_ = 1;
  std::atomic<int> io_{0};
  std::chrono::milliseconds realLimit_{60000};
  Scheduler* previous_ = nullptr;
  struct Waker;
  std::unique_ptr<Waker> waker_;
};

}  // namespace selvane::async
