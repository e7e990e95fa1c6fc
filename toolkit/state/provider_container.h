#pragma once

// The container of shared state: it creates each provider's value on first use,
// keeps it, tracks who depends on whom, and tells listeners about changes.
// Provider kinds are in provider.h (include that one); the pieces here are the
// container, the Ref a provider body gets, subscriptions, overrides, and the
// ConsumerRef through which a view element watches providers.
//
// Order of notifications (all on the event loop's thread):
//  - A change of a provider (a notifier's setState, a state provider set, a
//    future or stream event, a refresh) takes effect at once: read() sees it,
//    and the provider's listeners hear (previous, next) synchronously, in the
//    order they subscribed. A change made by a listener reaches every listener
//    after the change being delivered has reached them all.
//  - Providers that watch the changed one are marked stale at once, so a read
//    recomputes them; stale ones that have listeners are recomputed in one
//    microtask, dependencies before dependants, and their listeners hear the
//    new value only when it differs (== where the type has it).
//  - A listener that throws is logged with "🔴 " and the others still hear the
//    change; nothing escapes into the loop.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/state/comparable.h"

namespace selvane::state {

using ProviderId = std::uint64_t;

class ProviderBase;
class ProviderContainer;
class Ref;
class ConsumerRef;

namespace detail {

class ContainerCore;
class ElementBase;

struct ListenerBase {
  virtual ~ListenerBase() = default;
  bool cancelled = false;
  std::weak_ptr<ElementBase> owner;
};

}  // namespace detail

// The handle of one listener of a provider. Stops listening when destroyed.
class [[nodiscard]] ProviderSubscription {
 public:
  ProviderSubscription() = default;
  explicit ProviderSubscription(std::shared_ptr<detail::ListenerBase> listener) : listener_(std::move(listener)) {}
  ProviderSubscription(ProviderSubscription&&) noexcept = default;
  ProviderSubscription& operator=(ProviderSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      listener_ = std::move(other.listener_);
    }
    return *this;
  }
  ProviderSubscription(const ProviderSubscription&) = delete;
  ProviderSubscription& operator=(const ProviderSubscription&) = delete;
  ~ProviderSubscription() { cancel(); }

  void cancel() noexcept;
  bool active() const { return listener_ && !listener_->cancelled; }

 private:
  std::shared_ptr<detail::ListenerBase> listener_;
};

// What every provider has: an identity shared by its copies (so a provider
// declared once at top level is the same key in every container) and a name
// for logs.
class ProviderBase {
 public:
  virtual ~ProviderBase() = default;

  ProviderId id() const { return id_; }
  // The name given at declaration, or "provider #<id>".
  std::string name() const;

  // The provider a read or listen looks up (selectors point at their provider).
  const ProviderBase& target() const { return *this; }

  virtual std::shared_ptr<detail::ElementBase> createElement(detail::ContainerCore& core) const = 0;

 protected:
  explicit ProviderBase(std::string name);
  ProviderBase(const ProviderBase&) = default;
  ProviderBase& operator=(const ProviderBase&) = default;

 private:
  ProviderId id_;
  std::string name_;
};

// A replacement of one provider inside one container (tests, mostly). Made by
// the providers' overrideWith / overrideWithValue.
class Override {
 public:
  explicit Override(std::shared_ptr<const ProviderBase> replacement) : replacement_(std::move(replacement)) {}
  ProviderId target() const { return replacement_->id(); }
  const std::shared_ptr<const ProviderBase>& replacement() const { return replacement_; }

 private:
  std::shared_ptr<const ProviderBase> replacement_;
};

namespace detail {

// One provider's life inside one container: its value, the providers it
// watches and those that watch it, its dispose callbacks and listeners.
class ElementBase : public std::enable_shared_from_this<ElementBase> {
 public:
  ElementBase(ContainerCore& core, const ProviderBase& provider);
  virtual ~ElementBase() = default;
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  // Builds when never built or stale; rethrows a failed build.
  void ensureBuilt();
  // Drops the current state (dispose callbacks run now) and marks this and
  // its dependants stale.
  void markDirty();
  void disposeElement();

  void addDependency(ElementBase& dependency);
  void addDisposeCallback(std::function<void()> callback);
  void addOwnSubscription(ProviderSubscription subscription);

