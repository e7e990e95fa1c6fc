#pragma once

// Shared state as providers: each piece is declared once at top level, made on
// first use inside a ProviderContainer, and kept until the container goes away
// (or until it is invalidated, when it runs again on its next read).
//
//   using namespace selvane::state;
//
//   // a value, computed once; may watch others and is recomputed when they change
//   inline const Provider<Api*> apiProvider([](Ref) { return &Api::instance(); }, "apiProvider");
//
//   // an asynchronous computation: AsyncValue<T> (loading, data or error)
//   inline const FutureProvider<std::vector<Node>> nodesProvider(
//       [](Ref ref) -> Future<std::vector<Node>> { co_return co_await ref.watch(apiProvider)->nodes(); });
//
//   // the latest event of a stream: AsyncValue<T>, loading until the first one
//   inline const StreamProvider<Link> linkProvider([](Ref ref) { return ref.watch(apiProvider)->links(); });
//
//   // a plain value that consumers set
//   inline const StateProvider<int> pageProvider([](Ref) { return 0; });
//
//   // a notifier (a StateNotifier<T> subclass) with operations
//   inline const StateNotifierProvider<CounterNotifier> counterProvider(
//       [](Ref) { return std::make_shared<CounterNotifier>(); }, "counterProvider");
//
//   ProviderContainer container;   // a test: ProviderContainer c({apiProvider.overrideWithValue(&fake)});
//   int page = container.read(pageProvider);
//   container.read(pageProvider.notifier())->setState(2);
//   container.read(counterProvider.notifier())->increment();
//   auto sub = container.listen(counterProvider, [](const std::optional<int>& previous, const int& next) {});
//   AsyncValue<std::vector<Node>> nodes = container.read(nodesProvider);
//   Future<std::vector<Node>> loaded = container.read(nodesProvider.future());
//   container.invalidate(nodesProvider);   // runs again on its next read (at once if listened to)
//   container.refresh(nodesProvider);      // runs again now; gives loading with the last data
//
// Inside a body, `ref.watch(p)` reads p and rebuilds this provider when p
// changes; `ref.read(p)` only reads; `ref.listen(p, f)` listens while this
// build lives; `ref.onDispose(f)` cleans up. Views watch through ConsumerRef.
// The order of notifications is described in provider_container.h.
//
// Bodies take their Ref by value (a reference would dangle in a coroutine).
// A coroutine body must not capture anything: its captures live in the
// provider, which may be gone before the coroutine resumes. Use a captureless
// lambda, or call a coroutine function that takes its arguments by value.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/async_value.h"
#include "toolkit/state/provider_container.h"
#include "toolkit/state/state_notifier.h"

namespace selvane::state {

namespace detail {

// A value computed by the provider's body.
template <class T>
class ComputedElement final : public ValueElement<T> {
 public:
  ComputedElement(ContainerCore& core, const ProviderBase& provider, std::function<T(Ref)> factory)
      : ValueElement<T>(core, provider), factory_(std::move(factory)) {}

 protected:
  void performBuild(Ref& ref) override { this->setValue(factory_(ref)); }

 private:
  std::function<T(Ref)> factory_;
};

// What future and stream providers share: an AsyncValue, and the future of
// the current run for `provider.future()`.
template <class T>
class AsyncElement : public ValueElement<AsyncValue<T>> {
 public:
  AsyncElement(ContainerCore& core, const ProviderBase& provider, std::optional<AsyncValue<T>> fixed)
      : ValueElement<AsyncValue<T>>(core, provider), fixed_(std::move(fixed)) {}

  // The result of the current run. A run that is dropped before it ends
  // (invalidated) hands its waiters on to the run that replaces it.
  async::Future<T> future() {
    const AsyncValue<T>& current = this->currentValue();
    if (!current.isLoading()) {
      if (current.hasError()) return async::makeErrorFuture<T>(current.error());
      return async::makeReadyFuture<T>(*current.valueOrNull());
    }
    if (!pending_) pending_.emplace();
    return pending_->future();
  }

