#pragma once

// Small pieces the engines share: reading native answers and stage words, and
// handing results to the owner's callbacks inside the loop's error boundary.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/channels/encodable_value.h"

namespace selvane::app::engine {

// A text answer, nothing for a null one; any other kind fails with
// UnexpectedAnswerError naming `method`.
std::optional<std::string> textAnswer(const channels::EncodableValue& answer, std::string_view method);

// `text` without leading and trailing white space.
std::string trim(std::string_view text);
std::string toLower(std::string_view text);

// A stage event as a word: the text itself; nothing for any other kind.
std::optional<std::string> stageWord(const channels::EncodableValue& event);

// Logs a stage-stream error or an unreadable event with "⚠️" and goes on.
void noteStageProblem(std::string_view engine, std::string_view what);

// Logs a failed read whose result nobody waits for.
void noteDroppedFailure(std::string_view engine, std::string_view read, std::exception_ptr error);

}  // namespace selvane::app::engine
