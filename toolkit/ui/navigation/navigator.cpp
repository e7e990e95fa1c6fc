/*
 * Keeps a stack of routes and turns pushes, pops and the back key into phase changes, animations
 * and completed result futures. A route is pending until installed, then active, popping while it
 * leaves, and finally removed. The navigator builds an entry view per route; the entry's state
 * owns the animation controller, lends it to the route and reports back through
 * entryAnimationDone, which drops routes that have finished leaving. Results complete when a route
 * starts to leave, not when its animation ends. Routes hold plain pointers to navigator,
 * controller and pop guards, which are cleared when those are disposed.
 */
#include "toolkit/ui/navigation/navigator.h"

#include <Qt>
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {

namespace {

constexpr async::Duration kPageTransition{300000};

// The navigators of each view root, outermost first: the back key goes to
// the first.
std::map<ViewRoot*, std::vector<NavigatorState*>>& navigators() {
  static std::map<ViewRoot*, std::vector<NavigatorState*>> all;
  return all;
}

std::function<void()>& leaveHandler() {
  static std::function<void()> handler;
  return handler;
}

// Only the press counts; if the release did too, one keystroke would pop twice.
bool isBackKey(const KeyEvent& e) {
  return e.phase == KeyPhase::down && (e.key == Qt::Key_Escape || e.key == Qt::Key_Back);
}

}  // namespace

// ---------------------------------------------------------------------------
// Route

Route::Route(RouteSettings settings) : settings_(std::move(settings)) {}

// Catches a route dropped before it was popped, so whoever waits on popped() gets an empty result
// instead of waiting forever.
Route::~Route() { completer_.tryComplete(std::any()); }

async::Duration Route::transitionDuration() const { return kPageTransition; }

bool Route::isCurrent() const { return navigator_ && navigator_->currentRoute() == this; }

// Counts active routes only: a route below that is still animating out does not stop this one from
// being first.
bool Route::isFirst() const {
  if (!navigator_) return false;
  auto active = navigator_->routes();
  return !active.empty() && active.front().get() == this;
}

// Without a controller, as before the entry is mounted, an active route counts as fully in and any
// other as out.
double Route::animationValue() const { return animation_ ? animation_->value() : (phase_ == Phase::active ? 1 : 0); }

ViewPtr Route::buildTransitions(BuildContext&, double, ViewPtr child) { return child; }

int Route::addLocalHistoryEntry(std::function<void()> onRemove) {
  // Ids are not reused within a route, so removing an entry that pop has already taken is
  // harmless.
  const int id = nextLocalId_++;
  localHistory_.push_back({id, std::move(onRemove)});
  return id;
}

// Drops the entry without calling its onRemove; only pop calls it.
void Route::removeLocalHistoryEntry(int id) {
  std::erase_if(localHistory_, [id](const auto& e) { return e.first == id; });
}

void Route::addPopGuard(PopGuard* guard) {
  if (std::find(guards_.begin(), guards_.end(), guard) == guards_.end()) guards_.push_back(guard);
}

void Route::removePopGuard(PopGuard* guard) { std::erase(guards_, guard); }

// Every guard has to agree; a route without guards may be popped.
bool Route::popGuardsAllow() const {
  return std::all_of(guards_.begin(), guards_.end(), [](PopGuard* g) { return g->canPop(); });
}

void Route::notifyPopInvoked(bool didPop) {
  // Walks a copy, since a callback may add or remove guards and upset the iteration. A callback
  // that throws is reported and the remaining guards are still told.
  auto copy = guards_;
  for (PopGuard* g : copy) {
    try {
      g->popInvoked(didPop);
    } catch (...) {
      reportUncaught("pop guard", std::current_exception());
    }
  }
}

void Route::changedInternalState() {
  // Set only while the page is mounted; otherwise there is nothing to rebuild and the call does
  // nothing.
  if (rebuildPage_) rebuildPage_();
}

ViewPtr PageRoute::buildTransitions(BuildContext& context, double animation, ViewPtr child) {
  const TargetPlatform platform = context.media().platform;
  if (platform == TargetPlatform::iOS || platform == TargetPlatform::macOS) {
    // Offsets are fractions of the child's size: 0 starts a full width to the right, 1 ends in
    // place.
    return fractionalTranslation({1 - curves::easeOutCubic(animation), 0}, std::move(child));
  }
  // Fading up from a quarter of the height below.
  return fractionalTranslation({0, 0.25 * (1 - curves::fastOutSlowIn(animation))},
                               opacity(curves::easeIn(animation), std::move(child)));
}

// ---------------------------------------------------------------------------
// Route views: the entry runs the transition; the page inside is built once.

class RoutePageView final : public StatefulView {
 public:
  // Shared ownership keeps the route alive for its mounted view even after the navigator has
  // erased it from the history.
  std::shared_ptr<Route> route;
  std::unique_ptr<StateBase> createState() const override;
};

class RoutePageState final : public State<RoutePageView> {
 public:
  void initState() override {
    view().route->rebuildPage_ = [this] { setState(); };
  }
  // The callback captures this state, so it must not outlive it.
  void dispose() override { view().route->rebuildPage_ = nullptr; }
  ViewPtr build(BuildContext& context) override { return view().route->buildPage(context); }
  Route& route() const { return *view().route; }
};

std::unique_ptr<StateBase> RoutePageView::createState() const { return std::make_unique<RoutePageState>(); }

class RouteEntryView final : public StatefulView {
 public:
  std::shared_ptr<Route> route;
  std::unique_ptr<StateBase> createState() const override;
};

class RouteEntryState final : public State<RouteEntryView> {
 public:
  void initState() override {
    Route& r = *view().route;
    // With animations disabled the controller gets a zero duration and the route appears at once.
    const bool still = context().media().disableAnimations;
    controller_ = std::make_unique<AnimationController>(context(), still ? async::Duration(0) : r.transitionDuration());
    r.animation_ = controller_.get();
    controller_->addListener([this] { setState(); });
    controller_->addStatusListener([this](AnimationStatus s) {
      Route& route = *view().route;
      // The route may have been finalized while its controller was still running; there is no
      // navigator left to tell then.
      if (!route.navigator_) return;
      if (s == AnimationStatus::completed) route.navigator_->entryAnimationDone(route, true);
      // Reaching 0 ends the route only when it is popping. An active route whose controller is
      // brought to 0 in another way stays on the stack.
      if (s == AnimationStatus::dismissed && route.phase_ == Route::Phase::popping) {
        route.navigator_->entryAnimationDone(route, false);
      }
    });
    // The same page view is handed to buildTransitions at each step, so a tick of the animation
    // rebuilds the wrapping and not the page.
    page_ = [&] {
      auto p = std::make_shared<RoutePageView>();
      p->route = view().route;
      return p;
    }();
    // Routes installed without animation, such as the initial one, take the other branch and start
    // fully in.
    if (r.animateIn_ && !still && r.transitionDuration().count() > 0) {
      controller_->forward();
    } else {
      controller_->setValue(1);
      // Told after this frame: the navigator is building now.
      if (ViewRoot* root = context().root()) {
        // The callback captures this, so whileAlive ties it to the entry's lifetime in case the
        // entry is gone by then.
        root->addPostFrameCallback(async::whileAlive(lifetime(), [this] {
          Route& route = *view().route;
          if (route.navigator_) route.navigator_->entryAnimationDone(route, true);
        }));
      }
    }
  }

  void dispose() override {
    Route& r = *view().route;
    // Clears the route's pointer before the controller is destroyed, but only if it is still this
    // one: another entry may have set its own since.
    if (r.animation_ == controller_.get()) r.animation_ = nullptr;
    controller_.reset();
  }

  ViewPtr build(BuildContext& context) override {
    Route& r = *view().route;
    const double value = controller_ ? controller_->value() : 1;
    ViewPtr content = r.buildTransitions(context, value, page_);
    std::vector<ViewPtr> layers;
    if (auto barrier = r.barrierColor()) {
      // The barrier fades with the transition: an alpha of 128 at value 0.5 is drawn as 64. The
      // clamp keeps the alpha in range should the value overshoot 0..1.
      const Color c = barrier->withAlpha(int(std::lround(barrier->alpha() * std::clamp(value, 0.0, 1.0))));
      // A weak reference, so the tap callback does not keep a removed route alive.
      std::weak_ptr<Route> weak = view().route;
      Gestures g;
      // Stops input from reaching the routes below, whether or not the barrier dismisses.
      g.behavior = HitTestBehavior::opaque;
      g.onTap = [weak] {
        auto route = weak.lock();
        // isCurrent() also proves that the navigator is set, so it has to come before the call
        // through navigator(). maybePop lets the pop guards refuse, as with the back key.
        if (route && route->barrierDismissible() && route->isCurrent()) route->navigator()->maybePop();
      };
      layers.push_back(gestureDetector(std::move(g), box({.color = c})));
    }
    layers.push_back(content);
    ViewPtr all = layers.size() == 1 ? layers.front() : stack(std::move(layers), alignments::topLeft, StackFit::expand);
    // A route on its way out no longer takes input.
    return ignorePointer(all, r.phase_ != Route::Phase::active);
  }

 private:
  std::unique_ptr<AnimationController> controller_;
  ViewPtr page_;
};

std::unique_ptr<StateBase> RouteEntryView::createState() const { return std::make_unique<RouteEntryState>(); }

// ---------------------------------------------------------------------------
// NavigatorState

NavigatorState::NavigatorState() = default;
NavigatorState::~NavigatorState() = default;

NavigatorState& NavigatorState::of(BuildContext& context) {
  NavigatorState* n = maybeOf(context);
  if (!n) throw std::logic_error("no navigator above this context");
  return *n;
}

NavigatorState* NavigatorState::maybeOf(BuildContext& context) {
  // The navigator's own context reaches the navigator itself.
  if (auto* element = dynamic_cast<Element*>(&context)) {
    if (auto* self = dynamic_cast<NavigatorState*>(element->state())) return self;
  }
  return context.findAncestorState<NavigatorState>();
}

void NavigatorState::initState() {
  const auto& o = view().options;
  if (o.key) o.key->state_ = this;
  // A nested navigator is mounted inside a page of the outer one and thus later, so appending
  // keeps the outermost first.
  if (ViewRoot* root = context().root()) navigators()[root].push_back(this);
  keys_ = std::make_unique<FocusNode>("navigator");
  // The node exists for its key handler: it cannot take the focus and traversal passes over it.
  keys_->handlesUnfocused = true;
  keys_->skipTraversal = true;
  keys_->canRequestFocus = false;
  keys_->onKey = [this](const KeyEvent& e) {
    if (!isBackKey(e)) return false;
    ViewRoot* root = context().root();
    auto& list = navigators()[root];
    // Only the outermost navigator may end in leaving the app. A nested one returns false when it
    // has nothing to pop, which leaves the key unhandled.
    if (!list.empty() && list.front() == this) return handleBackKey(*root);
    return maybePop();
  };
  if (auto route = generate({o.initialRoute, {}})) install(route, false);
}

void NavigatorState::dispose() {
  const auto& o = view().options;
  // Another navigator may have taken over the key in the meantime; its pointer must stay.
  if (o.key && o.key->state_ == this) o.key->state_ = nullptr;
  for (auto& [root, list] : navigators()) std::erase(list, this);
  // Also drops roots left without navigators, so the map does not hold on to pointers of closed
  // ones.
  std::erase_if(navigators(), [](const auto& e) { return e.second.empty(); });
  // Routes can outlive the navigator through other owners. Their waiters get an empty result, and
  // the cleared pointer makes them inactive.
  for (auto& r : history_) {
    r->completer_.tryComplete(std::any());
    r->phase_ = Route::Phase::removed;
    r->navigator_ = nullptr;
  }
  history_.clear();
}

// Asks onGenerateRoute first and onUnknownRoute only when that gave null. An exception from either
// is reported and ends the search, giving null; the push methods accept that.
std::shared_ptr<Route> NavigatorState::generate(const RouteSettings& settings) {
  const auto& o = view().options;
  std::shared_ptr<Route> route;
  try {
    if (o.onGenerateRoute) route = o.onGenerateRoute(settings);
    if (!route && o.onUnknownRoute) route = o.onUnknownRoute(settings);
  } catch (...) {
    reportUncaught("generating route " + settings.name, std::current_exception());
  }
  if (!route) debugPrint("🔴 no route for \"" + settings.name + "\" and no unknown-route fallback");
  return route;
}

void NavigatorState::install(const std::shared_ptr<Route>& route, bool animate) {
  // A phase never returns to pending, so a popped route cannot be pushed again; make a new one
  // instead.
  if (route->navigator_ || route->phase_ != Route::Phase::pending) {
    throw std::logic_error("a route can be pushed only once");
  }
  route->navigator_ = this;
  // The id becomes the view key in build, which ties the entry's state to its route when the list
  // around it changes.
  route->id_ = nextId_++;
  route->phase_ = Route::Phase::active;
  route->animateIn_ = animate;
  history_.push_back(route);
  setState();
}

async::Future<std::any> NavigatorState::push(std::shared_ptr<Route> route) {
  // A null route, as from an unknown name, completes at once with an empty result, so the caller
  // does not wait for a page that never shows.
  if (!route) {
    async::Completer<std::any> none;
    none.complete(std::any());
    return none.future();
  }
  install(route, true);
  return route->popped();
}

async::Future<std::any> NavigatorState::pushNamed(const std::string& name, std::any arguments) {
  return push(generate({name, std::move(arguments)}));
}

// Replaces the topmost active route without asking its pop guards or running its local history.
// With a null route nothing is replaced.
async::Future<std::any> NavigatorState::pushReplacement(std::shared_ptr<Route> route, std::any result) {
  if (!route) return push(nullptr);
  std::shared_ptr<Route> old;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if ((*it)->phase_ == Route::Phase::active) {
      old = *it;
      break;
    }
  }
  if (old) {
    // The old route stays drawn below the new one until it is in.
    old->phase_ = Route::Phase::popping;
    old->completer_.tryComplete(std::move(result));
    // Runs from entryAnimationDone once the new route is fully in. The weak reference allows for
    // the old route being gone by then.
    route->afterPushed_.push_back([this, weak = std::weak_ptr<Route>(old)] {
      if (auto r = weak.lock()) finalize(*r);
    });
  }
  return push(std::move(route));
}

