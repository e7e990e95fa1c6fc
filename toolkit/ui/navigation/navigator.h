#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::ui {

class AnimationController;
class FocusNode;
class NavigatorState;

// The name and arguments of a navigation request.
struct RouteSettings {
  std::string name;
  std::any arguments;
};

// Asked by a route whether the back key may pop it (a pop guard view).
class PopGuard {
 public:
  virtual ~PopGuard() = default;
  virtual bool canPop() const = 0;
  // After the back key was handled: whether the route was popped.
  virtual void popInvoked(bool didPop) = 0;
};

// One screen or popup on a navigator: built when shown, animated in on push
// and out on pop, completing its result future when popped or removed.
class Route : public std::enable_shared_from_this<Route> {
 public:
  explicit Route(RouteSettings settings = {});
  virtual ~Route();
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  const RouteSettings& settings() const { return settings_; }
  NavigatorState* navigator() const { return navigator_; }
  // On its navigator and not popped or removed.
  bool isActive() const { return navigator_ != nullptr && phase_ == Phase::active; }
  // The topmost active route of its navigator.
  bool isCurrent() const;
  bool isFirst() const;
  // Completes with the pop result (empty when popped without one).
  async::Future<std::any> popped() const { return completer_.future(); }
  // The transition's progress, 0 (out) to 1 (in).
  double animationValue() const;
  // The controller of the transition while the route is shown (sheets drag it).
  AnimationController* animationController() const { return animation_; }

  virtual async::Duration transitionDuration() const;
  virtual async::Duration reverseTransitionDuration() const { return transitionDuration(); }
  // Opaque routes hide the routes below once they are fully in.
  virtual bool opaque() const { return true; }
  virtual bool maintainState() const { return true; }
  // A barrier over the routes below (popups); tapping it pops when dismissible.
  virtual std::optional<Color> barrierColor() const { return std::nullopt; }
  virtual bool barrierDismissible() const { return false; }

  // The route's content; built once and kept while the route animates.
  virtual ViewPtr buildPage(BuildContext& context) = 0;
  // Wraps the content for the transition at `animation` (0..1).
  virtual ViewPtr buildTransitions(BuildContext& context, double animation, ViewPtr child);

  // Entries popped before the route itself (an open drawer): pop removes the
  // newest entry and calls its `onRemove` instead of popping the route.
  int addLocalHistoryEntry(std::function<void()> onRemove);
  void removeLocalHistoryEntry(int id);
  bool hasLocalHistory() const { return !localHistory_.empty(); }

  void addPopGuard(PopGuard* guard);
  void removePopGuard(PopGuard* guard);
  bool popGuardsAllow() const;
  void notifyPopInvoked(bool didPop);

  // Rebuilds the route's content (its state changed outside any view).
  void changedInternalState();

 private:
  friend class NavigatorState;
  friend class RouteEntryState;
  friend class RoutePageState;
  enum class Phase { pending, active, popping, removed };
  RouteSettings settings_;
  NavigatorState* navigator_ = nullptr;
  Phase phase_ = Phase::pending;
  int id_ = 0;
  AnimationController* animation_ = nullptr;
  bool animateIn_ = true;
  async::Completer<std::any> completer_;
  std::vector<std::pair<int, std::function<void()>>> localHistory_;
  int nextLocalId_ = 1;
  std::vector<PopGuard*> guards_;
  std::function<void()> rebuildPage_;
  std::vector<std::function<void()>> afterPushed_;
};

using RouteBuilder = std::function<ViewPtr(BuildContext&)>;

// A full-screen page in the platform's style: sliding in from the right on
// Apple platforms, fading up elsewhere.
class PageRoute : public Route {
 public:
  PageRoute(RouteBuilder builder, RouteSettings settings = {}) : Route(std::move(settings)), builder_(std::move(builder)) {}
  ViewPtr buildPage(BuildContext& context) override { return builder_(context); }
  ViewPtr buildTransitions(BuildContext& context, double animation, ViewPtr child) override;

 private:
  RouteBuilder builder_;
};

inline std::shared_ptr<PageRoute> pageRoute(RouteBuilder builder, RouteSettings settings = {}) {
  return std::make_shared<PageRoute>(std::move(builder), std::move(settings));
}

using RouteFactory = std::function<std::shared_ptr<Route>(const RouteSettings&)>;

// A handle code without a view context uses to reach a navigator.
class NavigatorKey {
 public:
  NavigatorKey() = default;
  NavigatorKey(const NavigatorKey&) = delete;
  NavigatorKey& operator=(const NavigatorKey&) = delete;
  // The navigator while it is shown; null before it is built and after.
  NavigatorState* currentState() const { return state_; }

 private:
  friend class NavigatorState;
  NavigatorState* state_ = nullptr;
};

struct NavigatorOptions {
  NavigatorKey* key = nullptr;
  std::string initialRoute = "/";
  RouteFactory onGenerateRoute;
  // Makes the route for a name `onGenerateRoute` did not know.
  RouteFactory onUnknownRoute;
};

