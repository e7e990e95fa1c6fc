#pragma once

#include <string_view>

namespace selvane::platform {

// Status signs that lead a log line: success, recoverable failure, error, and
// a failure nobody caught.
inline constexpr std::string_view kSignOk = "✅";
inline constexpr std::string_view kSignWarning = "⚠️";
inline constexpr std::string_view kSignError = "❌";
inline constexpr std::string_view kSignUncaught = "🔴";

// Free text to the debug console, with secrets masked (see redactSecrets).
// Lines that carry outside data (errors, URLs, headers, answers) go through
// here rather than straight to debugPrint.
void logLine(std::string_view line);

// The same, led by a status sign and one space: "✅ " + message.
void logOk(std::string_view message);
void logWarn(std::string_view message);
void logError(std::string_view message);
void logUncaught(std::string_view message);

}  // namespace selvane::platform
