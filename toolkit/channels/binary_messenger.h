#pragma once

// Named byte messages between the two sides of the process: the app and the
// platform (its plug-ins). Each side sets handlers per channel name and sends
// to the handler the other side set for that name.
//
// Everything arrives on the loop in a later turn (Scheduler::post), never
// inside send(); a reply reaches the sender the same way, also when it was
// given on another thread.

#include <functional>
#include <memory>
#include <string>

#include "toolkit/channels/standard_message_codec.h"
#include "toolkit/core/small_function.h"

namespace selvane::channels {

// Answers one message; safe from any thread. Copies share one answer: the
// first call counts, later ones are ignored with a note. When every copy is
// gone unanswered, an empty reply goes back (with a "⚠️ " note), so the sender
// never waits for ever. Held in place when its captures fit in 64 bytes (a
// method call's callback does), as a message's reply costs no allocation.
using BinaryReply = SmallFunction<void(ByteBuffer reply), 64>;

// Runs on the loop for each message that arrives on its channel. The message
// and its reply are handed over, not copied (a handler may take either by
// value).
using BinaryMessageHandler = std::function<void(ByteBuffer&& message, BinaryReply&& reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends `message` to the other side's handler for `channel`. `onReply`, when
  // given, is called exactly once on the loop; with an empty reply when the
  // other side has no handler for the channel. Safe from any thread.
  virtual void send(const std::string& channel, ByteBuffer message, BinaryReply onReply = {}) = 0;
  // The same with the channel's name held by the caller (a channel object),
  // which the message and its reply then share instead of looking it up.
  // The name is held for as long as `onReply` is, so the callback may refer
  // to what holds the name without holding it itself.
  virtual void send(const std::shared_ptr<const std::string>& channel, ByteBuffer&& message, BinaryReply&& onReply) = 0;

  // Sets (or, with an empty handler, removes) this side's handler for
  // `channel`, replacing any earlier one. Loop thread only.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// The two ends of one messenger. The process has one (process()); a test may
// make its own and should declare it after its loop, so that traffic still in
// flight when the test ends is dropped with the pair.
//
// The pair must outlive the channels, sinks and subscriptions made on it.
class MessengerPair {
 public:
  MessengerPair();
  ~MessengerPair();
  MessengerPair(const MessengerPair&) = delete;
  MessengerPair& operator=(const MessengerPair&) = delete;

  BinaryMessenger& app();
  BinaryMessenger& platform();

  // The process's pair, shared by the app library and every plug-in library.
  static MessengerPair& process();

  struct Core;  // opaque: the handlers of both sides

 private:
  class End;
  std::shared_ptr<Core> core_;
  std::unique_ptr<End> app_;
  std::unique_ptr<End> platform_;
};

}  // namespace selvane::channels