async::Future<std::any> NavigatorState::pushReplacementNamed(const std::string& name, std::any arguments,
                                                             std::any result) {
  return pushReplacement(generate({name, std::move(arguments)}), std::move(result));
}

// Walks down from the top and stops at the first active route that `keep` accepts; those below it
// stay without being asked. With A, B, C on the stack and `keep` true only for B, C goes and both
// A and B stay. An empty `keep` removes all active routes. Their results are empty, and they stay
// drawn until the new route is in.
async::Future<std::any> NavigatorState::pushAndRemoveUntil(std::shared_ptr<Route> route,
                                                           const std::function<bool(const Route&)>& keep) {
  if (!route) return push(nullptr);
  std::vector<std::weak_ptr<Route>> gone;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    Route& r = **it;
    if (r.phase_ != Route::Phase::active) continue;
    if (keep && keep(r)) break;
    r.phase_ = Route::Phase::popping;
    r.completer_.tryComplete(std::any());
    gone.push_back(*it);
  }
  route->afterPushed_.push_back([this, gone] {
    for (const auto& w : gone) {
      if (auto r = w.lock()) finalize(*r);
    }
  });
  return push(std::move(route));
}

async::Future<std::any> NavigatorState::clearAndPushNamed(const std::string& name, std::any arguments) {
  return pushAndRemoveUntil(generate({name, std::move(arguments)}), [](const Route&) { return false; });
}

