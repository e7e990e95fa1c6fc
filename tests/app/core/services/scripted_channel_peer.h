#pragma once

// A scripted native side for the engines' channels: answers each method call
// from a script (a value, a platform error, "not implemented" or silence,
// optionally after a delay of scheduler time), records every call, and pushes
// stage words on the event channel. It stands in for native services that do
// not exist here; the calls cross the real channels as bytes.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/encodable_value.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::testing {

class ScriptedChannelPeer {
 public:
  struct Answer {
    enum class Kind { success, error, notImplemented, silence };
    Kind kind = Kind::success;
    channels::EncodableValue value;
    std::string code;
    std::optional<std::string> message;
    channels::EncodableValue details;
    async::Duration delay{0};

    // The same answer, given after `span` of scheduler time.
    Answer after(async::Duration span) const {
      Answer later = *this;
      later.delay = span;
      return later;
    }
  };
  static Answer ok(channels::EncodableValue value = {}) {
    Answer answer;
    answer.value = std::move(value);
    return answer;
  }
  static Answer fail(std::string code, std::optional<std::string> message = std::nullopt,
                     channels::EncodableValue details = {}) {
    Answer answer;
    answer.kind = Answer::Kind::error;
    answer.code = std::move(code);
    answer.message = std::move(message);
    answer.details = std::move(details);
    return answer;
  }
  static Answer missing() {
    Answer answer;
    answer.kind = Answer::Kind::notImplemented;
    return answer;
  }
  static Answer silent() {
    Answer answer;
    answer.kind = Answer::Kind::silence;
    return answer;
  }

  struct Call {
    std::string method;
    channels::EncodableValue arguments;
    async::TimePoint at;  // scheduler time of arrival
  };
  // Answers a call itself (it may keep the result and answer later).
  using Handler = std::function<void(const channels::MethodCall&, channels::MethodResult)>;

  // Handles `controlChannel` (and, when given, listens on `stageChannel`) on
  // the platform end of `messenger`. Methods without any script get `fallback`.
  ScriptedChannelPeer(channels::BinaryMessenger& platformEnd, std::string controlChannel,
                      std::optional<std::string> stageChannel = std::nullopt, Answer fallback = missing());
  ~ScriptedChannelPeer();

  // The next call of `method` gets `answer`; several are used up in order.
  void script(const std::string& method, Answer answer);
  // Every call of `method` without a scripted answer gets `answer`.
  // Methods with neither answer as the fallback says ("not implemented").
  void otherwise(const std::string& method, Answer answer);
  // Every call of `method` without a scripted answer goes to `handler`.
  void handle(const std::string& method, Handler handler);

  // Shorthands: a standing value, a one-off value, "not implemented",
  // silence, a standing value after a delay.
  void answer(const std::string& method, channels::EncodableValue value) { otherwise(method, ok(std::move(value))); }
  void answerOnce(const std::string& method, channels::EncodableValue value) { script(method, ok(std::move(value))); }
  void notImplemented(const std::string& method) { otherwise(method, missing()); }
  void silence(const std::string& method) { otherwise(method, silent()); }
  void answerAfter(const std::string& method, async::Duration delay, channels::EncodableValue value) {
    otherwise(method, ok(std::move(value)).after(delay));
  }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  int count(const std::string& method) const;
  const Call* last(const std::string& method) const;
  // The arguments of the last call of `method` (null when there was none).
  channels::EncodableValue lastArguments(const std::string& method) const;
  void clearCalls() { calls_.clear(); }

  // Pushes a stage word to the app's newest subscription; false when nobody listens.
  bool sendStage(const channels::EncodableValue& word);
  // Pushes a stage-stream error; false when nobody listens.
  bool sendStageError(const std::string& code, const std::string& message);
  bool listening() const;
  int listens() const { return listens_; }
  int listenCount() const { return listens_; }

  // Drops the calls kept by silence(); their callers then hear "not implemented".
  void releaseHeld() { held_.clear(); }

 private:
  void onCall(const channels::MethodCall& call, channels::MethodResult result);

  channels::MethodChannel control_;
  std::optional<channels::EventChannel> stage_;
  std::map<std::string, std::deque<Answer>> scripted_;
  std::map<std::string, Answer> defaults_;
  std::map<std::string, Handler> handlers_;
  Answer fallback_;
  std::vector<Call> calls_;
  std::vector<channels::MethodResult> held_;  // silent calls stay unanswered while the peer lives
  std::shared_ptr<std::optional<channels::EventSink>> sink_ = std::make_shared<std::optional<channels::EventSink>>();
  int listens_ = 0;
};

}  // namespace selvane::testing
