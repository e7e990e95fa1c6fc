#pragma once

// Futures, completers and coroutines on the process's one event loop.
//
// A coroutine that returns Future<T> runs eagerly up to its first co_await;
// `co_await future` always resumes in a microtask, even when the future has
// already completed, so the order of continuations does not depend on timing.
// Coroutines take their parameters by value: a reference parameter may be gone
// by the time the coroutine resumes.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/core/spare_block.h"

namespace selvane::async {

// A wait that ran out of time; what it waited for goes on undisturbed.
class TimeoutException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wait given up because its owner went (a page closed, a provider disposed).
class CancelledException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A completer or controller used against its rules (completed twice, added after close).
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <class T>
class Future;
template <class T>
class Completer;

// Logs a failure that reached the loop with "🔴 ".
void reportUncaughtError(const char* where, std::exception_ptr error) noexcept;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct FutureState : std::enable_shared_from_this<FutureState<T>> {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool completed = false;
  std::vector<Task> listeners;

  // Listeners run in a microtask that keeps the state alive, so they need
  // not (and must not) hold the state themselves: a listener that owned its
  // future would keep a never-completed future alive for ever.
  void addListener(Task listener) {
    if (completed) {
      scheduleMicrotask([self = this->shared_from_this(), listener = std::move(listener)] {
        runGuarded("future listener", listener);
      });
    } else {
      listeners.push_back(std::move(listener));
    }
  }

  void settle() {
    completed = true;
    if (listeners.empty()) return;
    scheduleMicrotask([self = this->shared_from_this(), pending = std::move(listeners)] {
      for (const auto& listener : pending) runGuarded("future listener", listener);
    });
    listeners.clear();
  }
};

template <class T>
struct IsFuture : std::false_type {};
template <class T>
struct IsFuture<Future<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct PromiseBase;

template <class T, class F>
struct ThenResult {
  using type = std::invoke_result_t<F, const T&>;
};
template <class F>
struct ThenResult<void, F> {
  using type = std::invoke_result_t<F>;
};

}  // namespace detail

// The eventual value (or failure) of an asynchronous operation. Copies share
// one result; any number of listeners may wait on it.
template <class T>
class Future {
 public:
  using ValueType = T;
  using promise_type = detail::PromiseBase<T>;

  Future() = default;

  bool valid() const { return state_ != nullptr; }
  bool isCompleted() const { return state_ && state_->completed; }
  bool hasError() const { return isCompleted() && state_->error != nullptr; }
  std::exception_ptr error() const { return state_ ? state_->error : nullptr; }

  // The value of a completed future; rethrows its failure.
  decltype(auto) get() const {
    if (!isCompleted()) throw StateError("future has not completed");
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      return static_cast<const T&>(*state_->value);
    }
  }

  // Calls `listener` with this future once it has completed (in a microtask).
  void onComplete(std::function<void(const Future<T>&)> listener) const {
    std::weak_ptr<detail::FutureState<T>> weak = state_;
    state_->addListener([weak, listener = std::move(listener)] {
      if (auto state = weak.lock()) listener(Future<T>(std::move(state)));
    });
  }

  // A future of what `f` makes of this future's value; failures pass through.
  // `f` may return a plain value or another future.
  template <class F>
  auto then(F f) const;

 private:
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::FutureState<T>> state_;

  friend class Completer<T>;
  template <class U>
  friend struct FutureAwaiter;
};

