/*
 * Moves events from a StreamController to the callbacks given to Stream::listen. Listening wraps
 * the callbacks in a StreamListener, passes it to the stream's source and returns a handle that
 * cancels it. The ControllerCore turns an add, addError or close into one Event, which it buffers,
 * drops or schedules for a snapshot of its listeners. map and where insert a DerivedSource, which
 * listens upstream once per listener of its own. Nothing here locks, so the parts of one stream
 * belong on one thread.
 */
#pragma once

// Streams of events on the event loop. Controllers deliver every event after
// the current step (in a microtask), in the order added. A broadcast stream
// delivers each event to the listeners present when it was added; a
// single-subscription stream buffers events until its one listener arrives.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::async {

namespace detail {

struct SubscriptionCore {
  virtual ~SubscriptionCore() = default;
  virtual void cancel() = 0;
};

// A queued microtask may still hold a listener that has left its controller, so the cancelled flag
// is what stops events scheduled before the cancel.
template <class T>
struct StreamListener {
  std::function<void(const T&)> onData;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  bool cancelled = false;

  void data(const T& value) {
    if (cancelled || !onData) return;
    runGuarded("stream listener", [&] { onData(value); });
  }
  void error(std::exception_ptr e) {
    if (cancelled) return;
    if (!onError) {
      reportUncaughtError("stream without error handler", e);
      return;
    }
    runGuarded("stream error listener", [&] { onError(e); });
  }
  void done() {
    if (cancelled) return;
    // Set before onDone runs, so the listener takes no further event, not even one that onDone
    // causes.
    cancelled = true;
    if (onDone) runGuarded("stream done listener", onDone);
  }
};

template <class T>
struct StreamSource {
  virtual ~StreamSource() = default;
  virtual std::shared_ptr<SubscriptionCore> subscribe(std::shared_ptr<StreamListener<T>> listener) = 0;
};

}  // namespace detail

// The handle of one listener. Cancels when destroyed, unless detached.
class [[nodiscard]] StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::shared_ptr<detail::SubscriptionCore> core) : core_(std::move(core)) {}
  StreamSubscription(StreamSubscription&&) noexcept = default;
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  StreamSubscription(const StreamSubscription&) = delete;
  StreamSubscription& operator=(const StreamSubscription&) = delete;
  ~StreamSubscription() { cancel(); }

  void cancel() {
    // Moving core_ out first makes this run once: a second call, or one made from inside onCancel,
    // finds null.
    if (auto core = std::move(core_)) core->cancel();
  }
  // Keeps listening for as long as the stream lives, without a handle.
  void detach() { core_.reset(); }
  bool active() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::SubscriptionCore> core_;
};

template <class T>
class Stream {
 public:
  using ValueType = T;
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamSource<T>> source) : source_(std::move(source)) {}

  bool valid() const { return source_ != nullptr; }

  // Needs a valid() stream: a default-constructed one has no source to subscribe to.
  StreamSubscription listen(std::function<void(const T&)> onData,
                            std::function<void(std::exception_ptr)> onError = {},
                            std::function<void()> onDone = {}) const {
    auto listener = std::make_shared<detail::StreamListener<T>>();
    listener->onData = std::move(onData);
    listener->onError = std::move(onError);
    listener->onDone = std::move(onDone);
    return StreamSubscription(source_->subscribe(std::move(listener)));
  }

  template <class F>
  auto map(F f) const -> Stream<std::decay_t<std::invoke_result_t<F, const T&>>>;

  Stream<T> where(std::function<bool(const T&)> test) const;

  // The first event; fails with StateError when the stream ends without one.
  Future<T> first() const;

 private:
  std::shared_ptr<detail::StreamSource<T>> source_;
};

namespace detail {

// Must be owned by a shared_ptr, since subscribe uses weak_from_this. Subscriptions hold the core
// weakly, so a handle does not keep its controller alive.
template <class T>
struct ControllerCore : StreamSource<T>, std::enable_shared_from_this<ControllerCore<T>> {
  using Event = std::variant<T, std::exception_ptr, std::monostate>;  // data, error, done

