/*
 * Turns byte messages into method calls with typed answers, in both directions. invokeMethod
 * encodes a call, sends it and completes a future from the reply; setMethodCallHandler decodes an
 * incoming call and gives the handler a MethodResult to answer with. Copies of a MethodResult
 * share one State, where claim() lets the first answer through, and an empty reply stands for not
 * implemented. Buffers are passed along to save allocations: the answer is written into the call's
 * bytes, and the caller keeps the reply's buffer for its next call.
 */
#include "toolkit/channels/method_channel.h"

#include <atomic>

#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/core/spare_block.h"

namespace selvane::channels {

namespace {

// A buffer larger than this is let go after use rather than kept for the
// next message: a rare large message (a configuration) does not pin its
// size for the life of the channel.
constexpr std::size_t kKeptBufferCapacity = 1024;

}  // namespace

// Shared by copies of the channel and, through name_, by handlers and pending replies, so it can
// outlive the channel object.
struct MethodChannel::Shared {
  std::string name;
  // The buffer of the last answer, for the next call. Loop thread only.
  ByteBuffer spare;

  explicit Shared(std::string n) : name(std::move(n)) {}
};

struct MethodResult::State {
  std::shared_ptr<const std::string> channel;
  std::string method;
  BinaryReply reply;
  // The call's bytes, done with once decoded: the answer is written here.
  ByteBuffer buffer;
  // Atomic because copies of a result may be answered from different threads.
  std::atomic<bool> answered{false};

