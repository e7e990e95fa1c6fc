/*
 * Carries a stream of events from platform to app, with both sides sharing one channel name. On
 * the app side, subscribing creates a Listening, records it as the channel's newest, sets a
 * message handler and then sends "listen". On the platform side, PlatformSide answers that call by
 * handing the StreamHandler an EventSink, whose envelopes travel back to Listening::receive. An
 * empty message marks the end of the stream. Ending the newest subscription removes the app's
 * handler and sends "cancel", which reaches the stream handler's onCancel.
 */
#include "toolkit/channels/event_channel.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/standard_method_codec.h"
#include "toolkit/core/debug_print.h"

namespace selvane::channels {

// ---- platform side --------------------------------------------------------------

struct EventSink::State {
  BinaryMessenger* messenger;
  std::string channel;
  // Shared by the copies of a sink. Cleared on the loop when the subscription ends, or by
  // endOfStream() on whichever thread calls it, hence atomic.
  std::atomic<bool> active{true};

  State(BinaryMessenger* m, std::string c) : messenger(m), channel(std::move(c)) {}
};

void EventSink::success(const EncodableValue& event) const {
  if (!state_->active.load()) return;
  ByteBuffer envelope;
  // An event that cannot be encoded is logged and replaced by an error event with the code
  // "error", so the listener learns that something was lost. The sink stays active.
  try {
    envelope = StandardMethodCodec::encodeSuccessEnvelope(event);
  } catch (const CodecError& e) {
    reportUncaught("event on channel \"" + state_->channel + "\"", std::current_exception());
    envelope = StandardMethodCodec::encodeErrorEnvelope("error", std::string(e.what()), {});
  }
  state_->messenger->send(state_->channel, std::move(envelope));
}

void EventSink::error(const std::string& code, const std::optional<std::string>& message,
                      const EncodableValue& details) const {
  if (!state_->active.load()) return;
  ByteBuffer envelope;
  try {
    envelope = StandardMethodCodec::encodeErrorEnvelope(code, message, details);
  } catch (const CodecError&) {
    reportUncaught("error event on channel \"" + state_->channel + "\"", std::current_exception());
    // Tries again with the code and message but without the details, the part that can hold values
    // the codec refuses.
    envelope = StandardMethodCodec::encodeErrorEnvelope(code, message, {});
  }
  state_->messenger->send(state_->channel, std::move(envelope));
}

void EventSink::endOfStream() const {
  // The exchange lets one caller through, so the end is sent once even when copies race on
  // different threads. The subscription itself stays in PlatformSide::current, so the "cancel" the
  // app sends in answer still finds it and runs onCancel.
  if (!state_->active.exchange(false)) return;
  state_->messenger->send(state_->channel, {});
}

bool EventSink::isActive() const {
  return state_->active.load();
}

// The stream handler and the sink of the subscription it serves. Loop only.
struct EventChannel::PlatformSide {
  std::unique_ptr<StreamHandler> handler;
  std::shared_ptr<EventSink::State> current;
  BinaryMessenger* messenger;
  std::string name;

  PlatformSide(std::unique_ptr<StreamHandler> h, BinaryMessenger* m, std::string n)
      : handler(std::move(h)), messenger(m), name(std::move(n)) {}
  PlatformSide(const PlatformSide&) = delete;
  PlatformSide& operator=(const PlatformSide&) = delete;
  // Silences the sink when the handler is removed or replaced; onCancel is not called on this
  // path.
  ~PlatformSide() { endCurrent(); }

  // Cuts off the current sink, and tells whether there was one. It does not call onCancel;
  // listen() and cancel() do that themselves, after the sink has gone quiet.
  bool endCurrent() {
    if (!current) return false;
    current->active.store(false);
    current.reset();
    return true;
  }

