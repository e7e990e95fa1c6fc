#pragma once

// A state holder with operations, owned by a StateNotifierProvider.
//
//   class CounterNotifier : public StateNotifier<int> {
//    public:
//     CounterNotifier() : StateNotifier(0) {}
//     void increment() { setState(state() + 1); }
//   };
//
// setState() tells the provider (and through it every watcher and listener)
// only when the value changed (see updateShouldNotify). The provider disposes
// the notifier when the container goes away or the provider is invalidated;
// from then on mounted() is false and setState() throws StateError, so an
// operation still under way must check mounted() after each wait.
//
// The container holds notifiers in a shared_ptr: an asynchronous operation
// keeps its notifier alive with keepAlive(this).

#include <functional>
#include <memory>
#include <utility>

#include "toolkit/async/future.h"
#include "toolkit/state/comparable.h"

namespace selvane::state {

namespace detail {
template <class N>
class NotifierElement;
}  // namespace detail

template <class T>
class StateNotifier : public std::enable_shared_from_this<StateNotifier<T>> {
 public:
  using StateType = T;

  explicit StateNotifier(T initial) : state_(std::move(initial)) {}
  virtual ~StateNotifier() = default;
  StateNotifier(const StateNotifier&) = delete;
  StateNotifier& operator=(const StateNotifier&) = delete;

  const T& state() const { return state_; }
  bool mounted() const { return !disposed_; }

  // Called once by the owning provider; subclasses that override it call this.
  virtual void dispose() {
    disposed_ = true;
    observer_ = nullptr;
  }

 protected:
  // Replaces the state; tells the provider when updateShouldNotify says so.
  void setState(T next) {
    if (disposed_) throw async::StateError("StateNotifier used after it was disposed");
    T previous = std::exchange(state_, std::move(next));
    if (!updateShouldNotify(previous, state_)) return;
    if (observer_) {
      // The observer may dispose this notifier (a listener invalidating the
      // provider); keep it alive for the call.
      auto keep = this->shared_from_this();
      auto observer = observer_;
      observer(state_);
    }
  }

  // Changes the state where it lies and tells the provider when `change`
  // returns true: for a large value that changes a little at a time, which
  // setState() would copy and compare whole.
  template <class F>
  void changeState(F&& change) {
    if (disposed_) throw async::StateError("StateNotifier used after it was disposed");
    if (!std::forward<F>(change)(state_)) return;
    if (observer_) {
      auto keep = this->shared_from_this();
      auto observer = observer_;
      observer(state_);
    }
  }

  // Default: changed when not == (types without == always count as changed).
  virtual bool updateShouldNotify(const T& previous, const T& next) const {
    return detail::valueChanged(previous, next);
  }

  // A shared handle to this notifier, for an operation that outlives its caller.
  template <class Self>
  static std::shared_ptr<Self> keepAlive(Self* self) {
    return std::static_pointer_cast<Self>(self->shared_from_this());
  }

 private:
  template <class N>
  friend class detail::NotifierElement;

  T state_;
  bool disposed_ = false;
  std::function<void(const T&)> observer_;
};

// The notifier of a StateProvider: a plain value that consumers set.
template <class T>
class StateController : public StateNotifier<T> {
 public:
  explicit StateController(T initial) : StateNotifier<T>(std::move(initial)) {}

  using StateNotifier<T>::setState;

  // Sets the state to what `f` makes of it.
  template <class F>
  void update(F&& f) {
    setState(std::forward<F>(f)(this->state()));
  }
};

}  // namespace selvane::state