 protected:
  // Starts a run; true when a fixed (overridden) value stands in for it.
  bool startRun() {
    if (fixed_) {
      this->setValue(*fixed_);
      if (!fixed_->isLoading()) settlePending(*fixed_);
      return true;
    }
    this->setValue(this->value_ ? AsyncValue<T>::loadingAfter(*this->value_) : AsyncValue<T>::loading());
    return false;
  }

  void settleData(const T& value) {
    this->setValue(AsyncValue<T>::data(value));
    settlePending(*this->value_);
  }

  void settleError(std::exception_ptr error) {
    this->setValue(AsyncValue<T>::errorAfter(*this->value_, error));
    settlePending(*this->value_);
  }

  void failPending(std::exception_ptr error) {
    if (!pending_) return;
    auto completer = std::move(*pending_);
    pending_.reset();
    completer.tryCompleteError(std::move(error));
  }

  void onDisposed() override {
    failPending(std::make_exception_ptr(async::StateError("provider " + this->name() + " was disposed")));
    ValueElement<AsyncValue<T>>::onDisposed();
  }

 private:
  void settlePending(const AsyncValue<T>& outcome) {
    if (!pending_) return;
    auto completer = std::move(*pending_);
    pending_.reset();
    if (outcome.hasError()) {
      completer.tryCompleteError(outcome.error());
    } else {
      completer.tryComplete(*outcome.valueOrNull());
    }
  }

  std::optional<AsyncValue<T>> fixed_;
  std::optional<async::Completer<T>> pending_;
};

template <class T>
class FutureElement final : public AsyncElement<T> {
 public:
  FutureElement(ContainerCore& core, const ProviderBase& provider, std::function<async::Future<T>(Ref)> factory,
                std::optional<AsyncValue<T>> fixed)
      : AsyncElement<T>(core, provider, std::move(fixed)), factory_(std::move(factory)) {}

 protected:
  void performBuild(Ref& ref) override {
    if (this->startRun()) return;
    async::Future<T> future;
    try {
      future = factory_(ref);
      if (!future.valid()) throw std::logic_error("future provider " + this->name() + " gave no future");
    } catch (...) {
      this->settleError(std::current_exception());
      return;
    }
    std::weak_ptr<ElementBase> weak = this->weak_from_this();
    future.onComplete([weak, generation = this->generation()](const async::Future<T>& done) {
      auto self = weak.lock();
      if (!self || !self->isCurrent(generation)) return;  // a dropped run
      auto& element = static_cast<FutureElement&>(*self);
      if (done.hasError()) {
        element.settleError(done.error());
      } else {
        element.settleData(done.get());
      }
    });
  }

 private:
  std::function<async::Future<T>(Ref)> factory_;
};

template <class T>
class StreamElement final : public AsyncElement<T> {
 public:
  StreamElement(ContainerCore& core, const ProviderBase& provider, std::function<async::Stream<T>(Ref)> factory,
                std::optional<AsyncValue<T>> fixed)
      : AsyncElement<T>(core, provider, std::move(fixed)), factory_(std::move(factory)) {}

 protected:
  void performBuild(Ref& ref) override {
    if (this->startRun()) return;
    std::weak_ptr<ElementBase> weak = this->weak_from_this();
    const auto generation = this->generation();
    auto current = [weak, generation]() -> StreamElement* {
      auto self = weak.lock();
      if (!self || !self->isCurrent(generation)) return nullptr;
      return static_cast<StreamElement*>(self.get());
    };
    try {
      async::Stream<T> stream = factory_(ref);
      if (!stream.valid()) throw std::logic_error("stream provider " + this->name() + " gave no stream");
      subscription_ = stream.listen(
          [current](const T& value) {
            if (auto* element = current()) element->settleData(value);
          },
          [current](std::exception_ptr error) {
            if (auto* element = current()) element->settleError(error);
          },
          [current] {
            auto* element = current();
            if (element && element->value_ && element->value_->isLoading()) {
              element->failPending(std::make_exception_ptr(
                  async::StateError("stream of " + element->name() + " closed without a value")));
            }
          });
    } catch (...) {
      this->settleError(std::current_exception());
    }
  }

