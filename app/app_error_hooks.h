#pragma once

// The app's handling of failures that reach the event loop, installed once at
// the entry before anything else runs, for the life of the process:
//  - an uncaught asynchronous error (a timer, a task nobody awaits) logs
//    "🔴 Uncaught async error: " + the error, then its stack on a line of its
//    own; the app goes on;
//  - the view layer's error reports (building, layout, painting, callbacks)
//    go first to the hook that was in force before, then log
//    "🔴 View build error: " + the error and where it happened, then the
//    stack on a line of its own.
// The stack is the one at the boundary that caught the failure, demangled.

namespace selvane::app {

void installAppErrorHooks();

}  // namespace selvane::app
