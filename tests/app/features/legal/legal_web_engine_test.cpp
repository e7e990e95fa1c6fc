// The legal web view with the real browser engine (Qt WebEngine) on the
// offscreen platform, against the local backend's HTTPS pages: the service's
// pages load inside, other links go to the browser, local files are refused,
// a failed load shows the error view and retry loads again, and a
// certificate the app does not trust is refused.
//
// The engine's view is a widget, so this program has its own main with a
// QApplication. The engine runs its renderers in processes of its own; the
// sanitizers watch only this one (see CMakeLists.txt for their options).
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>

#include "app/features/diagnostics/connection_diagnostics_screen.h"
#include "app/features/legal/legal_pages.h"
#include "app/features/legal/legal_web_view_screen.h"
#include "platform/desktop/desktop_services.h"
#include "platform/webengine/qt_web_engine_view.h"
#include "tests/app/features/feature_screen_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class LegalWebEngineTest : public testing::FeatureScreenTest {
 protected:
  void SetUp() override {
    FeatureScreenTest::SetUp();
    LegalPages::overrideWebHost(server_->httpsUrl());
    platform::WebView::setFactory([this]() -> std::unique_ptr<platform::WebView> {
      auto view = std::make_unique<platform::QtWebEngineView>();
      engine_ = view.get();
      return view;
    });
    auto launcher = std::make_unique<platform::FakeUrlLauncher>();
    launcher_ = launcher.get();
    platform::UrlLauncher::overrideInstance(std::move(launcher));
    server_->clearRequests();
  }
  void TearDown() override {
    FeatureScreenTest::TearDown();
    platform::WebView::setFactory({});
    platform::UrlLauncher::overrideInstance(nullptr);
    LegalPages::overrideWebHost(std::nullopt);
  }

  void open(const std::string& route) {
    start(kPhone);
    ui::MediaData media = tester->media();
    media.disableAnimations = true;
    tester->setMedia(media);
    clearAndPushPage([] { return ui::make<ConnectionDiagnosticsScreen>(); });
    tester->settle();
    navigator().pushNamed(route);
    tester->pump();
  }

  // Pumps frames and the engine's events until `done`; gives up after 30 s
  // of real time (the engine works in other threads and processes).
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      tester->pump(20ms);
      if (done()) return true;
    }
    return false;
  }

  bool coverShown() { return !tester->findBySemanticsLabel("Loading...").empty(); }
  bool errorShown() { return showsText("Connection Error"); }
  bool pageShown() { return !coverShown() && !errorShown(); }
  void click(const std::string& id) {
    engine_->runJavaScript("document.getElementById('" + id + "').click()");
  }
  // The paths of the web pages the backend served, in order.
  std::vector<std::string> servedPages() {
    std::vector<std::string> paths;
    for (const Json& r : server_->requests()) {
      const std::string path = r["path"];
      if (path.rfind("/api/", 0) != 0 && path.rfind("/__", 0) != 0 && path != "/favicon.ico") paths.push_back(path);
    }
    return paths;
  }

  platform::QtWebEngineView* engine_ = nullptr;
  platform::FakeUrlLauncher* launcher_ = nullptr;
};

// The web view contract (web_view_test runs it on the stand-ins).
TEST_F(LegalWebEngineTest, TheEngineKeepsTheWebViewContract) {
  start(kPhone);
  platform::QtWebEngineView view;
  std::vector<std::string> events;
  bool allow = false;
  view.onNavigationRequest = [&](const platform::WebNavigationRequest& r) {
    events.push_back("ask " + r.url);
    return allow ? platform::WebNavigationDecision::navigate : platform::WebNavigationDecision::prevent;
  };
  view.onPageStarted = [&](const std::string&) { events.push_back("started"); };
  view.onPageFinished = [&](const std::string&) { events.push_back("finished"); };
  view.onWebResourceError = [&](const platform::WebResourceError&) { events.push_back("failed"); };
  ASSERT_TRUE(view.window());

  const std::string url = server_->httpsUrl() + "/privacy-policy";
  view.loadUrl(url);
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  EXPECT_TRUE(servedPages().empty()) << "a prevented load fetches nothing";

  // An allowed load after it: had the prevented one started anything, it
  // would show before this one's events.
  allow = true;
  const std::string next = server_->httpsUrl() + "/terms-and-conditions";
  view.loadUrl(next);
  ASSERT_TRUE(waitFor([&] { return events.back() == "finished" || events.back() == "failed"; }));
  EXPECT_EQ(events, (std::vector<std::string>{"ask " + url, "ask " + next, "started", "finished"}));
  EXPECT_EQ(servedPages(), (std::vector<std::string>{"/terms-and-conditions"}));
}

