/*
 * Drives the life of provider elements inside one container: building on demand, going stale,
 * recomputing and being disposed. A read reaches ensureBuilt(), which runs the provider's body
 * through rebuild(); the body's watches record links in both directions between elements. A change
 * travels along those links through markDirty(), and scheduleFlush() queues one microtask that
 * rebuilds the stale elements that have listeners. Each teardown raises the element's generation,
 * which is how a Ref or a late asynchronous result finds out that its build is over.
 */
#include "toolkit/state/provider_container.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "toolkit/async/scheduler.h"

namespace selvane::state {

namespace {

// Constant-initialised, so providers declared at top level in any library
// get their identity safely during static initialisation.
constinit std::atomic<ProviderId> nextProviderId{1};

// A flush that keeps finding stale providers with listeners is a provider
// that invalidates itself on every build; stop instead of spinning the loop.
constexpr int kMaxFlushRounds = 100;

}  // namespace

// ---- ProviderSubscription, ProviderBase --------------------------------------

void ProviderSubscription::cancel() noexcept {
  // The handle is emptied first, so a second cancel or the destructor does nothing. The flag
  // matters as well as the removal: a delivery in progress walks a copy of the listener list and
  // skips cancelled entries.
  auto listener = std::move(listener_);
  if (!listener || listener->cancelled) return;
  listener->cancelled = true;
  if (auto owner = listener->owner.lock()) owner->removeListener(listener.get());
}

ProviderBase::ProviderBase(std::string name)
    : id_(nextProviderId.fetch_add(1, std::memory_order_relaxed)), name_(std::move(name)) {}

std::string ProviderBase::name() const {
  return name_.empty() ? "provider #" + std::to_string(id_) : name_;
}

// ---- ElementBase ------------------------------------------------------------

namespace detail {

ElementBase::ElementBase(ContainerCore& core, const ProviderBase& provider) : core_(&core), name_(provider.name()) {}

// core_ is a raw pointer that an element kept alive by someone else could outlast, so it is not
// handed out after disposal.
ContainerCore& ElementBase::core() const {
  if (disposed_) throw async::StateError("provider " + name_ + " was disposed");
  return *core_;
}

// A failed build counts as built: later reads rethrow the stored exception without running the
// body again, until something marks the element stale. The building_ check catches cycles, such as
// A watching B while B watches A.
void ElementBase::ensureBuilt() {
  if (disposed_) throw async::StateError("provider " + name_ + " was disposed");
  if (building_) throw async::StateError("provider " + name_ + " depends on itself");
  if (!built_ || dirty_) rebuild();
  if (buildError_) std::rethrow_exception(buildError_);
}

void ElementBase::rebuild() {
  auto keep = shared_from_this();
  if (live_) tearDown();
  // Cleared before the body runs, so an invalidation during a rebuild sets it again and the check
  // at the end schedules another flush.
  dirty_ = false;
  building_ = true;
  buildError_ = nullptr;
  // Must follow tearDown(), which changes the generation this Ref is tied to.
  Ref ref(weak_from_this(), generation_);
  try {
    performBuild(ref);
  } catch (...) {
    buildError_ = std::current_exception();
  }
  building_ = false;
  if (disposed_) return;  // the container went away during the build
  built_ = true;
  live_ = true;
  // Taken once, when the first build ends. If A's body is the first to read B, B finishes first
  // and gets 1, then A gets 2.
  if (order_ == 0) order_ = core_->takeOrder();
  // One more than the deepest dependency: watching elements of depth 0 and 1 gives 2, and watching
  // nothing gives 0.
  depth_ = 0;
  for (const ElementBase* dependency : dependencies_) depth_ = std::max(depth_, dependency->depth_ + 1);
  // Listeners may read this element, which would throw if building_ were still set.
  didBuild();
  if (dirty_ && !disposed_) core_->scheduleFlush();
}

void ElementBase::tearDown() {
  live_ = false;
  ++generation_;
  auto callbacks = std::move(disposeCallbacks_);
  disposeCallbacks_.clear();
  for (const auto& callback : callbacks) {
    try {
      callback();
    } catch (...) {
      reportUncaught("onDispose of " + name_, std::current_exception());
    }
  }
  auto subscriptions = std::move(ownSubscriptions_);
  ownSubscriptions_.clear();
  subscriptions.clear();
  // The next build records its watches afresh, so a provider it no longer watches must not keep a
  // link back to this element.
  for (ElementBase* dependency : dependencies_) std::erase(dependency->dependents_, this);
  dependencies_.clear();
  try {
    tearDownState();
  } catch (...) {
    reportUncaught("disposal of " + name_, std::current_exception());
  }
}

// dirty_ is set before the dependants are visited, so one reachable by two paths is torn down
// once. During a build only the flag is set; the teardown waits for the next rebuild().
void ElementBase::markDirty() {
  if (disposed_ || dirty_ || !built_) return;
  dirty_ = true;
  if (!building_ && live_) tearDown();
  markDependentsDirty();
  if (!disposed_) core_->scheduleFlush();
}

void ElementBase::markDependentsDirty() {
  // Copied because each dependant's teardown erases itself from dependents_.
  auto dependents = dependents_;
  for (ElementBase* dependent : dependents) dependent->markDirty();
}

void ElementBase::disposeElement() {
  if (disposed_) return;
  auto keep = shared_from_this();
  if (live_) tearDown();
  disposed_ = true;
  onDisposed();
  dependents_.clear();
  dependencies_.clear();
}

// Ref::watch() links before it reads the value, so a build that fails because of a dependency
// still goes stale when that dependency is invalidated.
void ElementBase::addDependency(ElementBase& dependency) {
  if (std::find(dependencies_.begin(), dependencies_.end(), &dependency) != dependencies_.end()) return;
  dependencies_.push_back(&dependency);
  dependency.dependents_.push_back(this);
}

void ElementBase::addDisposeCallback(std::function<void()> callback) {
  disposeCallbacks_.push_back(std::move(callback));
}

void ElementBase::addOwnSubscription(ProviderSubscription subscription) {
  ownSubscriptions_.push_back(std::move(subscription));
}

// ---- ContainerCore ----------------------------------------------------------

ContainerCore::ContainerCore(std::vector<Override> overrides) {
  for (auto& o : overrides) {
    if (!overrides_.emplace(o.target(), o.replacement()).second) {
      throw std::invalid_argument("provider " + o.replacement()->name() + " is overridden twice");
    }
  }
}

void ContainerCore::checkAlive() const {
  if (disposed_) throw async::StateError("ProviderContainer used after it was disposed");
}

ElementBase* ContainerCore::find(ProviderId id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : it->second.get();
}

void ContainerCore::invalidate(ProviderId id) {
  checkAlive();
  if (ElementBase* element = find(id)) element->markDirty();
}

void ContainerCore::scheduleFlush() {
  if (flushScheduled_ || disposed_) return;
  flushScheduled_ = true;
  async::scheduleMicrotask([weak = weak_from_this()] {
    if (auto core = weak.lock()) core->flush();
  });
}

void ContainerCore::flush() {
  // Lowered first so that changes made during this flush can schedule another.
  flushScheduled_ = false;
  for (int round = 0; round < kMaxFlushRounds; ++round) {
    if (disposed_) return;
    // Collected before building, since a body may create elements and so alter the map. Stale
    // elements without listeners wait for a read, which may come from a dependant rebuilt here.
    std::vector<std::shared_ptr<ElementBase>> due;
    for (const auto& [id, element] : elements_) {
      if (element->isDirty() && element->hasListeners()) due.push_back(element);
    }
    if (due.empty()) return;
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
      return a->depth() != b->depth() ? a->depth() < b->depth() : a->order() < b->order();
    });
    for (const auto& element : due) {
      if (disposed_) return;
      // An earlier element in this round may already have rebuilt it by watching it.
      if (!element->isDirty()) continue;
      try {
        element->ensureBuilt();
      } catch (...) {
        reportUncaught("provider " + element->name(), std::current_exception());
      }
    }
  }
  debugPrint("🔴 Providers keep invalidating themselves; stopped recomputing them");
}

