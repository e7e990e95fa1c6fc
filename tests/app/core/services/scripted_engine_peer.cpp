/*
 * Keeps one standing handler per method, which the answer, failure, silence and delay setters all
 * replace, plus a queue of one-off values that goes first. An incoming call is recorded, then
 * served from the queue, then by the handler, and otherwise succeeds without a value. Stage events
 * go straight to the sink of the current subscription and are dropped while there is none.
 */
#include "tests/app/core/services/scripted_engine_peer.h"

#include <algorithm>

#include "toolkit/async/timer.h"

namespace selvane::testing {

using channels::EncodableValue;
using channels::MethodCall;
using channels::MethodResult;

ScriptedEnginePeer::ScriptedEnginePeer(channels::BinaryMessenger& platform, const std::string& controlChannel,
                                       const std::string& stageChannel)
    : control_(platform, controlChannel), stage_(platform, stageChannel) {
  // This lambda and the stream lambdas below capture this object, so the destructor has to detach
  // them.
  control_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) { onCall(call, result); });
  stage_.setStreamHandler(std::make_unique<channels::StreamHandlerFunctions>(
      [this](const EncodableValue&, channels::EventSink sink) {
        // A new subscription replaces the earlier sink, so events reach the newest listener only.
        sink_ = sink;
        ++listens_;
      },
      [this](const EncodableValue&) { sink_.reset(); }));
}

ScriptedEnginePeer::~ScriptedEnginePeer() {
  control_.setMethodCallHandler({});
  stage_.setStreamHandler(nullptr);
}

void ScriptedEnginePeer::answer(const std::string& method, EncodableValue value) {
  // The value is copied into the handler and serves any number of calls until another setter
  // replaces it.
  handlers_[method] = [value](const MethodCall&, MethodResult result) { result.success(value); };
}

// Several values for one method are used up in order, and then the standing handler applies again.
void ScriptedEnginePeer::answerOnce(const std::string& method, EncodableValue value) {
  once_[method].push_back(std::move(value));
}

void ScriptedEnginePeer::fail(const std::string& method, const std::string& code, std::optional<std::string> message,
                              EncodableValue details) {
  handlers_[method] = [code, message, details](const MethodCall&, MethodResult result) {
    result.error(code, message, details);
  };
}

void ScriptedEnginePeer::notImplemented(const std::string& method) {
  handlers_[method] = [](const MethodCall&, MethodResult result) { result.notImplemented(); };
}

void ScriptedEnginePeer::silence(const std::string& method) {
  // Keeping the result leaves the call open. The kept results live in the peer, so they end with
  // it or with releaseHeld().
  handlers_[method] = [this](const MethodCall&, MethodResult result) { held_.push_back(result); };
}

void ScriptedEnginePeer::answerAfter(const std::string& method, async::Duration delay, EncodableValue value) {
  handlers_[method] = [delay, value](const MethodCall&, MethodResult result) {
    // The timer holds copies of the result and the value, so replacing the handler in the meantime
    // does not change an answer already on its way.
    async::Timer::run(delay, [result, value] { result.success(value); });
  };
}

void ScriptedEnginePeer::handle(const std::string& method, Handler handler) {
  handlers_[method] = std::move(handler);
}

void ScriptedEnginePeer::sendStage(const EncodableValue& event) {
  if (sink_) sink_->success(event);
}

void ScriptedEnginePeer::sendStageError(const std::string& code, const std::string& message) {
  if (sink_) sink_->error(code, message);
}

std::vector<std::string> ScriptedEnginePeer::methods() const {
  std::vector<std::string> out;
  for (const auto& call : calls_) out.push_back(call.method);
  return out;
}

EncodableValue ScriptedEnginePeer::lastArguments(const std::string& method) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->method == method) return it->arguments;
  }
  // Gives a null value when the method was not called, which looks the same as a call made with
  // null arguments.
  return {};
}

int ScriptedEnginePeer::count(const std::string& method) const {
  return int(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.method == method; }));
}

void ScriptedEnginePeer::releaseHeld() {
  // Destroys the kept results without answering them here.
  held_.clear();
}

void ScriptedEnginePeer::onCall(const MethodCall& call, MethodResult result) {
  // Recorded first, so calls that get no answer still show up in methods() and count().
  calls_.push_back({call.method, call.arguments});
  if (auto queued = once_.find(call.method); queued != once_.end() && !queued->second.empty()) {
    // The value is taken out of the queue before the answer goes out, so a call made in response
    // gets the next one.
    EncodableValue value = queued->second.front();
    queued->second.erase(queued->second.begin());
    result.success(value);
    return;
  }
  if (auto handler = handlers_.find(call.method); handler != handlers_.end()) {
    handler->second(call, result);
    return;
  }
  // An unscripted method succeeds with no value, so a test has to ask for "not implemented"
  // explicitly.
  result.success();
}

}  // namespace selvane::testing
