/*
 * Chooses which kind of web view the process gets and implements the two kinds that need no
 * browser engine. A factory and a library path sit in process-wide slots; create() tries the
 * factory, loading the library first if no factory is set, and falls back to a view whose loads
 * fail. Both views here queue loadUrl's work on the scheduler through later(), so callbacks come
 * after loadUrl has returned.
 */
#include "platform/webview/web_view.h"

#include <dlfcn.h>

#include <optional>
#include <utility>

#include "toolkit/async/scheduler.h"
#include "toolkit/core/debug_print.h"

namespace selvane::platform {

namespace {

WebView::Factory& factorySlot() {
  static WebView::Factory factory;
  return factory;
}

// The engine library not loaded yet (cleared once it was tried).
std::optional<std::filesystem::path>& engineLibrary() {
  static std::optional<std::filesystem::path> library;
  return library;
}

void loadEngineLibrary() {
  const std::filesystem::path library = *engineLibrary();
  // Cleared before the load is tried, hence the copy above: if loading fails, the next create()
  // finds no path and goes straight to the unavailable view.
  engineLibrary().reset();
  // Never unloaded: its views and the engine's threads live to the end.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    debugPrint(std::string("⚠️ The web view's engine cannot be loaded: ") + ::dlerror());
    return;
  }
  using Install = void (*)();
  auto install = reinterpret_cast<Install>(::dlsym(handle, WebView::kEngineEntry));
  if (!install) {
    debugPrint("⚠️ The web view's engine " + library.string() + " has no " + WebView::kEngineEntry);
    return;
  }
  install();
}

// Runs `task` on the loop after the current step, unless `alive` has gone.
void later(const std::shared_ptr<int>& alive, std::function<void()> task) {
  // Held weakly because a shared copy in the task would itself keep the token alive, and the
  // expiry check could never stop a task whose view is gone.
  std::weak_ptr<int> weak = alive;
  async::Scheduler::current().scheduleMicrotask([weak, task = std::move(task)] {
    if (weak.expired()) return;
    try {
      task();
    } catch (...) {
      reportUncaught("web view callback", std::current_exception());
    }
  });
}

bool allowed(const WebView& view, const WebNavigationRequest& request) {
  return !view.onNavigationRequest || view.onNavigationRequest(request) == WebNavigationDecision::navigate;
}

}  // namespace

std::unique_ptr<WebView> WebView::create() {
  if (!factorySlot() && engineLibrary()) loadEngineLibrary();
  if (factorySlot()) {
    // A factory may return null, for instance when there is no QApplication; the unavailable view
    // then takes its place, so callers get a view either way.
    if (auto view = factorySlot()()) return view;
  }
  return std::make_unique<UnavailableWebView>();
}

void WebView::setFactory(Factory factory) { factorySlot() = std::move(factory); }

void WebView::useEngineLibrary(std::filesystem::path library) { engineLibrary() = std::move(library); }

void UnavailableWebView::loadUrl(const std::string& url) {
  // Stored before the decision, so reload() asks again even for an address that was prevented.
  last_ = url;
  later(alive_, [this, url] {
    if (!allowed(*this, {.url = url})) return;
    if (onPageStarted) onPageStarted(url);
    if (onWebResourceError) onWebResourceError({.url = url, .description = kUnavailableMessage, .errorCode = -1});
  });
}

void UnavailableWebView::reload() { loadUrl(last_); }

void FakeWebView::loadUrl(const std::string& url) {
  last_ = url;
  later(alive_, [this, url] { navigate(url, false); });
}

void FakeWebView::reload() { loadUrl(last_); }

WebNavigationDecision FakeWebView::navigate(const std::string& url, bool newWindow) {
  if (!allowed(*this, {.url = url, .newWindow = newWindow})) return WebNavigationDecision::prevent;
  // Set before onPageStarted runs, so that callback can already end the page with finishPage() or
  // failPage().
  loading = url;
  started.push_back(url);
  if (onPageStarted) onPageStarted(url);
  return WebNavigationDecision::navigate;
}

void FakeWebView::finishPage() {
  // Emptied at once while the callback waits its turn, so a page started in between keeps its own
  // address in loading.
  const std::string url = std::exchange(loading, {});
  later(alive_, [this, url] {
    if (onPageFinished) onPageFinished(url);
  });
}

void FakeWebView::failPage(std::string description, int errorCode) {
  const std::string url = std::exchange(loading, {});
  later(alive_, [this, url, description = std::move(description), errorCode] {
    if (onWebResourceError) onWebResourceError({.url = url, .description = description, .errorCode = errorCode});
  });
}

WebNavigationDecision FakeWebView::followLink(const std::string& url, bool newWindow) {
  return navigate(url, newWindow);
}

}  // namespace selvane::platform