std::vector<std::shared_ptr<Route>> NavigatorState::routes() const {
  std::vector<std::shared_ptr<Route>> out;
  for (const auto& r : history_) {
    if (r->phase_ == Route::Phase::active) out.push_back(r);
  }
  return out;
}

// Skips routes on their way out: while C animates away above B, B is already current.
Route* NavigatorState::currentRoute() const {
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if ((*it)->phase_ == Route::Phase::active) return it->get();
  }
  return nullptr;
}

// Local history makes even the first route poppable. Pop guards are not consulted here.
bool NavigatorState::canPop() const {
  Route* top = currentRoute();
  if (!top) return false;
  return top->hasLocalHistory() || routes().size() > 1;
}

bool NavigatorState::pop(std::any result) {
  Route* top = currentRoute();
  if (!top) return false;
  if (top->hasLocalHistory()) {
    // The entry is taken off before its callback runs, so a callback that pops again meets the
    // next one. `result` is not used in this case, as the route itself stays.
    auto entry = top->localHistory_.back();
    top->localHistory_.pop_back();
    if (entry.second) {
      try {
        entry.second();
      } catch (...) {
        reportUncaught("local history entry", std::current_exception());
      }
    }
    return true;
  }
  // The first route stays: a navigator is never left empty.
  if (routes().size() <= 1) return false;
  completeAndRemove(*top, std::move(result), true);
  return true;
}