  void tearDownState() override { subscription_.cancel(); }

 private:
  std::function<async::Stream<T>(Ref)> factory_;
  async::StreamSubscription subscription_;
};

// Owns the notifier made by the provider's body; the value is its state.
template <class N>
class NotifierElement final : public ValueElement<typename N::StateType> {
 public:
  using T = typename N::StateType;

  NotifierElement(ContainerCore& core, const ProviderBase& provider, std::function<std::shared_ptr<N>(Ref)> factory)
      : ValueElement<T>(core, provider), factory_(std::move(factory)) {}

  std::shared_ptr<N> notifier() {
    this->ensureBuilt();
    return notifier_;
  }

 protected:
  void performBuild(Ref& ref) override {
    std::shared_ptr<N> made = factory_(ref);
    if (!made) throw std::logic_error("notifier provider " + this->name() + " made no notifier");
    StateNotifier<T>& base = *made;
    if (base.observer_ || !base.mounted()) {
      throw async::StateError("a notifier belongs to one provider in one container");
    }
    std::weak_ptr<ElementBase> weak = this->weak_from_this();
    base.observer_ = [weak, generation = this->generation()](const T& next) {
      auto self = weak.lock();
      if (!self || !self->isCurrent(generation)) return;
      static_cast<NotifierElement&>(*self).setValue(next);
    };
    notifier_ = std::move(made);
    this->setValue(base.state());
  }

  void tearDownState() override {
    if (auto notifier = std::move(notifier_)) notifier->dispose();
  }

 private:
  std::function<std::shared_ptr<N>(Ref)> factory_;
  std::shared_ptr<N> notifier_;
};

}  // namespace detail

// `provider.notifier()`: reads give the provider's notifier.
template <class N>
class NotifierOf {
 public:
  using Value = std::shared_ptr<N>;
  using Element = detail::NotifierElement<N>;
  static constexpr bool kListenable = false;

  explicit NotifierOf(const ProviderBase& provider) : provider_(&provider) {}
  const ProviderBase& target() const { return *provider_; }
  static Value valueOf(Element& element) { return element.notifier(); }

 private:
  const ProviderBase* provider_;
};

// `provider.future()`: reads give the result of the provider's current run.
template <class T>
class FutureOf {
 public:
  using Value = async::Future<T>;
  using Element = detail::AsyncElement<T>;
  static constexpr bool kListenable = false;

  explicit FutureOf(const ProviderBase& provider) : provider_(&provider) {}
  const ProviderBase& target() const { return *provider_; }
  static Value valueOf(Element& element) { return element.future(); }

 private:
  const ProviderBase* provider_;
};

// A value computed from a Ref; recomputed when a watched provider changes.
template <class T>
class Provider : public ProviderBase {
 public:
  using Value = T;
  using Element = detail::ComputedElement<T>;
  using Factory = std::function<T(Ref)>;
  static constexpr bool kListenable = true;

  explicit Provider(Factory factory, std::string name = {})
      : ProviderBase(std::move(name)), factory_(std::move(factory)) {}

  Override overrideWith(Factory factory) const {
    auto replacement = std::make_shared<Provider>(*this);
    replacement->factory_ = std::move(factory);
    return Override(std::move(replacement));
  }
  Override overrideWithValue(T value) const {
    return overrideWith([value = std::move(value)](Ref) { return value; });
  }

  static Value valueOf(Element& element) { return element.currentValue(); }
  std::shared_ptr<detail::ElementBase> createElement(detail::ContainerCore& core) const override {
    return std::make_shared<Element>(core, *this, factory_);
  }

 private:
  Factory factory_;
};

namespace detail {

// What future and stream providers share: an asynchronous source whose value
// is an AsyncValue, replaceable by another factory or by a fixed state.
template <class Self, class T, class ElementT, class FactoryT>
class AsyncProvider : public ProviderBase {
 public:
  using Value = AsyncValue<T>;
  using Element = ElementT;
  using Factory = FactoryT;
  static constexpr bool kListenable = true;

  explicit AsyncProvider(Factory factory, std::string name = {})
      : ProviderBase(std::move(name)), factory_(std::move(factory)) {}