void ContainerCore::dispose() {
  if (disposed_) return;
  std::vector<std::shared_ptr<ElementBase>> all;
  all.reserve(elements_.size());
  for (const auto& [id, element] : elements_) all.push_back(element);
  // Dependants were built after what they watch: dispose them first, so their
  // clean-up can still use their dependencies. Never-built ones go last.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->order() > b->order(); });
  // From here elementFor() creates no new elements, but clean-up can still read those not yet
  // disposed; disposed_ would refuse these reads too, so it is set after the loop.
  disposing_ = true;
  for (const auto& element : all) element->disposeElement();
  disposed_ = true;
  elements_.clear();
}

}  // namespace detail

// ---- Ref --------------------------------------------------------------------

detail::ElementBase& Ref::element() const {
  auto element = element_.lock();
  if (!element || !element->isCurrent(generation_)) {
    throw async::StateError("Ref used after its provider was rebuilt or disposed");
  }
  // The element is owned by its container, which outlives every current Ref.
  return *element;
}

void Ref::invalidate(const ProviderBase& provider) {
  element().core().invalidate(provider.id());
}

void Ref::invalidateSelf() {
  element().markDirty();
}

void Ref::onDispose(std::function<void()> callback) {
  element().addDisposeCallback(std::move(callback));
}

bool Ref::mounted() const {
  auto element = element_.lock();
  return element && element->isCurrent(generation_);
}

// ---- ProviderContainer ------------------------------------------------------

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : core_(std::make_shared<detail::ContainerCore>(std::move(overrides))) {}

// Dispose callbacks run only through dispose(); destroying the elements alone would not call them.
ProviderContainer::~ProviderContainer() {
  dispose();
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
  core_->invalidate(provider.id());
}

void ProviderContainer::dispose() {
  core_->dispose();
}

bool ProviderContainer::isDisposed() const {
  return core_->isDisposed();
}

// ---- ConsumerRef ------------------------------------------------------------

ConsumerRef::ConsumerRef(ProviderContainer& container, std::function<void()> onDependencyChanged)
    : container_(&container), onDependencyChanged_(std::move(onDependencyChanged)) {}

void ConsumerRef::beginBuild() {
  auto old = std::move(subscriptions_);
  subscriptions_.clear();
  // Without this, the next watch() would take the provider as already watched and read it without
  // subscribing.
  watched_.clear();
}

void ConsumerRef::changed() {
  if (onDependencyChanged_) onDependencyChanged_();
}

}  // namespace selvane::state