  bool isCurrent(std::uint64_t generation) const { return !disposed_ && generation_ == generation; }
  bool isDirty() const { return dirty_; }
  bool isDisposed() const { return disposed_; }
  int depth() const { return depth_; }
  std::uint64_t order() const { return order_; }
  const std::string& name() const { return name_; }
  ContainerCore& core() const;

  virtual bool hasListeners() const = 0;
  virtual void removeListener(const ListenerBase* listener) = 0;

 protected:
  virtual void performBuild(Ref& ref) = 0;
  // After a build, with the building flag down (notifications go here).
  virtual void didBuild() {}
  // Releases what the last build made (a notifier, a stream subscription).
  virtual void tearDownState() {}
  // Once, when the container goes away.
  virtual void onDisposed() {}

  bool building() const { return building_; }
  std::uint64_t generation() const { return generation_; }
  void markDependentsDirty();

 private:
  void rebuild();
  void tearDown();

  ContainerCore* core_;
  std::string name_;
  bool built_ = false;
  bool live_ = false;
  bool dirty_ = false;
  bool building_ = false;
  bool disposed_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t order_ = 0;
  int depth_ = 0;
  std::exception_ptr buildError_;
  std::vector<ElementBase*> dependencies_;
  std::vector<ElementBase*> dependents_;
  std::vector<std::function<void()>> disposeCallbacks_;
  std::vector<ProviderSubscription> ownSubscriptions_;
};

// An element whose value is a V that listeners hear about.
template <class V>
class ValueElement : public ElementBase {
 public:
  using ElementBase::ElementBase;
  using OnChange = std::function<void(const std::optional<V>& previous, const V& next)>;

  // The value, building first when needed.
  const V& currentValue() {
    ensureBuilt();
    if (!value_) throw async::StateError("provider " + name() + " has no value");
    return *value_;
  }

  std::shared_ptr<ListenerBase> addListener(OnChange onChange) {
    auto listener = std::make_shared<Listener>();
    listener->owner = weak_from_this();
    listener->onChange = std::move(onChange);
    listeners_.push_back(listener);
    return listener;
  }

  void deliverNow(const std::shared_ptr<ListenerBase>& listener, const std::optional<V>& previous, const V& next) {
    deliver(static_cast<Listener&>(*listener), previous, next);
  }

  bool hasListeners() const override { return !listeners_.empty(); }
  void removeListener(const ListenerBase* listener) override {
    std::erase_if(listeners_, [&](const auto& l) { return l.get() == listener; });
  }

 protected:
  void setValue(V next) {
    if (building()) {
      // Listeners hear the outcome of a build once it has finished.
      if (!pendingNotify_) {
        pendingNotify_ = true;
        pendingPrevious_ = std::move(value_);
      }
      value_.emplace(std::move(next));
      return;
    }
    // Swapped out rather than moved: GCC 12's release build reads a moved
    // optional<shared_ptr> as maybe uninitialised.
    std::optional<V> previous;
    previous.swap(value_);
    value_.emplace(std::move(next));
    changedFrom(std::move(previous));
  }

  void didBuild() override {
    if (!pendingNotify_) return;
    pendingNotify_ = false;
    std::optional<V> previous = std::move(pendingPrevious_);
    pendingPrevious_.reset();
    changedFrom(std::move(previous));
  }

  void onDisposed() override {
    for (auto& listener : listeners_) listener->cancelled = true;
    listeners_.clear();
    queue_.clear();
  }

  std::optional<V> value_;

 private:
  struct Listener : ListenerBase {
    OnChange onChange;
  };

  void changedFrom(std::optional<V> previous) {
    if (!value_) return;
    if (previous && !valueChanged(*previous, *value_)) return;
    // A first value (a build that failed before, now succeeding) has no
    // dependants to tell: they failed with it and were marked stale with it.
    if (previous) markDependentsDirty();
    queue_.emplace_back(std::move(previous), *value_);
    if (notifying_) return;
    notifying_ = true;
    auto keep = shared_from_this();
    while (!queue_.empty()) {
      auto [before, after] = std::move(queue_.front());
      queue_.pop_front();
      auto targets = listeners_;
      for (const auto& listener : targets) deliver(*listener, before, after);
    }
    notifying_ = false;
  }

  void deliver(Listener& listener, const std::optional<V>& previous, const V& next) {
    if (listener.cancelled) return;
    try {
      listener.onChange(previous, next);
    } catch (...) {
      reportUncaught("listener of " + name(), std::current_exception());
    }
  }

