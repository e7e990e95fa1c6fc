#pragma once

// An embedded web page: load an address, hear when a page starts, finishes
// or fails, decide on every navigation, and the native window that shows it
// (placed over a view's area with ui::nativeWindowSlot). The desktop's
// implementation is a browser engine in its own library, which the host
// installs at start (platform/webengine); without it every load fails.
// A scripted stand-in serves tests that need no engine.

#include <QPointer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace selvane::platform {

struct WebNavigationRequest {
  std::string url;
  // False for a frame inside the page.
  bool isMainFrame = true;
  // The page asked for a new window (a link with a target, window.open).
  bool newWindow = false;
};

enum class WebNavigationDecision { navigate, prevent };

struct WebResourceError {
  std::string url;
  std::string description;
  int errorCode = 0;
};

// The contract every web view keeps: each navigation of the main frame,
// loadUrl's included, is first put to onNavigationRequest (none: every one
// goes); one that goes starts a page (onPageStarted), which ends either
// with onPageFinished or with onWebResourceError, never both. A prevented
// navigation starts nothing and leaves the page shown as it was. Callbacks
// run on the app's loop, never inside loadUrl or reload.
class WebView {
 public:
  virtual ~WebView() = default;

  virtual void loadUrl(const std::string& url) = 0;
  // Loads the last address asked for again.
  virtual void reload() = 0;
  // The window showing the page; none where pages are not shown.
  virtual QPointer<QWindow> window() = 0;

  std::function<void(const std::string& url)> onPageStarted;
  std::function<void(const std::string& url)> onPageFinished;
  std::function<void(const WebResourceError& error)> onWebResourceError;
  std::function<WebNavigationDecision(const WebNavigationRequest& request)> onNavigationRequest;

  // A new web view of this process's kind (see above).
  static std::unique_ptr<WebView> create();
  using Factory = std::function<std::unique_ptr<WebView>()>;
  // Installs the kind of web view create() makes; none: no engine (loads fail).
  static void setFactory(Factory factory);

  // Where create() finds the engine when no kind was installed: a library
  // loaded once, on the first create() that needs it, whose C entry point
  // (kEngineEntry) installs its kind. The browser engine is large and only
  // legal pages use it, so nothing of it is loaded before. A library that
  // cannot be loaded is logged once; create() then makes unavailable views.
  static void useEngineLibrary(std::filesystem::path library);
  static constexpr const char* kEngineEntry = "selvane_webengine_install";
};

// Where no engine was installed: each navigation that goes fails with
// kUnavailableMessage.
class UnavailableWebView final : public WebView {
 public:
  static constexpr const char* kUnavailableMessage = "No web view is available on this system";
  void loadUrl(const std::string& url) override;
  void reload() override;
  QPointer<QWindow> window() override { return {}; }

 private:
  std::string last_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Scripted for tests: records what it was asked to load and lets the test
// say how each page ends. It keeps the same contract: navigations are put to
// onNavigationRequest, and its callbacks run on the loop.
class FakeWebView final : public WebView {
 public:
  void loadUrl(const std::string& url) override;
  void reload() override;
  QPointer<QWindow> window() override { return window_.get(); }

  // Every address whose page started, in order.
  std::vector<std::string> started;
  // The page in flight (started, not ended), if any.
  std::string loading;
  // Ends the page in flight.
  void finishPage();
  void failPage(std::string description, int errorCode = -1);
  // A link in the page was followed: asks onNavigationRequest and starts the
  // page when it may go. Returns the decision.
  WebNavigationDecision followLink(const std::string& url, bool newWindow = false);

 private:
  WebNavigationDecision navigate(const std::string& url, bool newWindow);
  std::string last_;
  std::unique_ptr<QWindow> window_ = std::make_unique<QWindow>();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace selvane::platform
