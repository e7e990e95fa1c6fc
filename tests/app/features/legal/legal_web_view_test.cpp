// The legal web view with the scripted web view: the cover, the navigation
// rule (the service's own pages inside, other links outside, the rest
// refused), the error view with its retry, the way back, and its pictures.
// legal_web_engine_test runs the same rule with the real browser engine.
#include <gtest/gtest.h>

#include "app/features/diagnostics/connection_diagnostics_screen.h"
#include "app/features/legal/legal_pages.h"
#include "app/features/legal/legal_web_view_screen.h"
#include "platform/desktop/desktop_services.h"
#include "platform/webview/web_view.h"
#include "tests/app/features/feature_screen_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
using platform::WebNavigationDecision;

// Checks the link rule as a plain function first, then the screen that applies it, with a fake web
// view in the engine's place. The fixture's factory hands the screen the fake and keeps a pointer
// to it, so a test plays the engine's part: it follows links, finishes or fails a page, lets the
// frames settle, then reads the cover, the error text, the page's rectangle and the launcher's
// list. The local server's address takes the place of the service's host, so page() names
// addresses that count as the service's own.
TEST(LegalLinkActionTest, OnlyTheServicesOwnSecurePagesLoadInside) {
  const std::string host = "https://selvanevpn.com";
  // The host is compared without regard to case, and query and fragment do not count. Port 443
  // equals no port, being the default of https, while 8443 makes another site. A user name before
  // the host sends the link outside even though the host matches. An address without a scheme, or
  // with a scheme but no host, is refused rather than opened.
  const std::pair<const char*, LegalLinkAction> cases[] = {
      {"https://selvanevpn.com/privacy-policy", LegalLinkAction::load},
      {"https://SELVANEVPN.com/terms-and-conditions?x=1#top", LegalLinkAction::load},
      {"https://selvanevpn.com:443/support", LegalLinkAction::load},
      {"https://selvanevpn.com:8443/privacy-policy", LegalLinkAction::openOutside},
      {"http://selvanevpn.com/privacy-policy", LegalLinkAction::openOutside},
      {"https://evil.example/selvanevpn.com", LegalLinkAction::openOutside},
      {"https://selvanevpn.com.evil.example/", LegalLinkAction::openOutside},
      {"https://user@selvanevpn.com/", LegalLinkAction::openOutside},
      {"mailto:support@selvanevpn.com?subject=Bug%20Report", LegalLinkAction::openOutside},
      {"file:///etc/passwd", LegalLinkAction::refuse},
      {"javascript:alert(1)", LegalLinkAction::refuse},
      {"data:text/html,<h1>x</h1>", LegalLinkAction::refuse},
      {"about:blank", LegalLinkAction::refuse},
      {"/privacy-policy", LegalLinkAction::refuse},
      {"", LegalLinkAction::refuse},
      {"https://", LegalLinkAction::refuse},
  };
  for (const auto& [url, action] : cases) EXPECT_EQ(legalLinkAction(url, host), action) << url;
  // A host with a port: the port must match too.
  EXPECT_EQ(legalLinkAction("https://127.0.0.1:4443/privacy-policy", "https://127.0.0.1:4443"), LegalLinkAction::load);
  // One digit off in the port is enough: 4444 against 4443 is another site, so the link goes
  // outside, but it is not refused.
  EXPECT_EQ(legalLinkAction("https://127.0.0.1:4444/privacy-policy", "https://127.0.0.1:4443"),
            LegalLinkAction::openOutside);
}

class LegalWebViewTest : public testing::FeatureScreenTest {
 protected:
  void SetUp() override {
    FeatureScreenTest::SetUp();
    LegalPages::overrideWebHost(server_->httpsUrl());
    // The factory captures this fixture, so TearDown has to clear it; left in place it would write
    // to a destroyed test. Each view made replaces web_, so only the newest can be driven.
    platform::WebView::setFactory([this] {
      auto view = std::make_unique<platform::FakeWebView>();
      web_ = view.get();
      return view;
    });
    auto launcher = std::make_unique<platform::FakeUrlLauncher>();
    // Taken before the move, which leaves the local pointer null.
    launcher_ = launcher.get();
    platform::UrlLauncher::overrideInstance(std::move(launcher));
  }
  void TearDown() override {
    // The base goes first, while the factory and the launcher are still in place. The static
    // overrides are undone after it, so the next test does not inherit them.
    FeatureScreenTest::TearDown();
    platform::WebView::setFactory({});
    platform::UrlLauncher::overrideInstance(nullptr);
    LegalPages::overrideWebHost(std::nullopt);
  }