  bool broadcast = false;
  bool closed = false;
  // Never reset, so a single-subscription stream refuses a second listener even after the first
  // has cancelled.
  bool hadListener = false;
  std::vector<std::shared_ptr<StreamListener<T>>> listeners;
  std::deque<Event> buffer;  // single-subscription, before its listener
  std::function<void()> onListen;
  std::function<void()> onCancel;

  struct Sub : SubscriptionCore {
    std::weak_ptr<ControllerCore> core;
    std::shared_ptr<StreamListener<T>> listener;
    void cancel() override {
      // Needs no core, which may be gone already, and also silences events that are queued but not
      // yet delivered.
      listener->cancelled = true;
      if (auto c = core.lock()) c->remove(listener);
    }
  };

  std::shared_ptr<SubscriptionCore> subscribe(std::shared_ptr<StreamListener<T>> listener) override {
    if (!broadcast && hadListener) throw StateError("Stream has already been listened to.");
    hadListener = true;
    auto sub = std::make_shared<Sub>();
    sub->core = this->weak_from_this();
    sub->listener = listener;
    // A late listener of a closed broadcast stream gets only done, in a microtask so that the
    // caller has its handle first. It does not enter listeners or trigger onListen.
    if (closed && broadcast) {
      scheduleMicrotask([listener] { listener->done(); });
      return sub;
    }
    listeners.push_back(listener);
    // The replay is queued before later events can be, so with 1 and 2 buffered and 3 added
    // afterwards the listener sees 1, 2, 3. A done buffered by an early close is replayed too.
    if (!buffer.empty()) {
      auto pending = std::move(buffer);
      buffer.clear();
      scheduleMicrotask([listener, pending = std::move(pending)] {
        for (const auto& event : pending) deliver(*listener, event);
      });
    }
    // Runs last, so that events added from onListen find the listener in place and queue behind
    // the replay.
    if (onListen) runGuarded("stream onListen", onListen);
    return sub;
  }

  void remove(const std::shared_ptr<StreamListener<T>>& listener) {
    std::erase(listeners, listener);
    if (listeners.empty() && onCancel) runGuarded("stream onCancel", onCancel);
  }

  static void deliver(StreamListener<T>& listener, const Event& event) {
    // Selecting by index rather than type lets T itself be std::exception_ptr.
    if (auto* value = std::get_if<0>(&event)) {
      listener.data(*value);
    } else if (auto* error = std::get_if<1>(&event)) {
      listener.error(*error);
    } else {
      listener.done();
    }
  }

  void dispatch(Event event) {
    if (listeners.empty()) {
      if (!broadcast) buffer.push_back(std::move(event));
      return;
    }
    const bool isDone = event.index() == 2;
    // The copy fixes who gets this event: listeners that join before the microtask runs miss it,
    // and one that cancels during delivery cannot disturb the loop.
    auto targets = listeners;
    // Nothing follows done, so hasListener() turns false here, before onDone has run.
    if (isDone) listeners.clear();
    scheduleMicrotask([targets = std::move(targets), event = std::move(event)] {
      for (const auto& listener : targets) deliver(*listener, event);
    });
  }
};

}  // namespace detail

// Copies share one core, so const members can still change its state.
template <class T>
class StreamController {
 public:
  // A broadcast controller: any number of listeners; events with no listener are dropped.
  static StreamController broadcast() { return StreamController(true); }
  // A single-subscription controller: one listener; events wait for it.
  static StreamController single() { return StreamController(false); }

  Stream<T> stream() const { return Stream<T>(core_); }

  void add(T value) const {
    if (core_->closed) throw StateError("Cannot add event after closing");
    core_->dispatch(typename Core::Event(std::in_place_index<0>, std::move(value)));
  }
  void addError(std::exception_ptr error) const {
    if (core_->closed) throw StateError("Cannot add event after closing");
    core_->dispatch(typename Core::Event(std::in_place_index<1>, std::move(error)));
  }
  // Calling this again does nothing, whereas add throws once closed. The done event takes the same
  // route as data and so arrives behind data added earlier.
  void close() const {
    if (core_->closed) return;
    core_->closed = true;
    core_->dispatch(typename Core::Event(std::in_place_index<2>));
  }
  bool isClosed() const { return core_->closed; }
  bool hasListener() const { return !core_->listeners.empty(); }

