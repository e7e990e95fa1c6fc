#pragma once

// Small pieces the engines share: reading native answers and stage words, and
// handing results to the owner's callbacks inside the loop's error boundary.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_read.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/channels/encodable_value.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/core/text.h"

namespace selvane::app::engine {

// A text answer, nothing for a null one; any other kind fails with
// UnexpectedAnswerError naming `method`.
std::optional<std::string> textAnswer(const channels::EncodableValue& answer, std::string_view method);

// A counter the native side sends as text under `key` ("1024"); 0 when it is
// missing or not a number.
std::int64_t counterField(const platform::json::Json& object, std::string_view key);

// A stage event as a word: the text itself; nothing for any other kind.
std::optional<std::string> stageWord(const channels::EncodableValue& event);

// Logs a stage-stream error or an unreadable event with "⚠️" and goes on.
void noteStageProblem(std::string_view engine, std::string_view what);

// Logs a failed read whose result nobody waits for.
void noteDroppedFailure(std::string_view engine, std::string_view read, std::exception_ptr error);

// Listens on `stageChannel`, handing every word to `onWord`; an event that is
// not a word and a stream error are noted for `engine` and skipped.
async::StreamSubscription listenForStageWords(channels::EventChannel& stageChannel, std::string_view engine,
                                              std::function<void(const std::string& word)> onWord);

// The `initialize` arguments of an engine without app-group identifiers: all
// three present and null. Built outside any coroutine: GCC 12 mishandles
// literals in a braced list inside co_await.
channels::EncodableMap nullInitializeArguments();

// Waits for `read`, whose result nobody wants, logging its failure as
// noteDroppedFailure does instead of passing it on.
template <typename T>
async::Future<void> dropFailure(async::Future<T> read, const char* engine, const char* what) {
  try {
    co_await read;
  } catch (...) {
    noteDroppedFailure(engine, what, std::current_exception());
  }
}

// Waits for `call`, turning the service's refusals (a platform error, also
// "not implemented") into ArgumentError with their message.
async::Future<void> command(async::Future<channels::EncodableValue> call);

}  // namespace selvane::app::engine