// The producing side of a future.
template <class T>
class Completer {
 public:
  // The state's block is kept for the next one when it goes: a call's
  // future is made and dropped once per message.
  Completer() : state_(std::allocate_shared<detail::FutureState<T>>(SpareBlockAllocator<detail::FutureState<T>>())) {}

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->completed; }

  template <class U = T>
    requires(!std::is_void_v<U>)
  void complete(U value) const {
    if (!tryComplete(std::move(value))) throw StateError("future already completed");
  }
  template <class U = T>
    requires std::is_void_v<U>
  void complete() const {
    if (!tryComplete()) throw StateError("future already completed");
  }
  void completeError(std::exception_ptr error) const {
    if (!tryCompleteError(std::move(error))) throw StateError("future already completed");
  }

  // As complete(), but a second completion is ignored; returns whether this one counted.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool tryComplete(U value) const {
    if (state_->completed) return false;
    state_->value.emplace(std::move(value));
    state_->settle();
    return true;
  }
  template <class U = T>
    requires std::is_void_v<U>
  bool tryComplete() const {
    if (state_->completed) return false;
    state_->value.emplace();
    state_->settle();
    return true;
  }
  bool tryCompleteError(std::exception_ptr error) const {
    if (state_->completed) return false;
    state_->error = error ? std::move(error) : std::make_exception_ptr(std::runtime_error("unknown error"));
    state_->settle();
    return true;
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
Future<T> makeReadyFuture(T value) {
  Completer<T> completer;
  completer.complete(std::move(value));
  return completer.future();
}
inline Future<void> makeReadyFuture() {
  Completer<void> completer;
  completer.complete();
  return completer.future();
}
template <class T>
Future<T> makeErrorFuture(std::exception_ptr error) {
  Completer<T> completer;
  completer.completeError(std::move(error));
  return completer.future();
}

// ---- coroutine support ----------------------------------------------------

template <class T>
struct FutureAwaiter {
  Future<T> future;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    future.state_->addListener([handle] { handle.resume(); });
  }
  T await_resume() const {
    if constexpr (std::is_void_v<T>) {
      future.get();
    } else {
      return future.get();
    }
  }
};

template <class T>
FutureAwaiter<T> operator co_await(Future<T> future) {
  return FutureAwaiter<T>{std::move(future)};
}

namespace detail {

template <class T>
struct PromiseCommon {
  Completer<T> completer;
  Future<T> get_return_object() { return completer.future(); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { completer.tryCompleteError(std::current_exception()); }
};

template <class T>
struct PromiseBase : PromiseCommon<T> {
  template <class U>
  void return_value(U&& value) {
    this->completer.tryComplete(T(std::forward<U>(value)));
  }
};

template <>
struct PromiseBase<void> : PromiseCommon<void> {
  void return_void() { this->completer.tryComplete(); }
};

}  // namespace detail

template <class T>
template <class F>
auto Future<T>::then(F f) const {
  using Raw = typename detail::ThenResult<T, F>::type;
  if constexpr (detail::IsFuture<Raw>::value) {
    using U = typename detail::IsFuture<Raw>::Inner;
    return [](Future<T> self, F fn) -> Future<U> {
      if constexpr (std::is_void_v<T>) {
        co_await self;
        if constexpr (std::is_void_v<U>) {
          co_await fn();
        } else {
          co_return co_await fn();
        }
      } else {
        T value = co_await self;
        if constexpr (std::is_void_v<U>) {
          co_await fn(value);
        } else {
          co_return co_await fn(value);
        }
      }
    }(*this, std::move(f));
  } else {
    return [](Future<T> self, F fn) -> Future<Raw> {
      if constexpr (std::is_void_v<T>) {
        co_await self;
        if constexpr (std::is_void_v<Raw>) {
          fn();
        } else {
          co_return fn();
        }
      } else {
        T value = co_await self;
        if constexpr (std::is_void_v<Raw>) {
          fn(value);
        } else {
          co_return fn(value);
        }
      }
    }(*this, std::move(f));
  }
}

// Lets a future run on its own; a failure is logged with "🔴 " instead of lost.
template <class T>
void unawaited(const Future<T>& future, const char* where = "unawaited task") {
  future.onComplete([where](const Future<T>& done) {
    if (done.hasError()) reportUncaughtError(where, done.error());
  });
}

}  // namespace selvane::async
