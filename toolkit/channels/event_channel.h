#pragma once

// Events from the platform side to the app over a named channel. The app
// listens with receiveBroadcastStream(), which sends "listen" (and later
// "cancel") as method calls on the same channel; the platform side answers
// them through its StreamHandler and pushes events through an EventSink.
//
// A channel delivers to its newest subscription only: listening again
// replaces the previous subscription on both sides (the platform's handler
// sees onCancel for the old one, then onListen). Cancelling a subscription
// that has already been replaced touches nothing on the wire, so a late
// cancel from an older subscription cannot cut off the newer one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/stream.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/encodable_value.h"
#include "toolkit/channels/platform_exception.h"

namespace selvane::channels {

// The platform side's way to push events to the listening app. Copies share
// one sink; safe from any thread. Once its subscription has been cancelled or
// replaced, or after endOfStream(), a sink drops what it is given.
class EventSink {
 public:
  void success(const EncodableValue& event) const;
  // Arrives at the listener as a PlatformException.
  void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = {}) const;
  // Ends the app's stream.
  void endOfStream() const;
  bool isActive() const;

 private:
  struct State;
  explicit EventSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class EventChannel;
};

// The platform side of an event channel. Both entries run on the loop; either
// may throw PlatformException to answer the app's call with that error (any
// other exception answers the code "error" and is logged with "🔴 ").
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual void onListen(const EncodableValue& arguments, EventSink events) = 0;
  virtual void onCancel(const EncodableValue& arguments) = 0;
};

// A StreamHandler made of two functions.
class StreamHandlerFunctions final : public StreamHandler {
 public:
  using OnListen = std::function<void(const EncodableValue&, EventSink)>;
  using OnCancel = std::function<void(const EncodableValue&)>;
  StreamHandlerFunctions(OnListen onListen, OnCancel onCancel)
      : onListen_(std::move(onListen)), onCancel_(std::move(onCancel)) {}
  void onListen(const EncodableValue& arguments, EventSink events) override {
    if (onListen_) onListen_(arguments, std::move(events));
  }
  void onCancel(const EncodableValue& arguments) override {
    if (onCancel_) onCancel_(arguments);
  }

 private:
  OnListen onListen_;
  OnCancel onCancel_;
};

class EventChannel {
 public:
  EventChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return name_; }

  // App side. Each listen() on the returned stream is one subscription: it
  // sends "listen" with `arguments` and becomes the channel's newest
  // subscription. A refused "listen" (platform error, not implemented) arrives
  // at the listener as an error; an error event as a PlatformException; the
  // end of the stream as done.
  async::Stream<EncodableValue> receiveBroadcastStream(EncodableValue arguments = {}) const;

  // Platform side: sets (or, with nullptr, removes) the handler of "listen"
  // and "cancel". Loop thread only.
  void setStreamHandler(std::unique_ptr<StreamHandler> handler) const;

 private:
  struct PlatformSide;
  struct Listening;
  struct Source;

  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace selvane::channels