  std::vector<std::shared_ptr<Listener>> listeners_;
  std::deque<std::pair<std::optional<V>, V>> queue_;
  bool notifying_ = false;
  bool pendingNotify_ = false;
  std::optional<V> pendingPrevious_;
};

// The state of one container, shared with its elements' callbacks.
class ContainerCore : public std::enable_shared_from_this<ContainerCore> {
 public:
  explicit ContainerCore(std::vector<Override> overrides);

  void checkAlive() const;
  ElementBase* find(ProviderId id) const;

  template <class E>
  E& elementFor(const ProviderBase& provider) {
    checkAlive();
    auto it = elements_.find(provider.id());
    if (it == elements_.end()) {
      if (disposing_) throw async::StateError("ProviderContainer is being disposed");
      const ProviderBase* definition = &provider;
      if (auto o = overrides_.find(provider.id()); o != overrides_.end()) definition = o->second.get();
      it = elements_.emplace(provider.id(), definition->createElement(*this)).first;
    }
    return static_cast<E&>(*it->second);
  }

  template <class P>
  typename P::Value read(const P& provider) {
    return P::valueOf(elementFor<typename P::Element>(provider.target()));
  }

  template <class P, class F>
  ProviderSubscription listen(const P& provider, F&& onChange, bool fireImmediately) {
    static_assert(P::kListenable, "listen to a provider itself, not to its notifier or future");
    using V = typename P::Value;
    auto& element = elementFor<typename P::Element>(provider.target());
    V current = element.currentValue();
    auto listener = element.addListener(typename ValueElement<V>::OnChange(std::forward<F>(onChange)));
    if (fireImmediately) element.deliverNow(listener, std::nullopt, current);
    return ProviderSubscription(std::move(listener));
  }

  // Subscribes without building; for watchers that read right after.
  template <class P>
  ProviderSubscription subscribe(const P& provider, std::function<void()> onChange) {
    using V = typename P::Value;
    auto& element = elementFor<typename P::Element>(provider.target());
    return ProviderSubscription(
        element.addListener([onChange = std::move(onChange)](const std::optional<V>&, const V&) { onChange(); }));
  }

  void invalidate(ProviderId id);
  void scheduleFlush();
  void dispose();
  bool isDisposed() const { return disposed_; }
  std::uint64_t takeOrder() { return nextOrder_++; }

 private:
  void flush();

  std::unordered_map<ProviderId, std::shared_ptr<ElementBase>> elements_;
  std::unordered_map<ProviderId, std::shared_ptr<const ProviderBase>> overrides_;
  bool disposed_ = false;
  bool disposing_ = false;
  bool flushScheduled_ = false;
  std::uint64_t nextOrder_ = 1;
};

}  // namespace detail

// What a provider's body gets: it reads and watches other providers, listens
// to them, and registers clean-up. A Ref belongs to one build of its provider;
// once the provider is rebuilt or disposed, every call throws StateError
// (mounted() tells), so a late step of an asynchronous body stops there.
// Coroutine bodies take it by value: `[](Ref ref) -> Future<T> { ... }`.
class Ref {
 public:
  // The value of `provider`; when it changes, this provider is built anew.
  template <class P>
  typename P::Value watch(const P& provider) {
    static_assert(P::kListenable, "watch a provider itself; read its notifier or future");
    detail::ElementBase& self = element();
    auto& dependency = self.core().elementFor<typename P::Element>(provider.target());
    self.addDependency(dependency);
    return P::valueOf(dependency);
  }

  // The value of `provider` (or of its notifier / future), without depending on it.
  template <class P>
  typename P::Value read(const P& provider) {
    return element().core().read(provider);
  }

  // Listens for as long as this build of the provider lives.
  template <class P, class F>
  void listen(const P& provider, F&& onChange, bool fireImmediately = false) {
    detail::ElementBase& self = element();
    self.addOwnSubscription(self.core().listen(provider, std::forward<F>(onChange), fireImmediately));
  }

  void invalidate(const ProviderBase& provider);
  template <class P>
  typename P::Value refresh(const P& provider) {
    invalidate(provider.target());
    return read(provider);
  }
  // Marks this provider stale: it runs again on its next read (or at once
  // when someone listens).
  void invalidateSelf();

