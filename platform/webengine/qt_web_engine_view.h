#pragma once

// The desktop's web view: Qt WebEngine (Chromium) in a widget whose native
// window the app places over a view's area. Each view has its own profile
// that keeps nothing on disk (no cookies, cache or history survive it), runs
// page scripts but offers them nothing of the app, refuses downloads,
// permission requests and local files' access, and trusts the same extra
// certificate authorities as the app's HTTP clients (the local backend's).
// A page that asks for a new window is put to the navigation rule like a
// link and, when it may go, opens in place.

#include <memory>
#include <string>

#include "platform/webview/web_view.h"

namespace selvane::platform {

// Before the Qt application object exists: what the engine asks of the
// process (shared GL contexts; and, only when running as root, where its
// sandbox cannot start, the engine without the sandbox, with a warning).
void prepareQtWebEngine();
// Makes WebView::create() give a QtWebEngineView. Needs a QApplication (the
// engine's view is a widget).
void installQtWebEngine();
// The host does not link this library: it names it to
// WebView::useEngineLibrary, which loads it on the first web view and calls
// its C entry point selvane_webengine_install() (the two calls above, minus
// the attribute the host sets before its application object).

class QtWebEngineView final : public WebView {
 public:
  QtWebEngineView();
  ~QtWebEngineView() override;

  void loadUrl(const std::string& url) override;
  void reload() override;
  QPointer<QWindow> window() override;

  // Runs `script` in the page (tests follow links with it). Nothing comes back.
  void runJavaScript(const std::string& script);

  struct Engine;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace selvane::platform