// A stack of routes, the topmost shown over the others.
ViewPtr navigator(NavigatorOptions options);

// The pop result as a T (none when popped without one, or with another type).
// Made with a completer rather than a coroutine: a result that arrives as the
// app shuts down leaves no suspended frame behind.
template <class T>
async::Future<std::optional<T>> resultAs(async::Future<std::any> popped) {
  async::Completer<std::optional<T>> typed;
  popped.onComplete([typed](const async::Future<std::any>& done) {
    if (done.hasError()) {
      typed.tryCompleteError(done.error());
      return;
    }
    const std::any& value = done.get();
    if constexpr (std::is_same_v<T, std::any>) {
      typed.tryComplete(value.has_value() ? std::optional<T>(value) : std::optional<T>());
    } else if (const T* v = std::any_cast<T>(&value)) {
      typed.tryComplete(std::optional<T>(*v));
    } else {
      typed.tryComplete(std::optional<T>());
    }
  });
  return typed.future();
}

class NavigatorState final : public State<class NavigatorView> {
 public:
  NavigatorState();
  ~NavigatorState() override;

  // The nearest navigator above `context`; throws when there is none.
  static NavigatorState& of(BuildContext& context);
  static NavigatorState* maybeOf(BuildContext& context);

  async::Future<std::any> push(std::shared_ptr<Route> route);
  template <class T>
  async::Future<std::optional<T>> push(std::shared_ptr<Route> route) {
    return resultAs<T>(push(std::move(route)));
  }
  // Builds the route through onGenerateRoute, or the unknown-route fallback.
  async::Future<std::any> pushNamed(const std::string& name, std::any arguments = {});
  template <class T>
  async::Future<std::optional<T>> pushNamed(const std::string& name, std::any arguments = {}) {
    return resultAs<T>(pushNamed(name, std::move(arguments)));
  }
  // Replaces the current route (which completes with `result`).
  async::Future<std::any> pushReplacement(std::shared_ptr<Route> route, std::any result = {});
  async::Future<std::any> pushReplacementNamed(const std::string& name, std::any arguments = {},
                                               std::any result = {});
  // Pushes and then removes every route below for which `keep` is false.
  async::Future<std::any> pushAndRemoveUntil(std::shared_ptr<Route> route,
                                             const std::function<bool(const Route&)>& keep);
  // Pushes the named route and removes every other one.
  async::Future<std::any> clearAndPushNamed(const std::string& name, std::any arguments = {});

  bool canPop() const;
  // Pops the current route with `result`; false when nothing can be popped.
  bool pop(std::any result = {});
  void popUntil(const std::function<bool(const Route&)>& stop);
  // Removes one route wherever it is, without animation.
  void removeRoute(const std::shared_ptr<Route>& route, std::any result = {});
  // The back key: asks the current route's pop guards, pops when allowed.
  // False when there is nothing to pop (the app itself may then leave).
  bool maybePop();

  // Active routes, bottom first.
  std::vector<std::shared_ptr<Route>> routes() const;
  Route* currentRoute() const;

  void initState() override;
  void dispose() override;
  ViewPtr build(BuildContext& context) override;

  // Internal: the entry of `route` finished its transition.
  void entryAnimationDone(Route& route, bool forward);
  void entryMounted(Route& route);

 private:
  std::shared_ptr<Route> generate(const RouteSettings& settings);
  void install(const std::shared_ptr<Route>& route, bool animate);
  void finalize(Route& route);
  void completeAndRemove(Route& route, std::any result, bool animate);

  std::vector<std::shared_ptr<Route>> history_;
  int nextId_ = 1;
  std::unique_ptr<FocusNode> keys_;
};

class NavigatorView final : public StatefulView {
 public:
  NavigatorOptions options;
  std::unique_ptr<StateBase> createState() const override { return std::make_unique<NavigatorState>(); }
};

// The route whose content holds `context`; null outside any route.
Route* routeOf(BuildContext& context);

// For code that resumes after a wait: true while the state is mounted and
// its route (if any) has not been popped or removed.
class StillShown {
 public:
  explicit StillShown(StateBase& state);
  bool operator()() const;

 private:
  std::weak_ptr<void> lifetime_;
  std::weak_ptr<Route> route_;
  bool hadRoute_ = false;
};

struct PopScopeOptions {
  // False: the back key does not pop this route.
  bool canPop = true;
  std::function<void(bool didPop)> onPopInvoked;
};
// Decides for the route around it whether the back key may pop it.
ViewPtr popScope(PopScopeOptions options, ViewPtr child);

// The back key of a window (Escape, the mouse's back button, a phone's back
// button): the root navigator of `root` pops, or the app leaves.
bool handleBackKey(ViewRoot& root);
// What "leave the app" does; the host sets it (by default nothing).
void setLeaveAppHandler(std::function<void()> handler);
void leaveApp();

// The mouse button that means "back" (Qt::BackButton).
inline constexpr int kBackMouseButton = 0x08;

}  // namespace selvane::ui
