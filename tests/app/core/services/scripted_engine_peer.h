#pragma once

// The native side of one engine's channel pair, scripted by a test: it
// records every call that reaches it, answers each method as told (a value,
// a platform error, "not implemented", an answer after a delay, or silence),
// and pushes stage words to the listening app.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::testing {

class ScriptedEnginePeer {
 public:
  struct Call {
    std::string method;
    channels::EncodableValue arguments;
  };
  using Handler = std::function<void(const channels::MethodCall&, channels::MethodResult)>;

  ScriptedEnginePeer(channels::BinaryMessenger& platform, const std::string& controlChannel,
                     const std::string& stageChannel);
  ~ScriptedEnginePeer();

  // Every later call of `method` answers `value` (methods not scripted answer nothing).
  void answer(const std::string& method, channels::EncodableValue value);
  // The next calls of `method` answer these values in order, then the standing script.
  void answerOnce(const std::string& method, channels::EncodableValue value);
  void fail(const std::string& method, const std::string& code, std::optional<std::string> message,
            channels::EncodableValue details = {});
  void notImplemented(const std::string& method);
  // Calls of `method` are kept and never answered (until releaseHeld()).
  void silence(const std::string& method);
  void answerAfter(const std::string& method, async::Duration delay, channels::EncodableValue value);
  void handle(const std::string& method, Handler handler);

  // A stage event to the listening app; dropped when nobody listens.
  void sendStage(const channels::EncodableValue& event);
  void sendStageError(const std::string& code, const std::string& message);
  bool listening() const { return sink_.has_value(); }
  int listenCount() const { return listens_; }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  // The arguments of the last call of `method` (null when there was none).
  channels::EncodableValue lastArguments(const std::string& method) const;
  int count(const std::string& method) const;
  void clearCalls() { calls_.clear(); }

  // Drops the calls kept by silence(); each then answers "not implemented".
  void releaseHeld();

 private:
  void onCall(const channels::MethodCall& call, channels::MethodResult result);

  channels::MethodChannel control_;
  channels::EventChannel stage_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::vector<channels::EncodableValue>> once_;
  std::vector<Call> calls_;
  std::vector<channels::MethodResult> held_;
  std::optional<channels::EventSink> sink_;
  int listens_ = 0;
};

}  // namespace selvane::testing
