#pragma once

// Where failures go that reached a boundary of the event loop. Two hooks, as
// the app's entry installs them:
//  - the error-report hook: failures the view layer and the channels catch
//    (building, layout, painting, callbacks, handlers), reported through
//    reportUncaught();
//  - the handler of uncaught asynchronous errors: timer callbacks, future
//    listeners, tasks nobody awaits and streams without an error handler.
// Without hooks both print "🔴 Uncaught error in <where>: <error>". Each report
// carries the stack as the platform gives it at the boundary (a demangled
// backtrace where the system has one).

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace selvane {

struct ErrorReport {
  std::exception_ptr exception;
  // Where the boundary caught it ("building Failing", "key handler", ...).
  std::string context;
  // One frame a line, innermost first; empty where the system gives none.
  std::string stack;
};

using ErrorReportHook = std::function<void(const ErrorReport&)>;
// The hook in force (empty: the default line). Keep it before installing
// another, to pass reports on to it.
ErrorReportHook errorReportHook();
// Installs `hook` (empty: back to the default line); returns the previous one.
ErrorReportHook setErrorReportHook(ErrorReportHook hook);

using UncaughtAsyncErrorHandler = std::function<void(std::exception_ptr error, const std::string& stack)>;
// Installs `handler` (empty: back to the default line); returns the previous one.
UncaughtAsyncErrorHandler setUncaughtAsyncErrorHandler(UncaughtAsyncErrorHandler handler);

// Called by the asynchronous boundaries (see async::reportUncaughtError).
void reportUncaughtAsyncError(std::string_view where, std::exception_ptr error) noexcept;

// The calling thread's stack, innermost first, one demangled frame a line,
// without the `skip` innermost frames of the caller's own reporting. At most
// `maxFrames` frames. Empty where the system gives no backtrace.
std::string currentStackTrace(int skip = 0, int maxFrames = 32);

}  // namespace selvane
