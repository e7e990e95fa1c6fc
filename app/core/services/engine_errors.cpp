#include "app/core/services/engine_errors.h"

namespace selvane::app {

EngineException::EngineException(const std::string& message)
    : std::runtime_error("Exception: " + message), message_(message) {}

ArgumentError::ArgumentError(std::optional<std::string> message)
    : std::invalid_argument(message ? "Invalid argument(s): " + *message : std::string("Invalid argument(s)")),
      message_(std::move(message)) {}

BadStateError::BadStateError(const std::string& message)
    : std::logic_error("Bad state: " + message), message_(message) {}

}  // namespace selvane::app
