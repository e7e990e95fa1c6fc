// The desktop stand-ins of push, ads, store review, share, URL opening and the
// package information, each with its scripted twin held to one contract; and
// the TCP probe's contract on the system's sockets and the scripted probe.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QClipboard>
#include <QHostAddress>
#include <QTcpServer>
#include <type_traits>

#include "platform/ads/mobile_ads.h"
#include "platform/desktop/desktop_services.h"
#include "platform/net/tcp_probe.h"
#include "platform/push/push_messaging.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;

// ---- push ---------------------------------------------------------------------------

template <class T>
class PushContractTest : public ::testing::Test {
 protected:
  // Declared before the object under test, so it is built first and destroyed last; whatever push
  // still holds on the loop stays valid until push itself is gone.
  async::VirtualScheduler loop;
  T push;
};
using PushKinds = ::testing::Types<DesktopPushMessaging, FakePushMessaging>;
// Runs each TYPED_TEST of this fixture once per type in PushKinds. Another implementation joins
// the contract by being added to that list, provided it can be default constructed, since the
// fixture makes it as a plain member.
TYPED_TEST_SUITE(PushContractTest, PushKinds);

TYPED_TEST(PushContractTest, EveryOperationCompletesAndTheStreamsCanBeHeard) {
  auto& push = this->push;
  auto token = this->loop.run(push.getToken());
  // A missing token is a valid answer, because the desktop type gives none; what the contract
  // rules out is a token that is present but empty.
  if (token) {
    EXPECT_FALSE(token->empty());
  }
  this->loop.run(push.subscribeToTopic("all_users"));
  this->loop.run(push.setForegroundPresentationOptions(true, false, true));
  const auto status = this->loop.run(push.requestPermission(PushPermissionRequest{}));
  // Which status comes back is left open, as the two types may differ; it only has to be a decided
  // one once permission was asked for.
  EXPECT_NE(status, PushAuthorizationStatus::notDetermined);
  EXPECT_FALSE(this->loop.run(push.getInitialMessage()).has_value());
  EXPECT_TRUE(push.onMessage().valid());
  EXPECT_TRUE(push.onMessageOpenedApp().valid());
  EXPECT_TRUE(push.onTokenRefresh().valid());
}

TEST(DesktopPushTest, NoTokenAndTheReasonIsLoggedOnce) {
  async::VirtualScheduler loop;
  selvane::testing::LogCapture log;
  DesktopPushMessaging push;
  EXPECT_FALSE(loop.run(push.getToken()).has_value());
  // The second call is what proves "once": two requests for a token must still leave a single
  // captured line.
  EXPECT_FALSE(loop.run(push.getToken()).has_value());
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("⚠️ No push service on this desktop"));
}

TEST(FakePushTest, DeliversWhatTheTestSends) {
  async::VirtualScheduler loop;
  FakePushMessaging push;
  std::vector<RemoteMessage> heard;
  // The listener writes to heard through a reference, so heard is declared first and outlives the
  // subscription.
  auto sub = push.onMessage().listen([&](const RemoteMessage& m) { heard.push_back(m); });
  push.receive(RemoteMessage{"m1", RemoteNotification{"t", "b"}, {{"type", "general"}}});
  // Gives queued deliveries their turn before the count. The ASSERT that follows stops the test
  // before heard[0] could be read from an empty vector.
  loop.flushMicrotasks();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].messageId, "m1");
  push.tokenFailure = "no network";
  auto failed = push.getToken();
  // Waits for completion only. loop.run() would rethrow the future's error here and end the test
  // before hasError() could be checked.
  loop.runUntil([&] { return failed.isCompleted(); });
  EXPECT_TRUE(failed.hasError());
}

// ---- ads ------------------------------------------------------------------------------

template <class T>
class AdsContractTest : public ::testing::Test {
 protected:
  async::VirtualScheduler loop;
  T ads;
};
using AdsKinds = ::testing::Types<DesktopMobileAds, FakeMobileAds>;
TYPED_TEST_SUITE(AdsContractTest, AdsKinds);

