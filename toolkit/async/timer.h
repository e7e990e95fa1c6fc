#pragma once

#include <functional>
#include <memory>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::async {

// A one-shot or periodic timer on the scheduler. The handle may be copied and
// dropped freely: a timer runs until it fires (one-shot) or is cancelled.
class Timer {
 public:
  Timer() = default;

  static Timer run(Duration delay, Task callback);
  // `callback` receives the timer, so it can cancel itself.
  static Timer periodic(Duration period, std::function<void(Timer&)> callback);

  void cancel();
  bool isActive() const;
  // How many times a periodic timer has fired.
  int tick() const;

 private:
  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// Completes after `span`.
Future<void> delay(Duration span);

namespace detail {

// Settles `completer` as `done` settled, unless it already was.
template <class T>
void settleLike(Completer<T>& completer, const Future<T>& done) {
  if (done.hasError()) {
    completer.tryCompleteError(done.error());
  } else if constexpr (std::is_void_v<T>) {
    completer.tryComplete();
  } else {
    completer.tryComplete(done.get());
  }
}

}  // namespace detail

// Completes as `future` does, or fails with TimeoutException after `limit`.
// The awaited future is never cancelled; a late result is dropped.
template <class T>
Future<T> timeout(Future<T> future, Duration limit, std::string what = "Future not completed") {
  Completer<T> completer;
  Timer timer = Timer::run(limit, [completer, what] {
    completer.tryCompleteError(std::make_exception_ptr(TimeoutException(what)));
  });
  future.onComplete([completer, timer](const Future<T>& done) mutable {
    timer.cancel();
    detail::settleLike(completer, done);
  });
  return completer.future();
}

// Completes as `future` does, or fails with CancelledException once `stop`
// completes first, so a coroutine waiting on it unwinds when its owner goes
// instead of waiting on a loop that is about to end.
template <class T>
Future<T> unlessStopped(Future<T> future, Future<void> stop) {
  Completer<T> completer;
  stop.onComplete([completer](const Future<void>&) {
    completer.tryCompleteError(std::make_exception_ptr(CancelledException("stopped")));
  });
  future.onComplete([completer](const Future<T>& done) mutable { detail::settleLike(completer, done); });
  return completer.future();
}

// Completes with every value, in order, once all have completed; fails with
// the first failure (in list order) after all have completed.
template <class T>
auto waitAll(std::vector<Future<T>> futures) {
  if constexpr (std::is_void_v<T>) {
    return [](std::vector<Future<T>> all) -> Future<void> {
      std::exception_ptr first;
      for (auto& f : all) {
        try {
          co_await f;
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
      if (first) std::rethrow_exception(first);
    }(std::move(futures));
  } else {
    return [](std::vector<Future<T>> all) -> Future<std::vector<T>> {
      std::vector<T> values;
      values.reserve(all.size());
      std::exception_ptr first;
      for (auto& f : all) {
        try {
          values.push_back(co_await f);
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
      if (first) std::rethrow_exception(first);
      co_return values;
    }(std::move(futures));
  }
}

}  // namespace selvane::async