// Each local history entry costs a round of its own. With A, B and C, one entry on B and a stop at
// A, the rounds take C, B's entry, then B. Without a stop it ends at the first route, where pop
// returns false.
void NavigatorState::popUntil(const std::function<bool(const Route&)>& stop) {
  while (Route* top = currentRoute()) {
    if (stop && stop(*top)) break;
    if (!pop()) break;
  }
}

// Ignores routes of other navigators and routes already removed. One that is animating out is cut
// short and keeps the result it was popped with.
void NavigatorState::removeRoute(const std::shared_ptr<Route>& route, std::any result) {
  if (!route || route->navigator_ != this) return;
  if (route->phase_ == Route::Phase::active) route->completer_.tryComplete(std::move(result));
  finalize(*route);
}

bool NavigatorState::maybePop() {
  Route* top = currentRoute();
  if (!top) return false;
  if (top->hasLocalHistory()) return pop();
  // Guards are asked before the routes are counted, so a guard on the first route can hold the app
  // open. A refusal returns true: the key is used up and the caller must not leave the app.
  if (!top->popGuardsAllow()) {
    top->notifyPopInvoked(false);
    return true;
  }
  if (routes().size() <= 1) return false;
  // With animations off, pop finalizes the route at once and may drop the last reference; this one
  // keeps it alive for the notification below.
  std::shared_ptr<Route> keep = top->shared_from_this();
  pop();
  keep->notifyPopInvoked(true);
  return true;
}

