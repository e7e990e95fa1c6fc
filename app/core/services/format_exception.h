#pragma once

#include <stdexcept>
#include <string>

namespace selvane::app {

// Parameters or a document of the wrong form (an incomplete endpoint, an
// invalid backup). Its text form is "FormatException: " + message.
class FormatException : public std::runtime_error {
 public:
  explicit FormatException(const std::string& message)
      : std::runtime_error("FormatException: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace selvane::app