  void setOnListen(std::function<void()> f) const { core_->onListen = std::move(f); }
  void setOnCancel(std::function<void()> f) const { core_->onCancel = std::move(f); }

 private:
  using Core = detail::ControllerCore<T>;
  explicit StreamController(bool isBroadcast) : core_(std::make_shared<Core>()) { core_->broadcast = isBroadcast; }
  std::shared_ptr<Core> core_;
};

namespace detail {

// A stream that derives its events from another stream's, listener by listener.
template <class S, class T>
struct DerivedSource : StreamSource<T> {
  Stream<S> upstream;
  std::function<void(const S&, StreamListener<T>&)> onData;

  struct Sub : SubscriptionCore {
    StreamSubscription upstream;
    std::shared_ptr<StreamListener<T>> listener;
    void cancel() override {
      listener->cancelled = true;
      upstream.cancel();
    }
  };

  std::shared_ptr<SubscriptionCore> subscribe(std::shared_ptr<StreamListener<T>> listener) override {
    auto sub = std::make_shared<Sub>();
    sub->listener = listener;
    // The upstream callbacks do not keep the listener alive, and do nothing once it is gone.
    std::weak_ptr<StreamListener<T>> weak = listener;
    sub->upstream = upstream.listen(
        [weak, f = onData](const S& value) {
          // The lock keeps the listener alive through the call, even if its callback destroys the
          // subscription, as first() does.
          if (auto l = weak.lock()) f(value, *l);
        },
        [weak](std::exception_ptr e) {
          if (auto l = weak.lock()) l->error(e);
        },
        [weak] {
          if (auto l = weak.lock()) l->done();
        });
    return sub;
  }
};

}  // namespace detail

template <class T>
template <class F>
auto Stream<T>::map(F f) const -> Stream<std::decay_t<std::invoke_result_t<F, const T&>>> {
  using U = std::decay_t<std::invoke_result_t<F, const T&>>;
  auto source = std::make_shared<detail::DerivedSource<T, U>>();
  source->upstream = *this;
  // Runs per listener: with two listeners on the mapped broadcast stream, one add(3) calls f
  // twice.
  source->onData = [f = std::move(f)](const T& value, detail::StreamListener<U>& out) {
    // The optional lets the try cover f alone without requiring a default constructor of U. A
    // throw from f becomes an error event, and the stream goes on.
    std::optional<U> mapped;
    try {
      mapped.emplace(f(value));
    } catch (...) {
      out.error(std::current_exception());
      return;
    }
    out.data(*mapped);
  };
  return Stream<U>(source);
}

template <class T>
Stream<T> Stream<T>::where(std::function<bool(const T&)> test) const {
  auto source = std::make_shared<detail::DerivedSource<T, T>>();
  source->upstream = *this;
  source->onData = [test = std::move(test)](const T& value, detail::StreamListener<T>& out) {
    bool keep = false;
    try {
      keep = test(value);
    } catch (...) {
      // The error takes the place of the value, and later events are still tested.
      out.error(std::current_exception());
      return;
    }
    if (keep) out.data(value);
  };
  return Stream<T>(source);
}

template <class T>
Future<T> Stream<T>::first() const {
  Completer<T> completer;
  // The callbacks need a handle that exists only once listen returns, so they share an empty one
  // that is filled next. This relies on events arriving in a later microtask.
  auto holder = std::make_shared<StreamSubscription>();
  *holder = listen(
      [completer, holder](const T& value) {
        completer.tryComplete(value);
        // Besides ending the listening, this breaks a cycle: holder owns the subscription, which
        // owns the listener, whose callbacks own holder.
        holder->cancel();
      },
      [completer, holder](std::exception_ptr e) {
        completer.tryCompleteError(e);
        holder->cancel();
      },
      [completer, holder] {
        // Reached only if no data or error came first, since either cancels the listener.
        completer.tryCompleteError(std::make_exception_ptr(StateError("No element")));
        holder->cancel();
      });
  return completer.future();
}

}  // namespace selvane::async
