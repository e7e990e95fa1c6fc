#pragma once

#include <stdexcept>
#include <string>

namespace selvane::app {

// A backend or account failure with a fixed message (or the server's own).
// Its text form, what(), is "Exception: " followed by the message: the
// authentication state stores that whole text and the sign-in screen shows it.
class ApiException : public std::runtime_error {
 public:
  explicit ApiException(const std::string& message) : std::runtime_error("Exception: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace selvane::app
