#pragma once

// Two helpers for continuations.
//
// `co_await settled(future)` waits for a future like `co_await future` does
// (the same single resumption, so the order of continuations is unchanged),
// but hands back its outcome, value or failure, instead of throwing. A
// coroutine may not wait inside a catch block; with a settled outcome it can
// wait, look at the failure and go on, without a try block around the wait.
//
// `whileAlive(owner, f)` makes a callback that calls `f(owner, args...)` only
// while the owner (held weakly) lives; afterwards the call does nothing. With
// a lifetime token (`std::weak_ptr<void>`, as a view state's `lifetime()`)
// the callback is `f(args...)`: the owner is the `this` the lambda captured.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "toolkit/async/future.h"

namespace selvane::async {

// The outcome of a future: its value, or the failure it ended with.
template <class T>
struct Settled {
  std::optional<T> value;
  std::exception_ptr error;

  bool ok() const { return error == nullptr; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
  // The value, or the failure thrown again.
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Settled<void> {
  std::exception_ptr error;

  bool ok() const { return error == nullptr; }
  explicit operator bool() const { return ok(); }
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

template <class T>
struct SettledAwaiter {
  FutureAwaiter<T> inner;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { inner.await_suspend(handle); }
  Settled<T> await_resume() const {
    Settled<T> outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        inner.await_resume();
      } else {
        outcome.value.emplace(inner.await_resume());
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  }
};

// Waits for `future` and gives its outcome; never throws.
template <class T>
SettledAwaiter<T> settled(Future<T> future) {
  return SettledAwaiter<T>{FutureAwaiter<T>{std::move(future)}};
}

// A callback that forwards to `f(owner, args...)` (`f(args...)` for a
// lifetime token) while `owner` lives.
template <class Owner, class F>
auto whileAlive(const std::weak_ptr<Owner>& owner, F f) {
  return [owner, f = std::move(f)](auto&&... args) {
    auto alive = owner.lock();
    if (!alive) return;
    if constexpr (std::is_void_v<Owner>) {
      f(std::forward<decltype(args)>(args)...);
    } else {
      f(*alive, std::forward<decltype(args)>(args)...);
    }
  };
}

template <class Owner, class F>
auto whileAlive(const std::shared_ptr<Owner>& owner, F f) {
  return whileAlive(std::weak_ptr<Owner>(owner), std::move(f));
}

}  // namespace selvane::async
