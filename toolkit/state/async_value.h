#pragma once

// The value of an asynchronous provider: loading, data or error.
//
// A provider that runs again keeps what it had: while it loads anew, and after
// it fails, valueOrNull() still gives the last data, so a screen can keep
// showing the last node list while the next one loads.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "toolkit/async/future.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/state/comparable.h"

namespace selvane::state {

template <class T>
class AsyncValue {
 public:
  using ValueType = T;

  static AsyncValue loading() { return AsyncValue(Kind::loading, std::nullopt, nullptr); }
  static AsyncValue data(T value) { return AsyncValue(Kind::data, std::move(value), nullptr); }
  static AsyncValue error(std::exception_ptr error) {
    if (!error) error = std::make_exception_ptr(std::runtime_error("unknown error"));
    return AsyncValue(Kind::error, std::nullopt, std::move(error));
  }

  // Loading again, keeping the last data of `previous`.
  static AsyncValue loadingAfter(const AsyncValue& previous) {
    return AsyncValue(Kind::loading, previous.value_, nullptr);
  }
  // Failed, keeping the last data of `previous`.
  static AsyncValue errorAfter(const AsyncValue& previous, std::exception_ptr failure) {
    AsyncValue next = error(std::move(failure));
    next.value_ = previous.value_;
    return next;
  }

  bool isLoading() const { return kind_ == Kind::loading; }
  bool hasError() const { return kind_ == Kind::error; }
  // Data now, or the last data while loading anew or after a failure.
  bool hasValue() const { return value_.has_value(); }

  const std::optional<T>& valueOrNull() const { return value_; }

  // The data; rethrows the failure in the error state, and throws StateError
  // while loading without earlier data.
  const T& value() const {
    if (kind_ == Kind::error) std::rethrow_exception(error_);
    if (!value_) throw async::StateError("AsyncValue has no value yet");
    return *value_;
  }

  std::exception_ptr error() const { return error_; }
  // The failure's text ("" unless in the error state).
  std::string errorMessage() const { return error_ ? describeException(error_) : std::string(); }

  // Picks the branch of the current state: loading wins while running again.
  template <class OnData, class OnError, class OnLoading>
  auto when(OnData&& onData, OnError&& onError, OnLoading&& onLoading) const
      -> std::common_type_t<std::invoke_result_t<OnData, const T&>, std::invoke_result_t<OnError, std::exception_ptr>,
                            std::invoke_result_t<OnLoading>> {
    if (kind_ == Kind::loading) return onLoading();
    if (kind_ == Kind::error) return onError(error_);
    return onData(*value_);
  }

  friend bool operator==(const AsyncValue& a, const AsyncValue& b) requires detail::Comparable<T> {
    return a.kind_ == b.kind_ && a.error_ == b.error_ && a.value_ == b.value_;
  }

 private:
  enum class Kind { loading, data, error };
  AsyncValue(Kind kind, std::optional<T> value, std::exception_ptr error)
      : kind_(kind), value_(std::move(value)), error_(std::move(error)) {}

  Kind kind_;
  std::optional<T> value_;
  std::exception_ptr error_;
};

namespace detail {

template <class T>
struct ComparableTrait<AsyncValue<T>> : ComparableTrait<T> {};

// Listeners of an asynchronous provider hear every data and error event (a
// stream may send the same state twice and each is an event), but not a
// loading that follows a loading.
template <class T>
struct ChangeRule<AsyncValue<T>> {
  static bool changed(const AsyncValue<T>& previous, const AsyncValue<T>& next) {
    return !(previous.isLoading() && next.isLoading());
  }
};

}  // namespace detail

}  // namespace selvane::state
