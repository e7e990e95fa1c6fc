// The servers page's controller: connecting to a chosen node (full nodes,
// failures, errors, superseded connects), the details sheet, the load
// diagnostic and the latency runs.
#include <QSizeF>

#include "app/core/api/server_load_diagnostic.h"
#include "tests/app/features/servers/servers_test_fixture.h"
#include "toolkit/ui/text/clipboard.h"

namespace selvane::app::testing {
namespace {

using namespace std::chrono_literals;

class ServersScreenTest : public ServersTest {
 protected:
  // Switches to the node with this id from the detail panel's flow.
  void switchTo(const std::string& id) {
    auto& s = surface();
    for (const auto& n : s.ledger()->nodes) {
      if (n.id() == id) {
        s.apply(n);
        tester->settle();
        return;
      }
    }
    FAIL() << "no node " << id;
  }
  void answer(std::size_t which, bool started) {
    connects.at(which).answer.complete(started);
    tester->scheduler().flushMicrotasks();
    tester->settle();
  }
  void fail(std::size_t which, const std::string& error) {
    connects.at(which).answer.completeError(std::make_exception_ptr(std::runtime_error(error)));
    tester->scheduler().flushMicrotasks();
    tester->settle();
  }
};

TEST_F(ServersScreenTest, AFullNodeOnlySaysSo) {
  catalogue[2].isFull = true;
  catalogue[2].connectedDevices = 100;
  open(kDesktop);
  switchTo("sg1");
  EXPECT_EQ(snack(), std::optional<std::string>(
                         "Singapore is at full capacity (100/100 users). Please select another node."));
  EXPECT_TRUE(connects.empty());
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(currentId(), std::nullopt);
}

TEST_F(ServersScreenTest, AFailedConnectKeepsItsNodeAndOffersToTryAgain) {
  catalogue[0].name = "";
  catalogue[0].country = "Tokyo";
  open(kDesktop);
  switchTo("jp1");
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(currentId(), std::optional<std::string>("jp1"));
  EXPECT_EQ(snack(), std::optional<std::string>("Connecting to ..."));  // the empty name as it stands
  answer(0, false);
  // The node stays chosen: every page names the node that failed.
  EXPECT_EQ(currentId(), std::optional<std::string>("jp1"));
  tester->pump(3s);  // the "Connecting" bar leaves first
  // The empty name gives way to the country; the bar stays until used.
  ASSERT_EQ(snack(), std::optional<std::string>("Failed to connect to Tokyo. Please try again."));
  tester->pump(10s);
  EXPECT_EQ(snack(), std::optional<std::string>("Failed to connect to Tokyo. Please try again."));
  tapText("Try Again");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(currentId(), std::optional<std::string>("jp1"));
  answer(1, true);
  EXPECT_EQ(currentId(), std::optional<std::string>("jp1"));
}

// A connect that ended with the engine's reason (a missing privilege) shows
// that reason rather than the bare "failed".
TEST_F(ServersScreenTest, AFailedConnectWithTheEnginesReasonShowsIt) {
  open(kDesktop);
  switchTo("us1");
  failureReason = "OpenConnect needs the CAP_NET_ADMIN privilege to create its tunnel device";
  answer(0, false);
  EXPECT_EQ(currentId(), std::optional<std::string>("us1"));
  tester->pump(3s);
  EXPECT_EQ(snack(), std::optional<std::string>(
                         "Failed to connect: OpenConnect needs the CAP_NET_ADMIN privilege to create its tunnel device"));
}

TEST_F(ServersScreenTest, AThrownConnectShowsItsMappedText) {
  open(kDesktop);
  switchTo("us1");
  fail(0, "Exception: tunnel refused");
  EXPECT_EQ(currentId(), std::optional<std::string>("us1"));
  tester->pump(3s);
  EXPECT_EQ(snack(), std::optional<std::string>("Failed to connect: tunnel refused"));
}

TEST_F(ServersScreenTest, ASupersededConnectLeavesTheNewerChoiceAlone) {
  open(kDesktop);
  switchTo("jp1");
  switchTo("us1");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(currentId(), std::optional<std::string>("us1"));
  // The older attempt ends false (overtaken): no clearing, no failure shown.
  answer(0, false);
  EXPECT_EQ(currentId(), std::optional<std::string>("us1"));
  tester->pump(5s);
  EXPECT_EQ(snack(), std::nullopt);  // the "Connecting" bars have left and no failure followed
  // Also when it throws late.
  switchTo("sg1");
  fail(1, "timeout");
  EXPECT_EQ(currentId(), std::optional<std::string>("sg1"));
  tester->pump(3s);
  EXPECT_EQ(snack(), std::nullopt);
  // The newest one failing reports it, and its node stays chosen.
  answer(2, false);
  EXPECT_EQ(currentId(), std::optional<std::string>("sg1"));
  tester->pump(3s);
  EXPECT_EQ(snack(), std::optional<std::string>("Failed to connect to Singapore. Please try again."));
}

TEST_F(ServersScreenTest, AConnectOvertakenFromElsewhereKeepsTheOtherChoice) {
  open(kDesktop);
  switchTo("jp1");
  setCurrent(catalogue[2]);  // another screen picked Singapore meanwhile
  answer(0, false);
  EXPECT_EQ(currentId(), std::optional<std::string>("sg1"));
}

TEST_F(ServersScreenTest, TheDetailsSheetSaysConnectedOnlyWhileConnectedToThatNode) {
  open(kDesktop);
  setCurrent(catalogue[0]);
  auto openSheet = [&] {
    tester->longPress(tester->centerOf(tester->one(tester->findBySemanticsLabel("Tokyo 1, Japan, latency 38 ms, selected"))));
    tester->settle();
  };
  openSheet();
  // Current but disconnected: the button offers to connect.
  EXPECT_TRUE(shows("Connect to Node"));
  EXPECT_TRUE(shows("38 ms"));
  EXPECT_TRUE(shows("20% load"));
  EXPECT_TRUE(shows("12 users"));
  EXPECT_TRUE(shows("198.51.100.7:1194"));
  EXPECT_TRUE(shows("UDP"));
  tapText("Connect to Node");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects.front().node.id, "jp1");
  answer(0, true);