  // Runs when this build is dropped: on invalidation, on a change of a watched
  // provider, and when the container goes away.
  void onDispose(std::function<void()> callback);

  // Whether this build is still the provider's current one.
  bool mounted() const;

 private:
  friend class detail::ElementBase;
  Ref(std::weak_ptr<detail::ElementBase> element, std::uint64_t generation)
      : element_(std::move(element)), generation_(generation) {}
  detail::ElementBase& element() const;

  std::weak_ptr<detail::ElementBase> element_;
  std::uint64_t generation_;
};

// The container itself. The app makes one root container for its life;
// tests make one per test, with overrides.
class ProviderContainer {
 public:
  explicit ProviderContainer(std::vector<Override> overrides = {});
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  // The current value (built on first use): T for value, state and notifier
  // providers, AsyncValue<T> for future and stream providers,
  // shared_ptr<Notifier> for `provider.notifier()`, Future<T> for
  // `provider.future()` (the result of the current run).
  template <class P>
  typename P::Value read(const P& provider) {
    return core_->read(provider);
  }

  // Calls onChange(previous, next) on every change; with fireImmediately, once
  // at once with no previous value (previous is also absent for the first
  // value after failed builds). Builds the provider first (and throws when
  // that fails).
  template <class P, class F>
  ProviderSubscription listen(const P& provider, F&& onChange, bool fireImmediately = false) {
    return core_->listen(provider, std::forward<F>(onChange), fireImmediately);
  }

  // Drops the provider's state now; it runs again on its next read, or in the
  // next microtask when it has listeners. A provider never built is left alone.
  void invalidate(const ProviderBase& provider);

  // Invalidates and reads at once: the provider runs again now; a future or
  // stream provider gives loading (with the last data kept).
  template <class P>
  typename P::Value refresh(const P& provider) {
    invalidate(provider.target());
    return read(provider);
  }

  // Disposes every provider (dependants first; dispose callbacks run,
  // notifiers are disposed, pending `future()`s fail). Reads afterwards throw.
  void dispose();
  bool isDisposed() const;

 private:
  friend class ConsumerRef;
  std::shared_ptr<detail::ContainerCore> core_;
};

// How a consumer that is not a provider (a view element) watches providers:
// the element owns a ConsumerRef, calls beginBuild() before each build, and
// watches what it shows; when one of those changes, onDependencyChanged runs
// (the element marks itself for a rebuild). Listens registered during a build
// last until the next beginBuild(), like the watches. The container must
// outlive its consumers. A provider that fails is still watched, so the view
// that showed the failure is rebuilt when the provider recovers.
class ConsumerRef {
 public:
  ConsumerRef(ProviderContainer& container, std::function<void()> onDependencyChanged);
  ConsumerRef(const ConsumerRef&) = delete;
  ConsumerRef& operator=(const ConsumerRef&) = delete;

  template <class P>
  typename P::Value watch(const P& provider) {
    static_assert(P::kListenable, "watch a provider itself; read its notifier or future");
    const bool first = watched_.insert(provider.target().id()).second;
    if (!first) return read(provider);
    try {
      auto value = read(provider);
      subscriptions_.push_back(container_->core_->subscribe(provider, [this] { changed(); }));
      return value;
    } catch (...) {
      // Still watch a provider that failed, so its recovery rebuilds the view.
      if (!container_->isDisposed()) {
        subscriptions_.push_back(container_->core_->subscribe(provider, [this] { changed(); }));
      }
      throw;
    }
  }

  template <class P>
  typename P::Value read(const P& provider) {
    return container_->read(provider);
  }

  template <class P, class F>
  void listen(const P& provider, F&& onChange, bool fireImmediately = false) {
    subscriptions_.push_back(container_->listen(provider, std::forward<F>(onChange), fireImmediately));
  }

  void invalidate(const ProviderBase& provider) { container_->invalidate(provider); }
  template <class P>
  typename P::Value refresh(const P& provider) {
    return container_->refresh(provider);
  }

  // Drops the watches and listens of the last build.
  void beginBuild();
  // Drops everything (the element is going away).
  void clear() { beginBuild(); }

  ProviderContainer& container() const { return *container_; }

 private:
  void changed();

  ProviderContainer* container_;
  std::function<void()> onDependencyChanged_;
  std::unordered_set<ProviderId> watched_;
  std::vector<ProviderSubscription> subscriptions_;
};

}  // namespace selvane::state