TYPED_TEST(AdsContractTest, LoadsGiveAnAdOrNoFillAndViewsAnswerOnce) {
  this->loop.run(this->ads.initialize());
  // Both loads go through the same checks by way of pointers to MobileAds members, which works
  // only as long as the two methods share one signature.
  for (auto load : {&MobileAds::loadInterstitial, &MobileAds::loadAppOpen}) {
    auto future = (this->ads.*load)("unit/1");
    this->loop.runUntil([&] { return future.isCompleted(); });
    // Either outcome is allowed, but an error has to be an AdLoadError with the no-fill code. An
    // exception of another type is not caught below and fails the test.
    if (future.hasError()) {
      try {
        std::rethrow_exception(future.error());
      } catch (const AdLoadError& e) {
        EXPECT_EQ(e.code(), AdLoadError::kNoFill);
      }
    } else {
      EXPECT_EQ(future.get()->unitId(), "unit/1");
    }
  }
  int answers = 0;
  // Both callbacks raise the same counter, so the check holds for a filled view (1 + 0) and for a
  // failed one (0 + 1), while silence (0) or a double answer (2) fails.
  auto banner = this->ads.createBanner("unit/banner", 320, 50, [&](AdView&) { ++answers; },
                                       [&](AdView&, const AdLoadError&) { ++answers; });
  EXPECT_EQ(banner->width(), 320);
  banner->load();
  this->loop.flushMicrotasks();
  EXPECT_EQ(answers, 1);
  banner->dispose();
  EXPECT_TRUE(banner->isDisposed());
}

// A native view shows content only between a filled load and its disposal;
// a tap opens it only then.
TYPED_TEST(AdsContractTest, ANativeViewShowsContentOnlyWhileLoaded) {
  bool filled = false;
  auto native = this->ads.createNative("unit/native", [&](AdView&) { filled = true; },
                                       [](AdView&, const AdLoadError&) {});
  EXPECT_FALSE(native->nativeAssets());
  // Opening before the load must do no harm. The count at the end of the test shows that this call
  // was not taken as an opening.
  native->open();
  native->load();
  this->loop.flushMicrotasks();
  // Ties the assets to the callback: present exactly when the loaded callback ran. Being an
  // ASSERT, it also guards the dereference in the branch below.
  ASSERT_EQ(native->nativeAssets().has_value(), filled);
  if (filled) {
    EXPECT_FALSE(native->nativeAssets()->headline.empty());
  }
  native->open();
  native->dispose();
  EXPECT_FALSE(native->nativeAssets());
  native->open();
  // viewsOpened() is looked up on the fake only; in the desktop's instantiation this branch is
  // discarded, so that type need not have the method. Of the three open() calls, just the one
  // between load and dispose counts, hence 1.
  if constexpr (std::is_same_v<TypeParam, FakeMobileAds>) {
    EXPECT_EQ(this->ads.viewsOpened(), 1);
  }
}

TEST(DesktopAdsTest, NothingIsEverFilled) {
  async::VirtualScheduler loop;
  DesktopMobileAds ads;
  auto load = ads.loadAppOpen("unit");
  loop.runUntil([&] { return load.isCompleted(); });
  EXPECT_TRUE(load.hasError());
  bool failed = false;
  // The returned view is a temporary that ends with this statement and no flush follows, so the
  // failure has to be reported by then and not on a later turn of the loop.
  ads.createNative("unit", {}, [&](AdView&, const AdLoadError& e) { failed = e.code() == AdLoadError::kNoFill; })
      ->load();
  EXPECT_TRUE(failed);
}

TEST(FakeAdsTest, AShownAdEndsThroughItsCallbacks) {
  async::VirtualScheduler loop;
  FakeMobileAds ads;
  auto ad = loop.run(ads.loadInterstitial("unit"));
  int dismissed = 0;
  std::string failure;
  ad->setCallbacks({[&](FullScreenAd&) { ++dismissed; }, [&](FullScreenAd&, const std::string& e) { failure = e; }});
  ad->show();
  ASSERT_EQ(ads.shown().size(), 1u);
  // The fake keeps the ads it has shown, and the test plays the user by dismissing the first of
  // them, which fires the dismissed callback.
  ads.shown()[0]->dismiss();
  EXPECT_EQ(dismissed, 1);
  ad->dispose();
  // Showing a disposed ad neither throws nor passes silently: it reports through the failure
  // callback, which therefore still has to work after dispose().
  ad->show();
  EXPECT_EQ(failure, "The ad was disposed");
}

// ---- review, share, URLs, package ----------------------------------------------------

TEST(StoreReviewTest, TheDesktopHasNoStoreAndSaysSo) {
  async::VirtualScheduler loop;
  selvane::testing::LogCapture log;
  DesktopStoreReview desktop;
  EXPECT_FALSE(loop.run(desktop.isAvailable()));
  // The request completes normally although nothing is shown; the log line is the only sign of it.
  loop.run(desktop.requestReview());
  EXPECT_TRUE(log.contains("review prompt not shown"));
  FakeStoreReview fake;
  EXPECT_TRUE(loop.run(fake.isAvailable()));
  loop.run(fake.requestReview());
  EXPECT_EQ(fake.requests, 1);
}

