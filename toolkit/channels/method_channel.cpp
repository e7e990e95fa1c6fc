#include "toolkit/channels/method_channel.h"

#include <atomic>

#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"

namespace selvane::channels {

struct MethodResult::State {
  std::shared_ptr<const std::string> channel;
  std::string method;
  BinaryReply reply;
  std::atomic<bool> answered{false};

  State(std::shared_ptr<const std::string> c, std::string m, BinaryReply r)
      : channel(std::move(c)), method(std::move(m)), reply(std::move(r)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (answered.load()) return;
    debugPrint("⚠️ Channel \"" + *channel + "\": the call \"" + method +
               "\" was dropped without an answer; answering not implemented");
    reply({});
  }

  // Whether this is the first answer; a later one is noted and ignored.
  bool claim() {
    if (!answered.exchange(true)) return true;
    debugPrint("Channel \"" + *channel + "\": a second answer to \"" + method + "\" was ignored");
    return false;
  }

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
  ByteBuffer envelope;
  try {
    envelope = StandardMethodCodec::encodeSuccessEnvelope(result);
  } catch (const CodecError& e) {
    reportUncaught("answer to \"" + state_->method + "\" on channel \"" + *state_->channel + "\"",
                   std::current_exception());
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

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(&messenger), name_(std::make_shared<const std::string>(std::move(name))) {}

async::Future<EncodableValue> MethodChannel::invokeMethod(const std::string& method, EncodableValue arguments,
                                                          std::optional<async::Duration> timeout) const {
  ByteBuffer message;
  try {
    message = StandardMethodCodec::encodeMethodCall(MethodCall{method, std::move(arguments)});
  } catch (...) {
    return async::makeErrorFuture<EncodableValue>(std::current_exception());
  }
  async::Completer<EncodableValue> completer;
  messenger_->send(name_, std::move(message), [completer, method, name = name_](ByteBuffer reply) {
    if (reply.empty()) {
      completer.tryCompleteError(std::make_exception_ptr(
          MissingPluginException("No implementation found for method " + method + " on channel " + *name)));
      return;
    }
    try {
      completer.tryComplete(StandardMethodCodec::decodeEnvelope(reply));
    } catch (...) {
      completer.tryCompleteError(std::current_exception());
    }
  });
  if (!timeout) return completer.future();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count();
  return async::timeout(
      completer.future(), *timeout,
      "No answer to method " + method + " on channel " + *name_ + " within " + std::to_string(ms) + " ms");
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_->setMessageHandler(*name_, {});
    return;
  }
  messenger_->setMessageHandler(
      *name_, [name = name_, handler = std::move(handler)](ByteBuffer message, BinaryReply reply) {
        MethodCall call;
        try {
          call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const CodecError& e) {
          reportUncaught("method call on channel \"" + *name + "\"", std::current_exception());
          reply(StandardMethodCodec::encodeErrorEnvelope("error", std::string(e.what()), {}));
          return;
        }
        MethodResult result(std::make_shared<MethodResult::State>(name, call.method, std::move(reply)));
        try {
          handler(call, result);
        } catch (const PlatformException& e) {
          result.error(e.code(), e.message(), e.details());
        } catch (...) {
          auto error = std::current_exception();
          reportUncaught("method handler of channel \"" + *name + "\" for \"" + call.method + "\"", error);
          result.error("error", describeException(error));
        }
      });
}

}  // namespace selvane::channels
