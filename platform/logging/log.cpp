#include "platform/logging/log.h"

#include <string>

#include "platform/logging/redaction.h"
#include "toolkit/core/debug_print.h"

namespace selvane::platform {
namespace {

void signed_(std::string_view sign, std::string_view message) {
  std::string line;
  line.reserve(sign.size() + 1 + message.size());
  line += sign;
  line += ' ';
  line += message;
  debugPrint(redactSecrets(line));
}

}  // namespace

void logLine(std::string_view line) {
  debugPrint(redactSecrets(line));
}
void logOk(std::string_view message) {
  signed_(kSignOk, message);
}
void logWarn(std::string_view message) {
  signed_(kSignWarning, message);
}
void logError(std::string_view message) {
  signed_(kSignError, message);
}
void logUncaught(std::string_view message) {
  signed_(kSignUncaught, message);
}

}  // namespace selvane::platform
