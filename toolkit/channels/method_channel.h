#pragma once

// Method calls over a named channel with the standard method codec: one side
// invokes, the other answers each call exactly once with a result, an error
// (code, message, details) or "not implemented".
//
// A caller tells three failures apart: PlatformException (the other side
// answered an error), MissingPluginException (nothing handles the call) and
// async::TimeoutException (no answer within the caller's own time-out).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/encodable_value.h"
#include "toolkit/channels/platform_exception.h"
#include "toolkit/channels/standard_method_codec.h"

namespace selvane::channels {

// The answer to one call. Copies share it, so a handler may keep a copy and
// answer after it has returned, from any thread. The first answer counts; a
// later one is ignored with a note. A call whose every copy is dropped
// unanswered answers "not implemented" (with a "⚠️ " note), so its caller
// never waits for ever.
class MethodResult {
 public:
  void success(const EncodableValue& result = {}) const;
  void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = {}) const;
  void notImplemented() const;
  bool answered() const;

 private:
  struct State;
  explicit MethodResult(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class MethodChannel;
};

// Runs on the loop for each call. A handler that throws PlatformException
// answers that error; any other exception answers the code "error" and is
// logged with "🔴 ". An answer already given stands.
using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return *name_; }

  // Calls `method` on the other side. Fails with PlatformException,
  // MissingPluginException, async::TimeoutException (only with a `timeout`;
  // the call itself goes on, its late answer is dropped) or CodecError.
  // Loop thread only, as the future it returns.
  async::Future<EncodableValue> invokeMethod(const std::string& method, EncodableValue arguments = {},
                                             std::optional<async::Duration> timeout = std::nullopt) const;

  // Sets this side's handler for the channel; an empty handler removes it,
  // after which calls answer "not implemented". Loop thread only.
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  struct Shared;

  BinaryMessenger* messenger_;
  // Shared with every call in flight and every answer: the name, which they
  // use only when something goes wrong, and the buffer the last answer came
  // in, which the next call is written into.
  std::shared_ptr<Shared> shared_;
  // The name within `shared_`, as the messenger takes it.
  std::shared_ptr<const std::string> name_;
};

}  // namespace selvane::channels
