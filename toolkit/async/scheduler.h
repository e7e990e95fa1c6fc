#pragma once

#include <chrono>
#include <cstdint>

#include "toolkit/core/small_function.h"

namespace selvane::async {

using Duration = std::chrono::microseconds;
// Wall-clock time as the scheduler sees it: real in production, virtual in tests.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;
using TimerId = std::uint64_t;

// A unit of work for the loop. One whose captures fit in 96 bytes (a few
// shared pointers, a buffer and a callback, as a channel message carries) is
// held in place: a loop turn costs no allocation of its own.
using Task = SmallFunction<void(), 96>;

class IoToken;

// The one event loop of the process. All waits, timers and deliveries go
// through it; no other code reads the clock.
//
// Everything except post() and beginIo() must be called on the loop's thread.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual TimePoint now() const = 0;

  // Runs after the current step and before any other task.
  virtual void scheduleMicrotask(Task task) = 0;

  // Runs in a later turn of the loop, in order of posting. Safe from any thread.
  virtual void post(Task task) = 0;

  // One-shot timer; returns an id for cancelTimer.
  virtual TimerId startTimer(Duration delay, Task task) = 0;
  virtual void cancelTimer(TimerId id) = 0;

  // Marks an awaited real operation (a network exchange, a process start) as
  // in flight. While any is in flight, virtual time follows the real clock
  // instead of jumping. Safe from any thread.
  [[nodiscard]] IoToken beginIo();

  // The scheduler of this process.
  static Scheduler& current();
  // Installs a scheduler (tests install a virtual one); returns the previous.
  static Scheduler* install(Scheduler* scheduler);

 protected:
  virtual void ioStarted() = 0;
  virtual void ioFinished() = 0;
  friend class IoToken;

};

// Runs one task inside the loop's error boundary: a failure is logged with
// "🔴 " and swallowed.
void runGuarded(const char* where, const Task& task) noexcept;

// RAII mark of one real operation in flight; see Scheduler::beginIo.
class IoToken {
 public:
  IoToken() = default;
  explicit IoToken(Scheduler* scheduler) : scheduler_(scheduler) {}
  IoToken(IoToken&& other) noexcept : scheduler_(other.scheduler_) { other.scheduler_ = nullptr; }
  IoToken& operator=(IoToken&& other) noexcept {
    if (this != &other) {
      release();
      scheduler_ = other.scheduler_;
      other.scheduler_ = nullptr;
    }
    return *this;
  }
  IoToken(const IoToken&) = delete;
  IoToken& operator=(const IoToken&) = delete;
  ~IoToken() { release(); }

  void release() {
    if (scheduler_) {
      scheduler_->ioFinished();
      scheduler_ = nullptr;
    }
  }
  bool active() const { return scheduler_ != nullptr; }

 private:
  Scheduler* scheduler_ = nullptr;
};

inline void scheduleMicrotask(Task task) { Scheduler::current().scheduleMicrotask(std::move(task)); }
inline TimePoint now() { return Scheduler::current().now(); }

}  // namespace selvane::async
