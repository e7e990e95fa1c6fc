// The web view contract on the stand-ins: every navigation of the main frame
// is put to the rule first, one that goes starts a page that ends once, and
// callbacks come on the loop, never inside loadUrl. (legal_web_engine_test
// checks the same on the real engine.)
#include <gtest/gtest.h>

#include "platform/webview/web_view.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::platform {
namespace {

// Turns each callback into a line of text, so a test can compare the whole sequence at once and
// notice a missing, doubled or misplaced event.
struct Recorder {
  std::vector<std::string> events;
  // The answer given to each navigation request; a test may change it between loads because the
  // callback reads it anew every time.
  bool allow = true;
  // The callbacks keep a pointer to this recorder, so it must stay in place for as long as the
  // view may call them.
  void attach(WebView& view) {
    view.onNavigationRequest = [this](const WebNavigationRequest& r) {
      events.push_back("ask " + r.url + (r.newWindow ? " (new window)" : ""));
      return allow ? WebNavigationDecision::navigate : WebNavigationDecision::prevent;
    };
    view.onPageStarted = [this](const std::string& url) { events.push_back("started " + url); };
    view.onPageFinished = [this](const std::string& url) { events.push_back("finished " + url); };
    view.onWebResourceError = [this](const WebResourceError& e) {
      events.push_back("failed " + e.url + ": " + e.description);
    };
  }
};

TEST(WebViewContractTest, TheScriptedViewAsksStartsAndEndsEachPageOnce) {
  async::VirtualScheduler loop;
  FakeWebView view;
  Recorder r;
  r.attach(view);
  view.loadUrl("https://a.test/1");
  EXPECT_TRUE(r.events.empty()) << "nothing inside loadUrl";
  loop.runUntilIdle();
  // The test decides when the loading page ends; the loop then has to run again before the
  // callback is checked.
  view.finishPage();
  loop.runUntilIdle();
  EXPECT_EQ(r.events, (std::vector<std::string>{"ask https://a.test/1", "started https://a.test/1",
                                                "finished https://a.test/1"}));

  r.events.clear();
  r.allow = false;
  // followLink returns the decision itself, so the rule has been asked by the time it returns.
  EXPECT_EQ(view.followLink("file:///etc/passwd"), WebNavigationDecision::prevent);
  EXPECT_EQ(view.followLink("https://b.test/", true), WebNavigationDecision::prevent);
  loop.runUntilIdle();
  EXPECT_EQ(r.events, (std::vector<std::string>{"ask file:///etc/passwd", "ask https://b.test/ (new window)"}));
  EXPECT_TRUE(view.loading.empty()) << "a prevented navigation starts nothing";

  r.events.clear();
  r.allow = true;
  // The prevented links did not replace the current page, so reload asks for the first address
  // again, and asks the rule like any other navigation.
  view.reload();
  loop.runUntilIdle();
  // A failure takes the place of the finish: the page ends with one of the two, not both.
  view.failPage("offline");
  loop.runUntilIdle();
  EXPECT_EQ(r.events, (std::vector<std::string>{"ask https://a.test/1", "started https://a.test/1",
                                                "failed https://a.test/1: offline"}));
}

TEST(WebViewContractTest, WithoutAnEngineEveryLoadThatGoesFails) {
  async::VirtualScheduler loop;
  // With an empty factory, create falls back to a view that has no window and cannot load.
  WebView::setFactory({});
  auto view = WebView::create();
  Recorder r;
  r.attach(*view);
  EXPECT_FALSE(view->window());
  view->loadUrl("https://a.test/");
  EXPECT_TRUE(r.events.empty());
  loop.runUntilIdle();
  // Even here the rule is asked and the page starts before it fails, so a caller needs no special
  // path for a missing engine.
  EXPECT_EQ(r.events, (std::vector<std::string>{"ask https://a.test/", "started https://a.test/",
                                                std::string("failed https://a.test/: ") +
                                                    UnavailableWebView::kUnavailableMessage}));
  // Callbacks after the view is gone never run.
  view->loadUrl("https://a.test/2");
  // The load is still queued when the view goes, so the queued work must not reach its callbacks.
  view.reset();
  r.events.clear();
  loop.runUntilIdle();
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
}  // namespace selvane::platform