  tester->pump(2500ms);  // the "Connecting" bar has left the foot of the window
  setVpnState(VpnState::connected);
  openSheet();
  EXPECT_TRUE(shows("Currently Connected"));
  // Its button still connects (the connection core switches or keeps it).
  tapText("Currently Connected");
  EXPECT_EQ(connects.size(), 2u);
  EXPECT_FALSE(shows("Currently Connected"));
}

TEST_F(ServersScreenTest, AnEmptyCatalogueShowsItsViewWithRetryOnly) {
  catalogue.clear();
  open(kDesktop);
  EXPECT_TRUE(shows("No nodes available"));
  EXPECT_TRUE(shows("Retry"));
  EXPECT_FALSE(shows("Error details"));
}

class ServersReloadTest : public ServersTest {
 protected:
  // The catalogue as a load that takes a moment, as the backend's does.
  std::vector<state::Override> overrides() override {
    auto base = ServersTest::overrides();
    base.front() = serversProvider.overrideWith([this](state::Ref) -> async::Future<ServerList> {
      co_await async::delay(std::chrono::milliseconds(100));
      co_return catalogue;
    });
    return base;
  }
};

TEST_F(ServersReloadTest, EveryNewListIsMeasured) {
  open(kDesktop);
  tester->pump(200ms);
  tester->settle();
  const std::size_t before = measured.size();
  (void)container->refresh(serversProvider);
  tester->scheduler().flushMicrotasks();
  tester->settle();
  EXPECT_TRUE(shows("Tokyo 1"));  // the reload keeps the nodes on screen meanwhile
  tester->pump(200ms);
  tester->settle();
  ASSERT_EQ(measured.size(), before + 1);
  EXPECT_EQ(measured.back(), 11u);
}

// The banner and the native card are drawn only once an ad has loaded; a slot
// whose ad does not come (the desktop never fills one) takes no room at all.
class ServersAdsTest : public ServersTest {
 protected:
  // The height of the list entry that holds the native card (the card and
  // whatever the list wraps it in).
  double nativeCardHeight() {
    const auto found = tester->findByType("NativeAdCard");
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return -1;
    ui::Element* entry = found.front();
    double height = tester->rectOf(entry).height();
    while (entry->parent() && entry->parent()->view().typeName() != "LazyListView") {
      entry = entry->parent();
      height = std::max(height, tester->rectOf(entry).height());
    }
    return height;
  }
  std::size_t headerViews() {
    const auto found = tester->findByType("MeridianNodesSurface");
    return static_cast<const MeridianNodesSurface&>(found.front()->view()).headerViews.size();
  }
  platform::FakeMobileAds sdk;
};

TEST_F(ServersAdsTest, SlotsWithoutAnAdTakeNoRoomAndFilledOnesTheirSize) {
  ads = &sdk;
  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "filled" : "no fill");
    sdk.fillViews = fill;
    open(kPhone);
    tester->settle();
    EXPECT_EQ(headerViews(), fill ? 1u : 0u);
    EXPECT_EQ(nativeCardHeight(), fill ? 16 + 320 + 12 : 0);
    stop();
  }
}

class ServersLoadFailureTest : public ServersTest {
 protected:
  std::vector<state::Override> overrides() override {
    auto base = ServersTest::overrides();
    base.front() = serversProvider.overrideWithValue(
        state::AsyncValue<ServerList>::error(std::make_exception_ptr(std::logic_error("broken"))));
    return base;
  }
};

TEST_F(ServersLoadFailureTest, TheUnclassifiedReportIsShownAndCopied) {
  open(kDesktop);
  EXPECT_TRUE(shows("Could not load nodes"));
  tapText("Error details");
  EXPECT_TRUE(shows("Node loading diagnostics"));
  tapText("Copy all");
  const auto copied = ui::clipboardText();
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find("诊断码: UNCLASSIFIED"), std::string::npos);
  EXPECT_NE(copied->find("std::logic_error"), std::string::npos);
  EXPECT_EQ(snack(), std::optional<std::string>("Diagnostics copied"));
  tapText("Close");
  EXPECT_FALSE(shows("Copy all"));
}

}  // namespace
}  // namespace selvane::app::testing
