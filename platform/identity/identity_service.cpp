/*
 * Holds the signed-in user and reports changes to listeners through a source shared by the service
 * and its streams. Publishing changes the current value at once but delivers it in a later
 * microtask, while updateCurrent changes it without telling anyone. The default process-wide
 * service never publishes a user, so its current user stays empty.
 */
#include "platform/identity/identity_service.h"

#include <algorithm>

#include "platform/instance_slot.h"

namespace selvane::platform::identity {

// The base text is built before the members are initialised, so both strings are read before they
// are moved.
IdentityException::IdentityException(std::string code, std::string message)
    : std::runtime_error("[identity/" + code + "] " + message), code_(std::move(code)), message_(std::move(message)) {}

// A stream source that hands every new listener the current value first, and
// every later value to all listeners present when it is published.
struct IdentityService::Source : async::detail::StreamSource<std::optional<IdentityUser>>,
                                 std::enable_shared_from_this<IdentityService::Source> {
  using Value = std::optional<IdentityUser>;
  using Listener = async::detail::StreamListener<Value>;

  // currentUser() reads this directly, so it can be ahead of what listeners have received.
  Value current;
  std::vector<std::shared_ptr<Listener>> listeners;

  struct Sub : async::detail::SubscriptionCore {
    // Weak, so a subscription does not keep the source alive; cancelling after the source is gone
    // only sets the flag.
    std::weak_ptr<Source> source;
    std::shared_ptr<Listener> listener;
    void cancel() override {
      // Queued microtasks hold their own pointers to the listener, so removal from the list does
      // not withdraw it from them; the flag still marks it as cancelled.
      listener->cancelled = true;
      if (auto s = source.lock()) std::erase(s->listeners, listener);
    }
  };

  std::shared_ptr<async::detail::SubscriptionCore> subscribe(std::shared_ptr<Listener> listener) override {
    auto sub = std::make_shared<Sub>();
    sub->source = weak_from_this();
    sub->listener = listener;
    listeners.push_back(listener);
    // The value is captured now, not when the microtask runs. If A is current and B is published
    // straight after subscribing, A is queued for this listener and then B.
    async::scheduleMicrotask([listener, value = current] { listener->data(value); });
    return sub;
  }

  void publish(Value value) {
    current = value;
    // Copying the list fixes who is told. A listener added after this gets the value once, from
    // subscribe, and callbacks can subscribe or cancel without disturbing the loop.
    auto targets = listeners;
    async::scheduleMicrotask([targets = std::move(targets), value = std::move(value)] {
      for (const auto& listener : targets) listener->data(value);
    });
  }
};

// The source must be owned by a shared_ptr, or weak_from_this() in subscribe would give an empty
// pointer and cancelling would not remove the listener.
IdentityService::IdentityService() : source_(std::make_shared<Source>()) {}
IdentityService::~IdentityService() = default;

std::optional<IdentityUser> IdentityService::currentUser() const { return source_->current; }

async::Stream<std::optional<IdentityUser>> IdentityService::authStateChanges() const {
  return async::Stream<std::optional<IdentityUser>>(source_);
}

void IdentityService::publish(std::optional<IdentityUser> user) { source_->publish(std::move(user)); }
void IdentityService::updateCurrent(IdentityUser user) { source_->current = std::move(user); }

namespace {
IdentityException unavailable() {
  return IdentityException("unavailable", "The identity service is not available on this device.");
}
}  // namespace

IdentityService& IdentityService::instance() {
  return instanceOrMake<IdentityService, UnavailableIdentityService>();
}

void IdentityService::overrideInstance(std::unique_ptr<IdentityService> service) {
  replaceInstanceKeepingOld(std::move(service));
}

// Fails with no-current-user, not unavailable, so callers can treat it as an ordinary signed-out
// state.
async::Future<std::string> UnavailableIdentityService::getIdToken() {
  return async::makeErrorFuture<std::string>(std::make_exception_ptr(IdentityException("no-current-user", "No user is signed in.")));
}
async::Future<UserCredential> UnavailableIdentityService::signInWithCredential(IdentityCredential) {
  return async::makeErrorFuture<UserCredential>(std::make_exception_ptr(unavailable()));
}
async::Future<void> UnavailableIdentityService::updateDisplayName(std::string) {
  return async::makeErrorFuture<void>(std::make_exception_ptr(unavailable()));
}
async::Future<void> UnavailableIdentityService::deleteUser() {
  return async::makeErrorFuture<void>(std::make_exception_ptr(unavailable()));
}
// Nobody can be signed in, so signing out always succeeds.
async::Future<void> UnavailableIdentityService::signOut() { return async::makeReadyFuture(); }

}  // namespace selvane::platform::identity