  void listen(const EncodableValue& arguments, const MethodResult& result) {
    // A new subscription replaces the one before it.
    if (endCurrent()) {
      try {
        // The replaced subscription's arguments are not kept, so onCancel gets null here. A throw
        // is logged and must not stop the new subscription.
        handler->onCancel(EncodableValue());
      } catch (...) {
        reportUncaught("stream handler onCancel of channel \"" + name + "\"", std::current_exception());
      }
    }
    auto sink = std::make_shared<EventSink::State>(messenger, name);
    // Set before onListen so that the handler may push events from inside that call; those are
    // sent ahead of the answer to "listen".
    current = sink;
    try {
      handler->onListen(arguments, EventSink(sink));
    } catch (...) {
      sink->active.store(false);
      if (current == sink) current.reset();
      throw;  // answered by the method channel: the error, or "error" with a 🔴 log
    }
    result.success();
  }

  void cancel(const EncodableValue& arguments, const MethodResult& result) {
    // The sink is already inactive when onCancel runs, so events pushed from there are dropped. If
    // onCancel throws, the subscription is gone all the same and the error becomes the answer.
    if (!endCurrent()) {
      result.error("error", std::string("No active stream to cancel"));
      return;
    }
    handler->onCancel(arguments);
    result.success();
  }
};

void EventChannel::setStreamHandler(std::unique_ptr<StreamHandler> handler) const {
  // A temporary is enough: the handler set through it holds what it needs, and the lambda's shared
  // pointer keeps the PlatformSide alive for as long as the handler exists.
  MethodChannel channel(*messenger_, name_);
  if (!handler) {
    channel.setMethodCallHandler({});
    return;
  }
  auto side = std::make_shared<PlatformSide>(std::move(handler), messenger_, name_);
  channel.setMethodCallHandler([side](const MethodCall& call, MethodResult result) {
    if (call.method == "listen") {
      side->listen(call.arguments, result);
    } else if (call.method == "cancel") {
      side->cancel(call.arguments, result);
    } else {
      result.notImplemented();
    }
  });
}

// ---- app side -------------------------------------------------------------------

namespace {

// The newest subscription of each channel, by messenger end and name. Loop only.
std::map<std::pair<const BinaryMessenger*, std::string>, std::uint64_t>& newestSubscriptions() {
  // The messenger end is part of the key so that the same channel name on two messenger pairs does
  // not collide.
  static std::map<std::pair<const BinaryMessenger*, std::string>, std::uint64_t> newest;
  return newest;
}

std::uint64_t nextSubscriptionId() {
  static std::uint64_t next = 0;
  // Counts from 1 across all channels. The counter is not atomic, so subscriptions must be made on
  // the loop.
  return ++next;
}

// Sends "listen" or "cancel" and reports a failed answer. A plain reply
// callback rather than a future: the call may never be answered when the
// messenger goes away first, and nothing should wait on it then.
void callPlatform(BinaryMessenger& messenger, const std::string& name, const std::string& method,
                  const EncodableValue& arguments, std::function<void(std::exception_ptr)> onFailure) {
  ByteBuffer message;
  try {
    message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  } catch (...) {
    // Runs inside this call, before it returns, and nothing is sent; other failures arrive later
    // with the reply.
    onFailure(std::current_exception());
    return;
  }
  messenger.send(name, std::move(message), [name, method, onFailure = std::move(onFailure)](ByteBuffer reply) {
    std::exception_ptr failure;
    if (reply.empty()) {
      failure = std::make_exception_ptr(
          MissingPluginException("No implementation found for method " + method + " on channel " + name));
    } else {
      try {
        // The decoded value is dropped; what matters is whether decoding throws, as it does for an
        // error envelope.
        StandardMethodCodec::decodeEnvelope(reply);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) onFailure(failure);
  });
}

}  // namespace

// One app-side subscription. The channel's message handler holds it by shared pointer, as may the
// stream that asked for it, so finish() and receive() must take care to outlive the removal of
// that handler.
struct EventChannel::Listening : async::detail::SubscriptionCore, std::enable_shared_from_this<Listening> {
  BinaryMessenger* messenger;
  std::string name;
  EncodableValue arguments;
  std::shared_ptr<async::detail::StreamListener<EncodableValue>> listener;
  std::uint64_t id = nextSubscriptionId();
  bool finished = false;

