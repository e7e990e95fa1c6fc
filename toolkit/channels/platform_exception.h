#pragma once

// The failures a channel call can end with, besides a caller's time-out
// (async::TimeoutException): the platform answered an error, or nothing on the
// other side handles the call.

#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/channels/encodable_value.h"

namespace selvane::channels {

// An error answer: a code, an optional message and any details.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::optional<std::string> message = std::nullopt, EncodableValue details = {});

  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  EncodableValue details_;
};

// The toolkit's "not implemented" answer: no handler for the channel, or the
// handler does not know the method.
class MissingPluginException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace selvane::channels
