#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace selvane {

// The toolkit's one line of debug output. Everything the app logs ends here, so
// tests can capture it and the host can route it.
void debugPrint(std::string_view line);

// Replaces where debug lines go; an empty function restores standard error.
// Returns the previous sink so a test can put it back.
using DebugSink = std::function<void(std::string_view)>;
DebugSink setDebugSink(DebugSink sink);

// A failure that a boundary of the view layer or the channels caught
// (building, painting, a callback, a handler): handed to the error-report hook
// (toolkit/core/error_hooks.h), else logged with "🔴 ", and swallowed so the
// loop goes on.
void reportUncaught(std::string_view where, std::exception_ptr error) noexcept;

// The text of an exception: what() for std::exception, a fixed text otherwise.
std::string describeException(std::exception_ptr error);

}  // namespace selvane