  State(std::shared_ptr<const std::string> c, std::string m, BinaryReply r, ByteBuffer b)
      : channel(std::move(c)), method(std::move(m)), reply(std::move(r)), buffer(std::move(b)) {
    // Swapping with an empty temporary gives the memory back, which clear() would not. A capacity
    // of 1024 is kept, 1025 is freed.
    if (buffer.capacity() > kKeptBufferCapacity) ByteBuffer().swap(buffer);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Runs when the last copy of the result goes. A handler that answers later must therefore keep a
  // copy, or the caller gets the empty reply and a MissingPluginException.
  ~State() {
    if (answered.load()) return;
    debugPrint("⚠️ Channel \"" + *channel + "\": the call \"" + method +
               "\" was dropped without an answer; answering not implemented");
    reply({});
  }

  // Whether this is the first answer; a later one is noted and ignored.
  bool claim() {
    // The exchange settles a race between threads: exactly one caller sees false and may go on to
    // use reply and buffer.
    if (!answered.exchange(true)) return true;
    debugPrint("Channel \"" + *channel + "\": a second answer to \"" + method + "\" was ignored");
    return false;
  }

  // Does not claim, so callers must have done so. That lets success() fall back to it after
  // claiming.
  void answerError(const std::string& code, const std::optional<std::string>& message, const EncodableValue& details) {
    try {
      reply(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
    } catch (const CodecError&) {
      // The details could not travel; the error itself still must.
      reportUncaught("error answer to \"" + method + "\" on channel \"" + *channel + "\"", std::current_exception());
      reply(StandardMethodCodec::encodeErrorEnvelope(code, message, EncodableValue()));
    }
  }
};

void MethodResult::success(const EncodableValue& result) const {
  if (!state_->claim()) return;
  // Taken after claim(), so no other answer can be using the buffer.
  ByteBuffer envelope = std::move(state_->buffer);
  try {
    StandardMethodCodec::encodeSuccessEnvelope(result, envelope);
  } catch (const CodecError& e) {
    reportUncaught("answer to \"" + state_->method + "\" on channel \"" + *state_->channel + "\"",
                   std::current_exception());
    // Goes to answerError directly: error() would find the answer already claimed and ignore it,
    // leaving the caller without a reply.
    state_->answerError("error", std::string(e.what()), {});
    return;
  }
  state_->reply(std::move(envelope));
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) const {
  if (!state_->claim()) return;
  state_->answerError(code, message, details);
}

void MethodResult::notImplemented() const {
  if (!state_->claim()) return;
  state_->reply({});
}

bool MethodResult::answered() const {
  return state_->answered.load();
}

// name_ points at the string inside Shared but counts as an owner of the whole Shared, so holding
// the name keeps the spare buffer alive as well. It reads shared_, which must be initialised
// first.
MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(&messenger), shared_(std::make_shared<Shared>(std::move(name))), name_(shared_, &shared_->name) {}

async::Future<EncodableValue> MethodChannel::invokeMethod(const std::string& method, EncodableValue arguments,
                                                          std::optional<async::Duration> timeout) const {
  // Leaves the spare empty, so a second call made before the reply comes back starts with a buffer
  // of its own.
  ByteBuffer message = std::move(shared_->spare);
  try {
    StandardMethodCodec::encodeMethodCall(method, arguments, message);
  } catch (...) {
    // Arguments that cannot be encoded fail the future instead of throwing at the caller, and
    // nothing is sent.
    return async::makeErrorFuture<EncodableValue>(std::current_exception());
  }
  async::Completer<EncodableValue> completer;
  // Taken before the completer is moved into the callback below.
  async::Future<EncodableValue> answer = completer.future();
  // The messenger holds the name, and with it `shared`, for as long as the
  // callback; every capture is moved, not copied, so it is held in place.
  messenger_->send(
      name_, std::move(message),
      [completer = std::move(completer), method = std::string(method), shared = shared_.get()](ByteBuffer reply) {
        if (reply.empty()) {
          completer.tryCompleteError(std::make_exception_ptr(
              MissingPluginException("No implementation found for method " + method + " on channel " + shared->name)));
          return;
        }
        try {
          completer.tryComplete(StandardMethodCodec::decodeEnvelope(reply));
        } catch (...) {
          completer.tryCompleteError(std::current_exception());
        }
        // Decoding is finished by now, so the bytes can be reused. Large replies are let go here,
        // so they do not stay with the channel.
        if (reply.capacity() <= kKeptBufferCapacity) shared->spare = std::move(reply);
      });
  if (!timeout) return answer;
  // Whole milliseconds for the message alone, rounded towards zero: 1500 microseconds reads as 1
  // ms. The wait itself uses the full duration.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count();
  return async::timeout(
      std::move(answer), *timeout,
      "No answer to method " + method + " on channel " + *name_ + " within " + std::to_string(ms) + " ms");
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_->setMessageHandler(*name_, {});
    return;
  }
  messenger_->setMessageHandler(
      *name_, [name = name_, handler = std::move(handler)](ByteBuffer&& message, BinaryReply&& reply) {
        std::optional<MethodCall> decoded;
        try {
          // Must come before the message is moved into the result below, which reuses its bytes
          // for the answer. A call that cannot be decoded is answered with an error and does not
          // reach the handler.
          decoded.emplace(StandardMethodCodec::decodeMethodCall(message));
        } catch (const CodecError& e) {
          reportUncaught("method call on channel \"" + *name + "\"", std::current_exception());
          reply(StandardMethodCodec::encodeErrorEnvelope("error", std::string(e.what()), {}));
          return;
        }
        const MethodCall& call = *decoded;
        // From here the reply belongs to the result, so every answer passes claim(). The handler
        // may copy the result and answer after returning, but call is a local and ends with this
        // function.
        MethodResult result(std::allocate_shared<MethodResult::State>(
            SpareBlockAllocator<MethodResult::State>(), name, call.method, std::move(reply), std::move(message)));
        try {
          handler(call, result);
        } catch (const PlatformException& e) {
          // If the handler had already answered before it threw, this counts as a second answer
          // and is ignored with a note.
          result.error(e.code(), e.message(), e.details());
        } catch (...) {
          auto error = std::current_exception();
          reportUncaught("method handler of channel \"" + *name + "\" for \"" + call.method + "\"", error);
          result.error("error", describeException(error));
        }
      });
}

}  // namespace selvane::channels
