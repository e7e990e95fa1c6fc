/*
 * Keeps the process's one scheduler and the error boundary its tasks run in. current() reads the
 * shared pointer that install() swaps. Task failures and reported future errors end in one hook.
 */
#include "toolkit/async/scheduler.h"

#include <atomic>

#include "toolkit/async/future.h"
#include "toolkit/async/qt_scheduler.h"
#include "toolkit/core/error_hooks.h"

namespace selvane::async {
namespace {
std::atomic<Scheduler*> installed{nullptr};
}  // namespace

IoToken Scheduler::beginIo() {
  ioStarted();
  return IoToken(this);
}

Scheduler& Scheduler::current() {
  Scheduler* s = installed.load(std::memory_order_acquire);
  if (s) return *s;
  // Production default: the Qt event loop, made on first use.
  static QtScheduler fallback;
  Scheduler* expected = nullptr;
  // Fails if another scheduler was installed meanwhile; the reload then returns that one, not
  // `fallback`.
  installed.compare_exchange_strong(expected, &fallback);
  return *installed.load(std::memory_order_acquire);
}

Scheduler* Scheduler::install(Scheduler* scheduler) {
  // Takes no ownership of either scheduler; after a null, the next current() puts the Qt fallback
  // in.
  return installed.exchange(scheduler, std::memory_order_acq_rel);
}

void runGuarded(const char* where, const Task& task) noexcept {
  try {
    task();
  } catch (...) {
    reportUncaughtAsyncError(where, std::current_exception());
  }
}

void reportUncaughtError(const char* where, std::exception_ptr error) noexcept {
  reportUncaughtAsyncError(where, std::move(error));
}

}  // namespace selvane::async
