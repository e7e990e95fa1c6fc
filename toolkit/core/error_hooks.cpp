/*
 * Keeps the process-wide hooks for errors that reached a boundary and does the reporting that ends
 * there. A report copies its hook out under the mutex, calls the copy unlocked with the error and
 * a readable backtrace, and falls back to one debugPrint line when no hook is set. Both setters
 * swap under that same mutex and hand back the old hook, so a caller can chain to it or restore
 * it.
 */
#include "toolkit/core/error_hooks.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "toolkit/core/debug_print.h"

namespace selvane {
namespace {

struct Hooks {
  std::mutex mutex;
  ErrorReportHook report;
  UncaughtAsyncErrorHandler async;
};

// Built on first use, so a hook can be installed even during static initialisation; C++ makes that
// first construction thread-safe.
Hooks& hooks() {
  static Hooks h;
  return h;
}

void defaultLine(std::string_view where, std::exception_ptr error) {
  std::string line = "🔴 Uncaught error in ";
  line += where;
  line += ": ";
  line += describeException(error);
  debugPrint(line);
}

// "lib.so(_ZN3foo3barEv+0x1c) [0x7f..]" -> "foo::bar() (lib.so+0x1c)"; a frame
// without a symbol keeps its module and address.
std::string readableFrame(const char* raw) {
  std::string text(raw);
  const auto open = text.find('(');
  // '+' and ')' are searched from '(' on, so the pluses in a module name such as libstdc++.so.6
  // aren't taken for the offset.
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  const auto close = text.find(')', open == std::string::npos ? 0 : open);
  // In "lib.so(+0x1c) [0x7f..]" the '(' is at 6 and the '+' at 7: there is no symbol name between
  // them, so the text is returned whole.
  if (open == std::string::npos || close == std::string::npos || plus == std::string::npos || plus > close ||
      plus == open + 1) {
    return text;
  }
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  const std::string module = text.substr(0, open);
  const std::string offset = text.substr(plus, close - plus);
  int status = 0;
  // The demangler returns a malloc'd buffer, hence std::free. A name it rejects is kept as it
  // stands.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  const std::string name = status == 0 && demangled ? std::string(demangled.get()) : mangled;
  const auto slash = module.rfind('/');
  return name + " (" + (slash == std::string::npos ? module : module.substr(slash + 1)) + offset + ")";
}

}  // namespace

ErrorReportHook errorReportHook() {
  std::lock_guard lock(hooks().mutex);
  return hooks().report;
}

ErrorReportHook setErrorReportHook(ErrorReportHook hook) {
  std::lock_guard lock(hooks().mutex);
  ErrorReportHook previous = std::move(hooks().report);
  hooks().report = std::move(hook);
  return previous;
}

UncaughtAsyncErrorHandler setUncaughtAsyncErrorHandler(UncaughtAsyncErrorHandler handler) {
  std::lock_guard lock(hooks().mutex);
  UncaughtAsyncErrorHandler previous = std::move(hooks().async);
  hooks().async = std::move(handler);
  return previous;
}

std::string currentStackTrace(int skip, int maxFrames) {
  if (maxFrames <= 0) return {};
  // One frame more for this function itself.
  std::vector<void*> frames(static_cast<std::size_t>(maxFrames + skip + 1));
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  if (count <= 0) return {};
  // One malloc'd block holds the pointers and the strings, so a single free releases both.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames.data(), count), std::free);
  if (!symbols) return {};
  std::string stack;
  int index = 0;
  // With skip 1 and maxFrames 32 there are 34 slots and the loop starts at 2, which leaves at most
  // 32 lines, numbered from #0.
  for (int i = 1 + skip; i < count; ++i) {
    if (!stack.empty()) stack += '\n';
    // Appended piece by piece: GCC 12 at -O3 takes `"#" + std::string` for an overflowing copy.
    stack += '#';
    stack += std::to_string(index++);
    stack += ' ';
    stack += readableFrame(symbols.get()[i]);
  }
  return stack;
}

void reportUncaught(std::string_view where, std::exception_ptr error) noexcept {
  try {
    // The hook runs without the mutex held, so it may itself call setErrorReportHook(); with the
    // lock held that would deadlock. If it throws, the report ends in the catch below without the
    // default line.
    if (ErrorReportHook hook = errorReportHook()) {
      hook(ErrorReport{error, std::string(where), currentStackTrace(1)});
      return;
    }
    defaultLine(where, error);
  } catch (...) {
    // Reporting must never throw into the loop.
  }
}

void reportUncaughtAsyncError(std::string_view where, std::exception_ptr error) noexcept {
  try {
    UncaughtAsyncErrorHandler handler;
    {
      // The inner block releases the lock before the handler runs, so the handler can replace
      // itself.
      std::lock_guard lock(hooks().mutex);
      handler = hooks().async;
    }
    if (handler) {
      handler(error, currentStackTrace(1));
      return;
    }
    defaultLine(where, error);
  } catch (...) {
    // Reporting must never throw into the loop.
  }
}

}  // namespace selvane
