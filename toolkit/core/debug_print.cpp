/*
 * Sends debug lines to one process-wide sink, or to standard error when none is set, and turns
 * exceptions into text.
 */
#include "toolkit/core/debug_print.h"

#include <cstdio>
#include <mutex>

namespace selvane {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DebugSink& sink() {
  static DebugSink current;
  return current;
}

}  // namespace

void debugPrint(std::string_view line) {
  DebugSink target;
  {
    std::lock_guard lock(sinkMutex());
    // Copied under the lock and called after its release, so a sink may itself call debugPrint or
    // setDebugSink without deadlocking.
    target = sink();
  }
  if (target) {
    target(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

DebugSink setDebugSink(DebugSink next) {
  std::lock_guard lock(sinkMutex());
  DebugSink previous = std::move(sink());
  sink() = std::move(next);
  return previous;
}

std::string describeException(std::exception_ptr error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
}

}  // namespace selvane