TEST(ShareSheetTest, TheDesktopCopiesTheTextToTheClipboardAndSaysSo) {
  async::VirtualScheduler loop;
  ClipboardShareSheet sheet;
  auto result = loop.run(sheet.share("Try SELVANE VPN: https://selvane.test", std::nullopt));
  ASSERT_EQ(result.status, ShareStatus::copiedToClipboard);
  EXPECT_EQ(result.message, ClipboardShareSheet::kCopiedMessage);
  // The clipboard is available only while a QGuiApplication exists, so the program running this
  // test has to create one first. The test replaces the clipboard's content.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Try SELVANE VPN: https://selvane.test");
  FakeShareSheet fake;
  EXPECT_EQ(loop.run(fake.share("x", std::nullopt)).status, ShareStatus::shared);
  EXPECT_EQ(fake.texts, (std::vector<std::string>{"x"}));
}

template <class T>
class UrlContractTest : public ::testing::Test {
 protected:
  async::VirtualScheduler loop;
  T urls;
};
using UrlKinds = ::testing::Types<DesktopUrlLauncher, FakeUrlLauncher>;
TYPED_TEST_SUITE(UrlContractTest, UrlKinds);

TYPED_TEST(UrlContractTest, OnlyWebAndMailLinksAreHandedOut) {
  // Accepted are web addresses with a host, with or without a port, and mail links with an
  // address.
  for (const char* good : {"https://selvane.test/support", "http://localhost:8080/", "mailto:help@selvane.test"}) {
    EXPECT_TRUE(this->loop.run(this->urls.canLaunch(good))) << good;
  }
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "/relative", "https://", "", "mailto:",
                          "ftp://selvane.test", "https://exa mple.test"}) {
    EXPECT_FALSE(this->loop.run(this->urls.canLaunch(bad))) << bad;
    // Refused without opening anything.
    EXPECT_FALSE(this->loop.run(this->urls.launch(bad))) << bad;
  }
}

TEST(PackageInfoTest, TheBuildsVersionUnlessATestSetsAnother) {
  EXPECT_EQ(PackageInfo::current().version, SELVANE_PROJECT_VERSION);
  EXPECT_EQ(PackageInfo::current().buildNumber, "1");
  EXPECT_EQ(PackageInfo::current().appName, "SELVANE VPN");
  // The override holds for the whole process, so it has to be lifted with nullopt before the test
  // ends, or later tests would read version 9.9.9.
  PackageInfo::overrideCurrent(PackageInfo{"A", "b", "9.9.9", "7"});
  EXPECT_EQ(PackageInfo::current().version, "9.9.9");
  PackageInfo::overrideCurrent(std::nullopt);
  EXPECT_NE(PackageInfo::current().version, "9.9.9");
}

// ---- the TCP probe ----------------------------------------------------------------------

TEST(TcpProbeContractTest, BothProbesAnswerAListenerAndARefusalAndEndAtTheLimit) {
  async::VirtualScheduler loop;
  QTcpServer listener;
  // Port 0 lets the system pick a free port, so the test cannot collide with a service already
  // running.
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  // Listening and then closing yields a port that was just free and that nobody answers on, which
  // gives a refusal. The number must be read before close(), as a closed server has no port.
  const int closedPort = closed.serverPort();
  closed.close();

  ScriptedTcpProbe scripted;
  scripted.script("127.0.0.1", listener.serverPort(), {{TcpProbeOutcome::connected, 3ms}});
  scripted.script("127.0.0.1", closedPort, {{TcpProbeOutcome::refused, 1ms}});
  QtTcpProbe system;
  // Both probes get identical calls, so the scripted outcomes are held to what real sockets report
  // for the same two ports.
  for (TcpProbe* probe : std::vector<TcpProbe*>{&system, &scripted}) {
    EXPECT_EQ(loop.run(probe->connect("127.0.0.1", listener.serverPort(), 5s)).outcome, TcpProbeOutcome::connected);
    EXPECT_EQ(loop.run(probe->connect("127.0.0.1", closedPort, 5s)).outcome, TcpProbeOutcome::refused);
  }
  // No answer: the scripted probe ends at the caller's limit (the system's
  // sockets cannot be made to stay silent on loopback).
  const auto start = loop.now();
  // No script was set for this address, so the probe has nothing to answer with and must end at
  // the limit passed in. The five seconds pass on the virtual clock, which is why the elapsed time
  // can be compared exactly.
  auto silent = loop.run(scripted.connect("192.0.2.1", 443, 5s));
  EXPECT_EQ(silent.outcome, TcpProbeOutcome::timedOut);
  EXPECT_EQ(loop.now() - start, std::chrono::duration_cast<async::Duration>(5s));
}

}  // namespace
}  // namespace selvane::platform