  Listening(BinaryMessenger* m, std::string n, EncodableValue args,
            std::shared_ptr<async::detail::StreamListener<EncodableValue>> l)
      : messenger(m), name(std::move(n)), arguments(std::move(args)), listener(std::move(l)) {}

  // False once a later subscribe() has overwritten the entry, or once finish() has erased it.
  bool isNewest() const {
    auto& newest = newestSubscriptions();
    auto it = newest.find({messenger, name});
    return it != newest.end() && it->second == id;
  }

  void cancel() override {
    // Marked even when the subscription has already finished or been replaced; finish() then
    // decides whether the platform hears of it.
    listener->cancelled = true;
    finish();
  }

  // Ends this subscription. Only the newest subscription speaks for the
  // channel: an older one that was replaced leaves handler and platform alone.
  void finish() {
    // Set before anything else happens, so a second call, such as a cancel made from within
    // done(), returns at once.
    if (finished) return;
    finished = true;
    if (!isNewest()) return;
    auto self = shared_from_this();  // removing the handler may drop the last other owner
    newestSubscriptions().erase({messenger, name});
    messenger->setMessageHandler(name, {});
    // Captures a copy of the name rather than this, since the subscription may be gone when the
    // answer comes.
    callPlatform(*messenger, name, "cancel", arguments, [name = name](std::exception_ptr error) {
      debugPrint("Channel \"" + name + "\": cancelling the stream failed: " + describeException(error));
    });
  }

  void receive(const ByteBuffer& message) {
    if (finished) return;
    if (message.empty()) {
      // done() may run code that cancels and drops the last owner, and finish() still has to run
      // on this object afterwards.
      auto self = shared_from_this();
      listener->done();
      finish();
      return;
    }
    try {
      // An error envelope makes decoding throw, which the listener sees as an error. The
      // subscription stays open after it, so later events still arrive.
      listener->data(StandardMethodCodec::decodeEnvelope(message));
    } catch (...) {
      listener->error(std::current_exception());
    }
  }
};

struct EventChannel::Source : async::detail::StreamSource<EncodableValue> {
  BinaryMessenger* messenger;
  std::string name;
  EncodableValue arguments;

  Source(BinaryMessenger* m, std::string n, EncodableValue args)
      : messenger(m), name(std::move(n)), arguments(std::move(args)) {}

  std::shared_ptr<async::detail::SubscriptionCore> subscribe(
      std::shared_ptr<async::detail::StreamListener<EncodableValue>> listener) override {
    auto sub = std::make_shared<Listening>(messenger, name, arguments, std::move(listener));
    // From here on an older subscription of this channel is no longer the newest, so cancelling it
    // sends nothing. The handler is set before "listen" goes out, so the first event finds it in
    // place.
    newestSubscriptions()[{messenger, name}] = sub->id;
    // The handler owns the subscription, so a detached listener keeps
    // listening until a newer subscription replaces it.
    messenger->setMessageHandler(name, [sub](ByteBuffer message, BinaryReply reply) {
      // Events need no answer, but a reply dropped unanswered leaves a note in the log, so an
      // empty one is given first.
      reply({});
      sub->receive(message);
    });
    // A weak pointer, so that waiting for the answer does not keep an ended subscription alive. A
    // failure that comes after the end is dropped.
    std::weak_ptr<Listening> weak = sub;
    callPlatform(*messenger, name, "listen", arguments, [weak](std::exception_ptr error) {
      if (auto s = weak.lock(); s && !s->finished) s->listener->error(error);
    });
    return sub;
  }
};

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(&messenger), name_(std::move(name)) {}

// Sends nothing yet; the Source keeps the arguments and sends a copy with "listen" at each
// subscribe().
async::Stream<EncodableValue> EventChannel::receiveBroadcastStream(EncodableValue arguments) const {
  return async::Stream<EncodableValue>(std::make_shared<Source>(messenger_, name_, std::move(arguments)));
}

}  // namespace selvane::channels