TEST_F(LegalWebEngineTest, TheServicesPagesLoadInsideAndEveryOtherLinkIsKeptOut) {
  open("/privacy");
  ASSERT_TRUE(engine_);
  EXPECT_TRUE(coverShown());
  ASSERT_TRUE(waitFor([&] { return pageShown(); })) << "the privacy page loads over HTTPS";
  EXPECT_EQ(servedPages(), (std::vector<std::string>{"/privacy-policy"}));
  ASSERT_TRUE(tester->nativeWindowRect(engine_->window().data())) << "the page's window is placed";

  // A link to another page of the service loads inside.
  click("terms");
  ASSERT_TRUE(waitFor([&] { return servedPages().size() == 2 && pageShown(); }));
  EXPECT_EQ(servedPages().back(), "/terms-and-conditions");

  // A link to another site goes to the browser; the page stays.
  click("outside");
  ASSERT_TRUE(waitFor([&] { return !launcher_->launched.empty(); }));
  EXPECT_EQ(launcher_->launched, (std::vector<std::string>{"https://www.example.org/about"}));

  // A local file is refused: nothing opens, nothing loads. (The outside
  // link after it shows the engine has decided on it.)
  launcher_->launched.clear();
  click("local");
  click("outside");
  ASSERT_TRUE(waitFor([&] { return !launcher_->launched.empty(); }));
  EXPECT_EQ(launcher_->launched, (std::vector<std::string>{"https://www.example.org/about"}));
  EXPECT_EQ(servedPages().size(), 2u);
  EXPECT_TRUE(pageShown());

  // Back closes the screen.
  tapLabel("Back");
  EXPECT_TRUE(tester->findByType("LegalWebViewScreen").empty());
}

TEST_F(LegalWebEngineTest, AFailedLoadShowsTheErrorViewAndRetryLoadsThePage) {
  server_->addFault(Json{{"path", "/privacy-policy"}, {"drop", true}, {"times", 1}});
  open("/privacy");
  ASSERT_TRUE(waitFor([&] { return errorShown(); }));
  EXPECT_FALSE(coverShown());
  EXPECT_FALSE(tester->nativeWindowRect(engine_->window().data())) << "no half page over the error";

  tester->tap(tester->centerOf(tester->one(tester->findByText("Retry"))));
  ASSERT_TRUE(waitFor([&] { return pageShown(); }));
  EXPECT_TRUE(tester->nativeWindowRect(engine_->window().data()));
}

TEST_F(LegalWebEngineTest, ACertificateTheAppDoesNotTrustIsRefused) {
  devserver::testing::DevServerOptions options;
  options.certificate = "mismatch";  // signed by the trusted CA, for another host
  devserver::testing::DevServerProcess other(options);
  LegalPages::overrideWebHost(other.httpsUrl());
  open("/terms");
  ASSERT_TRUE(waitFor([&] { return errorShown(); }));
  for (const Json& r : other.requests()) EXPECT_NE(r["path"], "/terms-and-conditions") << r.dump();
}

}  // namespace
}  // namespace selvane::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  selvane::platform::prepareQtWebEngine();
  QApplication app(argc, argv);
  selvane::platform::installQtWebEngine();
  return RUN_ALL_TESTS();
}