  // The cover's spinner stands still, so the screen can settle.
  // Over another page (so there is a way back), never over the splash,
  // which moves on by itself.
  void open(QSizeF size, const std::string& route) {
    start(size);
    // Set before the route is pushed, so the cover is still from its first frame.
    stillSpinners();
    clearAndPushPage([] { return ui::make<ConnectionDiagnosticsScreen>(); });
    tester->settle();
    navigator().pushNamed(route);
    // One frame only, no settling: the caller can look at the cover before the page has got
    // anywhere.
    tester->pump();
  }
  void stillSpinners() {
    // Changes one field of a copy and sets the whole back, so the size given to start() stays.
    ui::MediaData media = tester->media();
    media.disableAnimations = true;
    tester->setMedia(media);
  }
  bool coverShown() { return !tester->findBySemanticsLabel("Loading...").empty(); }
  bool errorShown() { return showsText("Connection Error"); }
  // Empty while the page's window is not placed, which is how the tests tell that it is hidden. It
  // reads web_, so a screen must have been opened first.
  std::optional<QRectF> pageRect() { return tester->nativeWindowRect(web_->window().data()); }
  std::string page(const std::string& path) { return server_->httpsUrl() + path; }

  // Borrowed: the factory gives the view away with its return value, so this dangles once the
  // owner drops the view.
  platform::FakeWebView* web_ = nullptr;
  platform::FakeUrlLauncher* launcher_ = nullptr;
};

TEST_F(LegalWebViewTest, TheCoverLiesOverThePageUntilEachPageHasFinished) {
  open(kPhone, "/privacy");
  ASSERT_TRUE(web_);
  EXPECT_TRUE(coverShown()) << "on the first frame, before the web view says anything";
  EXPECT_TRUE(showsText("Privacy Policy"));
  tester->settle();
  EXPECT_EQ(web_->started, (std::vector<std::string>{page("/privacy-policy")}));
  EXPECT_TRUE(coverShown());
  EXPECT_FALSE(pageRect()) << "the page's window stays hidden under the cover";

  web_->finishPage();
  tester->settle();
  EXPECT_FALSE(coverShown());
  ASSERT_TRUE(pageRect());
  // The top has only a lower bound, while the bottom and the width are exact: the page fills all
  // that is left under the bar.
  EXPECT_GE(pageRect()->top(), 56) << "below the app bar";
  EXPECT_EQ(pageRect()->bottom(), kPhone.height());
  EXPECT_EQ(pageRect()->width(), kPhone.width());

  // A link to another page of the service raises the cover again.
  EXPECT_EQ(web_->followLink(page("/terms-and-conditions")), WebNavigationDecision::navigate);
  tester->settle();
  EXPECT_TRUE(coverShown());
  EXPECT_FALSE(pageRect());
  web_->finishPage();
  tester->settle();
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(launcher_->launched.empty());
}