void NavigatorState::completeAndRemove(Route& route, std::any result, bool animate) {
  if (route.phase_ != Route::Phase::active) return;
  // Changed before anything else, so the route below is current by the time the result is
  // delivered.
  route.phase_ = Route::Phase::popping;
  route.completer_.tryComplete(std::move(result));
  const bool still = context().media().disableAnimations;
  // There is no controller if the route is popped before its entry was mounted; it is then removed
  // directly. Otherwise the entry's status listener leads to finalize once the controller is back
  // at 0.
  if (animate && route.animation_ && !still && route.reverseTransitionDuration().count() > 0) {
    route.animation_->setDuration(route.reverseTransitionDuration());
    route.animation_->reverse();
    setState();
  } else {
    finalize(route);
  }
}

void NavigatorState::finalize(Route& route) {
  // Several paths can end here for one route, so a second call does nothing.
  if (route.phase_ == Route::Phase::removed) return;
  // Counts only for a route that has no result yet.
  route.completer_.tryComplete(std::any());
  route.phase_ = Route::Phase::removed;
  route.navigator_ = nullptr;
  // This may destroy the route, so `route` must not be used afterwards.
  std::erase_if(history_, [&](const std::shared_ptr<Route>& r) { return r.get() == &route; });
  setState();
}

void NavigatorState::entryAnimationDone(Route& route, bool forward) {
  if (forward) {
    // Taken out first, so the callbacks run once even if the controller completes again later.
    auto callbacks = std::move(route.afterPushed_);
    route.afterPushed_.clear();
    for (auto& c : callbacks) c();
    setState();  // routes now covered by an opaque one go offstage
  } else if (route.phase_ == Route::Phase::popping) {
    finalize(route);
  }
}

void NavigatorState::entryMounted(Route&) {}

