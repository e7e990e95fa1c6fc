/*
 * Records each incoming method call and then picks its answer from the queued script, a handler, a
 * standing answer or the fallback, in that order. The answer goes out at once, after a timer, or
 * not at all when it is silence, in which case the result is kept. Stage words and errors take a
 * separate path through a shared slot that holds the sink of the latest subscription and is
 * emptied on cancel.
 */
#include "tests/app/core/services/scripted_channel_peer.h"

#include <algorithm>

#include "toolkit/async/timer.h"

namespace selvane::testing {

using channels::EncodableValue;

ScriptedChannelPeer::ScriptedChannelPeer(channels::BinaryMessenger& platformEnd, std::string controlChannel,
                                         std::optional<std::string> stageChannel, Answer fallback)
    : control_(platformEnd, std::move(controlChannel)), fallback_(std::move(fallback)) {
  control_.setMethodCallHandler(
      [this](const channels::MethodCall& call, channels::MethodResult result) { onCall(call, std::move(result)); });
  if (stageChannel) {
    stage_.emplace(platformEnd, *stageChannel);
    // The stream lambdas own the slot together with the peer, so the cancel lambda can empty it
    // without reaching through the peer.
    auto sink = sink_;
    stage_->setStreamHandler(std::make_unique<channels::StreamHandlerFunctions>(
        [this, sink](const EncodableValue&, channels::EventSink events) {
          ++listens_;
          *sink = std::move(events);
        },
        [sink](const EncodableValue&) { sink->reset(); }));
  }
}

// Both handlers hold a pointer to this object, so they are taken off the channels before its
// members go.
ScriptedChannelPeer::~ScriptedChannelPeer() {
  control_.setMethodCallHandler({});
  if (stage_) stage_->setStreamHandler(nullptr);
}

void ScriptedChannelPeer::script(const std::string& method, Answer answer) {
  scripted_[method].push_back(std::move(answer));
}

// onCall looks at handlers before standing answers, so an old handler would hide the new answer if
// it stayed. Queued answers are kept and still go first.
void ScriptedChannelPeer::otherwise(const std::string& method, Answer answer) {
  handlers_.erase(method);
  defaults_[method] = std::move(answer);
}

void ScriptedChannelPeer::handle(const std::string& method, Handler handler) {
  defaults_.erase(method);
  handlers_[method] = std::move(handler);
}

std::vector<std::string> ScriptedChannelPeer::methods() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.method);
  return names;
}

int ScriptedChannelPeer::count(const std::string& method) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) { return call.method == method; }));
}

// The pointer leads into calls_ and is good only until the next call is recorded or the list is
// cleared.
const ScriptedChannelPeer::Call* ScriptedChannelPeer::last(const std::string& method) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->method == method) return &*it;
  }
  return nullptr;
}

EncodableValue ScriptedChannelPeer::lastArguments(const std::string& method) const {
  const Call* call = last(method);
  return call ? call->arguments : EncodableValue();
}

bool ScriptedChannelPeer::sendStageError(const std::string& code, const std::string& message) {
  // The slot may be empty or hold a sink that is no longer active, and it must be filled before it
  // can be asked.
  if (!sink_->has_value() || !(*sink_)->isActive()) return false;
  (*sink_)->error(code, message);
  return true;
}

bool ScriptedChannelPeer::sendStage(const EncodableValue& word) {
  if (!sink_->has_value() || !(*sink_)->isActive()) return false;
  (*sink_)->success(word);
  return true;
}

bool ScriptedChannelPeer::listening() const { return sink_->has_value() && (*sink_)->isActive(); }

void ScriptedChannelPeer::onCall(const channels::MethodCall& call, channels::MethodResult result) {
  // Recorded before an answer is chosen, so silent and delayed calls are counted too.
  calls_.push_back({call.method, call.arguments, async::now()});
  Answer answer = fallback_;
  // A used-up queue stays in the map, so the emptiness check is what lets later calls fall
  // through.
  if (auto it = scripted_.find(call.method); it != scripted_.end() && !it->second.empty()) {
    answer = std::move(it->second.front());
    it->second.pop_front();
  } else if (auto handler = handlers_.find(call.method); handler != handlers_.end()) {
    const Handler run = handler->second;  // it may replace itself
    run(call, std::move(result));
    return;
  } else if (auto standing = defaults_.find(call.method); standing != defaults_.end()) {
    answer = standing->second;
  }
  // Checked before the delay, so a silent answer with a delay is still held.
  if (answer.kind == Answer::Kind::silence) {
    held_.push_back(std::move(result));
    return;
  }
  // Holds its own copy of the answer and no pointer to the peer, so a delayed answer does not need
  // the peer alive.
  auto give = [answer](const channels::MethodResult& to) {
    switch (answer.kind) {
      case Answer::Kind::success:
        to.success(answer.value);
        break;
      case Answer::Kind::error:
        to.error(answer.code, answer.message, answer.details);
        break;
      default:
        to.notImplemented();
        break;
    }
  };
  // Without a delay the caller is answered inside this call, with no timer turn between.
  if (answer.delay > async::Duration::zero()) {
    async::Timer::run(answer.delay, [give, result] { give(result); });
  } else {
    give(result);
  }
}

}  // namespace selvane::testing
