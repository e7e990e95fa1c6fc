#pragma once

// The failures the engines raise towards their owner. Each one's what() is its
// text form, which the owner matches on when it words its own messages:
// "Exception: <message>", "Invalid argument(s): <message>", "Bad state: <message>".

#include <optional>
#include <stdexcept>
#include <string>

namespace selvane::app {

// A plain failure with a message.
class EngineException : public std::runtime_error {
 public:
  explicit EngineException(const std::string& message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A request the native side refused: its platform error's message, when it had one.
class ArgumentError : public std::invalid_argument {
 public:
  explicit ArgumentError(std::optional<std::string> message);
  const std::optional<std::string>& message() const { return message_; }

 private:
  std::optional<std::string> message_;
};

// An operation used out of order (connect before initialize).
class BadStateError : public std::logic_error {
 public:
  explicit BadStateError(const std::string& message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A native answer of a form the engine cannot read.
class UnexpectedAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace selvane::app