  // The result of the current run (a future provider) or the first event
  // after the current (re)start (a stream provider).
  FutureOf<T> future() const { return FutureOf<T>(*this); }

  Override overrideWith(Factory factory) const {
    auto replacement = std::make_shared<Self>(static_cast<const Self&>(*this));
    replacement->factory_ = std::move(factory);
    return Override(std::move(replacement));
  }
  // Stands in with a fixed state (data, error or loading), without a run.
  Override overrideWithValue(AsyncValue<T> value) const {
    auto replacement = std::make_shared<Self>(static_cast<const Self&>(*this));
    replacement->fixed_ = std::move(value);
    return Override(std::move(replacement));
  }

  static Value valueOf(Element& element) { return element.currentValue(); }
  std::shared_ptr<ElementBase> createElement(ContainerCore& core) const override {
    return std::make_shared<Element>(core, static_cast<const Self&>(*this), factory_, fixed_);
  }

 private:
  Factory factory_;
  std::optional<AsyncValue<T>> fixed_;
};

}  // namespace detail

// An asynchronous computation. Its value is loading until the future
// completes, then data or error, and stays so until it is invalidated or
// refreshed; it then runs again and is loading again, keeping the last data.
template <class T>
class FutureProvider
    : public detail::AsyncProvider<FutureProvider<T>, T, detail::FutureElement<T>,
                                   std::function<async::Future<T>(Ref)>> {
 public:
  using detail::AsyncProvider<FutureProvider<T>, T, detail::FutureElement<T>,
                              std::function<async::Future<T>(Ref)>>::AsyncProvider;
};

// The latest event of a stream: loading until the first event, then data (or
// error, keeping the last data). Invalidating it listens to a new stream.
template <class T>
class StreamProvider
    : public detail::AsyncProvider<StreamProvider<T>, T, detail::StreamElement<T>,
                                   std::function<async::Stream<T>(Ref)>> {
 public:
  using detail::AsyncProvider<StreamProvider<T>, T, detail::StreamElement<T>,
                              std::function<async::Stream<T>(Ref)>>::AsyncProvider;
};

// Owns one notifier N (a StateNotifier<T> subclass); its value is the
// notifier's state, and `notifier()` reaches the notifier's operations.
template <class N>
class StateNotifierProvider : public ProviderBase {
 public:
  using Value = typename N::StateType;
  using Element = detail::NotifierElement<N>;
  using Factory = std::function<std::shared_ptr<N>(Ref)>;
  static constexpr bool kListenable = true;

  explicit StateNotifierProvider(Factory factory, std::string name = {})
      : ProviderBase(std::move(name)), factory_(std::move(factory)) {}

  NotifierOf<N> notifier() const { return NotifierOf<N>(*this); }

  // The factory may make a subclass of N (a scripted notifier in a test).
  Override overrideWith(Factory factory) const {
    auto replacement = std::make_shared<StateNotifierProvider>(*this);
    replacement->factory_ = std::move(factory);
    return Override(std::move(replacement));
  }

  static Value valueOf(Element& element) { return element.currentValue(); }
  std::shared_ptr<detail::ElementBase> createElement(detail::ContainerCore& core) const override {
    return std::make_shared<Element>(core, *this, factory_);
  }

 private:
  Factory factory_;
};

// A plain value that consumers set: `read(p.notifier())->setState(v)`.
template <class T>
class StateProvider : public StateNotifierProvider<StateController<T>> {
  using Base = StateNotifierProvider<StateController<T>>;

 public:
  explicit StateProvider(std::function<T(Ref)> initial, std::string name = {})
      : Base(wrap(std::move(initial)), std::move(name)) {}

  Override overrideWithValue(T initial) const {
    return Base::overrideWith(wrap([initial = std::move(initial)](Ref) { return initial; }));
  }

 private:
  static typename Base::Factory wrap(std::function<T(Ref)> initial) {
    return [initial = std::move(initial)](Ref ref) { return std::make_shared<StateController<T>>(initial(ref)); };
  }
};

}  // namespace selvane::state