TEST_F(LegalWebViewTest, OtherLinksGoToTheBrowserAndLocalOnesAreRefused) {
  open(kPhone, "/terms");
  tester->settle();
  web_->finishPage();
  tester->settle();
  // The decision is the same for all seven links, so the launcher's list is what tells an outside
  // link from a refused one. The http address has a page path of the service but lacks https, and
  // goes outside. Asking for a new window changes nothing: the popup opens outside, the data link
  // is still refused.
  const struct {
    std::string url;
    bool newWindow;
    bool launched;
  } cases[] = {
      {"https://www.example.org/about", false, true},
      {"https://www.example.org/popup", true, true},
      {"mailto:support@example.org", false, true},
      {"http://127.0.0.1/privacy-policy", false, true},
      {"file:///etc/hostname", false, false},
      {"javascript:alert(document.cookie)", false, false},
      {"data:text/html,hello", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The whole list is compared below, so a link left from the case before would fail this one.
    launcher_->launched.clear();
    EXPECT_EQ(web_->followLink(c.url, c.newWindow), WebNavigationDecision::prevent);
    tester->settle();
    EXPECT_FALSE(coverShown()) << "the page shown stays";
    EXPECT_EQ(launcher_->launched, c.launched ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
  // The one entry is the load from open(); none of the links started another.
  EXPECT_EQ(web_->started.size(), 1u);
}

TEST_F(LegalWebViewTest, AFailedLoadShowsTheErrorAndRetryLoadsAgain) {
  open(kPhone, "/privacy");
  tester->settle();
  web_->failPage("net::ERR_CONNECTION_REFUSED", -102);
  tester->settle();
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(errorShown());
  EXPECT_TRUE(showsText("net::ERR_CONNECTION_REFUSED"));
  EXPECT_FALSE(pageRect());

  tapText("Retry");
  // The address stands there twice, once for the failed load and once for the retry.
  EXPECT_EQ(web_->started, (std::vector<std::string>{page("/privacy-policy"), page("/privacy-policy")}));
  EXPECT_TRUE(coverShown());
  EXPECT_FALSE(errorShown());
  web_->finishPage();
  tester->settle();
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(pageRect());
}

TEST_F(LegalWebViewTest, AnAddressOffTheServiceOpensOutsideAndTheScreenSaysItCannotShowIt) {
  start(kPhone);
  stillSpinners();
  clearAndPushPage([] { return ui::make<ConnectionDiagnosticsScreen>(); });
  tester->settle();
  // The screen is built with an address of its own instead of through a named route, so the steps
  // of open() are repeated here up to the push.
  navigator().push(ui::pageRoute([](ui::BuildContext&) {
    return ui::make<LegalWebViewScreen>("Elsewhere", "https://www.example.org/privacy");
  }));
  tester->settle();
  EXPECT_EQ(launcher_->launched, (std::vector<std::string>{"https://www.example.org/privacy"}));
  // The first address passes the same rule as a link: it is handed to the launcher and never
  // loaded. The error view therefore appears without any failPage().
  EXPECT_TRUE(web_->started.empty());
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(errorShown());
}

TEST_F(LegalWebViewTest, BackClosesTheScreenAfterSeveralLinks) {
  open(kPhone, "/privacy");
  tester->settle();
  for (const char* path : {"/terms-and-conditions", "/privacy-policy", "/terms-of-service"}) {
    // Finishes the page before the link, on the first round the one from open(). The last link's
    // page is never finished, so Back is tapped while it still loads.
    web_->finishPage();
    web_->followLink(page(path));
    tester->settle();
  }
  const std::size_t routes = navigator().routes().size();
  tapLabel("Back");
  // Exactly one route goes: the links followed added none, and Back leaves the screen instead of
  // stepping through the pages.
  EXPECT_EQ(navigator().routes().size(), routes - 1);
  EXPECT_TRUE(tester->findByType("LegalWebViewScreen").empty());
}

TEST_F(LegalWebViewTest, Pictures) {
  for (const testing::Look look : {testing::Look::ink, testing::Look::mist}) {
    useLook(look);
    for (const QSizeF size : {kPhone, kDesktop}) {
      SCOPED_TRACE(lookName(look) + " " + sizeName(size));
      // The spinner turns here: drawn at a fixed moment.
      start(size);
      clearAndPushPage([] { return ui::make<ConnectionDiagnosticsScreen>(); });
      // Settled before the push, so the time pumped below counts from the opening of the legal
      // screen.
      tester->settle();
      navigator().pushNamed("/privacy");
      tester->pump(670ms);  // the arc at its longest, the page in place
      expectGolden("legal_cover_" + sizeName(size) + "_" + lookName(look));
      web_->failPage("net::ERR_CONNECTION_REFUSED", -102);
      // Settling works again here, since the error view has replaced the turning spinner.
      tester->settle();
      expectGolden("legal_error_" + sizeName(size) + "_" + lookName(look));
    }
  }
}

}  // namespace
}  // namespace selvane::app
