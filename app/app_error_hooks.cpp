/*
 * Sends failures that reached the toolkit's two error hooks to the debug log, each as a headline
 * followed by its stack or a placeholder.
 */
#include "app/app_error_hooks.h"

#include <string>

#include "toolkit/core/debug_print.h"
#include "toolkit/core/error_hooks.h"

namespace selvane::app {

void installAppErrorHooks() {
  setUncaughtAsyncErrorHandler([](std::exception_ptr error, const std::string& stack) {
    debugPrint("🔴 Uncaught async error: " + describeException(error));
    debugPrint(stack.empty() ? std::string("(no stack trace)") : stack);
  });
  // Read before the replacement below, which would otherwise call itself as the earlier hook.
  ErrorReportHook kept = errorReportHook();
  setErrorReportHook([kept](const ErrorReport& report) {
    if (kept) kept(report);
    debugPrint("🔴 View build error: " + describeException(report.exception) + " (" + report.context + ")");
    debugPrint(report.stack.empty() ? std::string("(no stack trace)") : report.stack);
  });
}

}  // namespace selvane::app