ViewPtr NavigatorState::build(BuildContext&) {
  // Routes under a fully shown opaque route are kept (offstage) but not drawn.
  std::vector<ViewPtr> entries(history_.size());
  bool covered = false;
  for (std::size_t i = history_.size(); i-- > 0;) {
    const auto& r = history_[i];
    auto entry = std::make_shared<RouteEntryView>();
    entry->route = r;
    entry->key = Key(static_cast<long long>(r->id_));
    // A covered route that does not maintain state gets no entry: its view state is lost and built
    // anew when it is uncovered.
    if (covered && !r->maintainState()) continue;
    entries[i] = keyed(Key(static_cast<long long>(r->id_)), offstage(covered, entry));
    // A route hides those below only when it is active and at rest fully in. With opaque A and B,
    // both are drawn while B slides in, A goes offstage once B has settled, and A shows again as
    // soon as B starts popping.
    if (r->opaque() && r->phase_ == Route::Phase::active && r->animation_ && r->animation_->value() >= 1 &&
        !r->animation_->isAnimating()) {
      covered = true;
    }
  }
  // Removes the slots of routes skipped above.
  std::erase(entries, nullptr);
  PointerCallbacks back;
  // The back button counts wherever it is pressed, also over empty space.
  back.behavior = HitTestBehavior::translucent;
  back.onPointerDown = [this](const PointerEvent& e) {
    // The buttons are a bit mask, so back counts along with others: 0x09 & 0x08 is 0x08.
    if (!(e.buttons & kBackMouseButton)) return;
    ViewRoot* root = context().root();
    auto& list = navigators()[root];
    if (!list.empty() && list.front() == this) handleBackKey(*root);
    else maybePop();
  };
  return focus({.node = keys_.get()},
               listener(std::move(back), stack(std::move(entries), alignments::topLeft, StackFit::expand)));
}

// ---------------------------------------------------------------------------

ViewPtr navigator(NavigatorOptions options) {
  auto v = std::make_shared<NavigatorView>();
  v->options = std::move(options);
  return v;
}

Route* routeOf(BuildContext& context) {
  // Finds the nearest page, so inside a nested navigator the answer is the inner route. Contexts
  // outside a page, such as the navigator's own, may yield an outer route or null.
  auto* page = context.findAncestorState<RoutePageState>();
  return page ? &page->route() : nullptr;
}

StillShown::StillShown(StateBase& state) : lifetime_(state.lifetime()) {
  if (state.mounted()) {
    if (Route* r = routeOf(state.context())) {
      route_ = r->weak_from_this();
      // Needed because an empty weak pointer looks the same as an expired one: no route must count
      // as shown, a vanished route must not.
      hadRoute_ = true;
    }
  }
}

bool StillShown::operator()() const {
  if (lifetime_.expired()) return false;
  if (!hadRoute_) return true;
  auto r = route_.lock();
  // A popped route counts as gone at once, although its views stay mounted while it animates out.
  return r && r->isActive();
}

namespace {

class PopScopeView final : public StatefulView {
 public:
  PopScopeOptions options;
  ViewPtr child;
  std::unique_ptr<StateBase> createState() const override;
};

class PopScopeState final : public State<PopScopeView>, public PopGuard {
 public:
  void initState() override {
    // Outside any route there is nothing to guard and the view just shows its child.
    if (Route* r = routeOf(context())) {
      route_ = r->weak_from_this();
      r->addPopGuard(this);
    }
  }
  void dispose() override {
    // The route holds a plain pointer to this guard, so it has to be withdrawn before the state
    // goes away.
    if (auto r = route_.lock()) r->removePopGuard(this);
  }
  ViewPtr build(BuildContext&) override { return view().child; }
  // Read from the view at the time of asking, so changed options apply without registering again.
  bool canPop() const override { return view().options.canPop; }
  void popInvoked(bool didPop) override {
    if (view().options.onPopInvoked) view().options.onPopInvoked(didPop);
  }

 private:
  std::weak_ptr<Route> route_;
};

std::unique_ptr<StateBase> PopScopeView::createState() const { return std::make_unique<PopScopeState>(); }

}  // namespace

ViewPtr popScope(PopScopeOptions options, ViewPtr child) {
  auto v = std::make_shared<PopScopeView>();
  v->options = std::move(options);
  v->child = std::move(child);
  return v;
}

bool handleBackKey(ViewRoot& root) {
  // find rather than [], so asking about a root without navigators adds no entry for it.
  auto it = navigators().find(&root);
  if (it == navigators().end() || it->second.empty()) {
    leaveApp();
    return true;
  }
  // maybePop is false only when there was nothing to pop and no guard refused. The key counts as
  // handled either way.
  if (!it->second.front()->maybePop()) leaveApp();
  return true;
}

void setLeaveAppHandler(std::function<void()> handler) { leaveHandler() = std::move(handler); }

void leaveApp() {
  // Calling an empty std::function would throw, so without a handler this does nothing.
  if (!leaveHandler()) return;
  try {
    leaveHandler()();
  } catch (...) {
    reportUncaught("leaving the app", std::current_exception());
  }
}

}  // namespace selvane::ui
