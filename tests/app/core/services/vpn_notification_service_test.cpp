// The "disconnect" notification action: a tap while running, a background tap
// carried out by the 3 s poller, one initialisation per process.
#include <gtest/gtest.h>

#include "app/core/services/vpn_notification_service.h"
#include "platform/notifications/fake_local_notifications.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using platform::NotificationResponse;

// Builds the service over fakes on a virtual loop, so the 3 s poll interval costs no real time.
// The preferences are real and shared through a process-wide instance, which is why both ends of a
// test reset it.
class VpnNotificationServiceTest : public ::testing::Test {
 protected:
  // The data folder is switched before the cached preferences are dropped, so the next
  // getInstance() opens a store in this test's own temporary folder and sees no key from an
  // earlier test.
  void SetUp() override {
    platform::DataFolder::use(dir.path());
    platform::Preferences::resetInstance();
  }
  void TearDown() override {
    // The service goes first; what it left queued is then drained while the members its callbacks
    // use still exist.
    service.reset();
    loop.runUntilIdle(std::chrono::seconds(10));
    platform::Preferences::resetInstance();
  }

  // Only constructs the service; initialize() is left to the test so that failures can be scripted
  // before it. A second call replaces the service but keeps the same fake and counters.
  void make() {
    VpnNotificationService::Dependencies deps;
    deps.notifications = &local;
    deps.disconnect = [this] {
      // Counted before the failure branch, so a failed attempt shows up in the count as well.
      ++disconnects;
      if (failDisconnect) {
        return async::makeErrorFuture<void>(std::make_exception_ptr(std::runtime_error("engine gone")));
      }
      return async::makeReadyFuture();
    };
    service = std::make_unique<VpnNotificationService>(deps);
  }
  platform::Preferences& preferences() { return *loop.run(platform::Preferences::getInstance()); }

  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  platform::FakeLocalNotifications local;
  std::unique_ptr<VpnNotificationService> service;
  int disconnects = 0;
  bool failDisconnect = false;
};

TEST_F(VpnNotificationServiceTest, ATapOnDisconnectWhileRunningDisconnectsAtOnce) {
  make();
  loop.run(service->initialize());
  EXPECT_TRUE(service->isInitialized());
  EXPECT_TRUE(service->isPolling());
  ASSERT_EQ(local.channels().size(), 1u);
  EXPECT_EQ(local.channels()[0].id, "vpn_channel");
  // Neither a different action id nor a response without one may disconnect; the count must still
  // be 0 before the real action arrives.
  local.respond(NotificationResponse{0, std::string("open"), std::nullopt});
  local.respond(NotificationResponse{0, std::nullopt, std::nullopt});
  loop.flushMicrotasks();
  EXPECT_EQ(disconnects, 0);
  local.respond(NotificationResponse{0, std::string("disconnect"), std::nullopt});
  loop.flushMicrotasks();
  EXPECT_EQ(disconnects, 1);
}

TEST_F(VpnNotificationServiceTest, ABackgroundTapIsCarriedOutByTheNextPollAndTheKeyGoesFirst) {
  make();
  loop.run(service->initialize());
  // Makes the one attempt fail, which shows that removing the key does not depend on the
  // disconnect succeeding.
  failDisconnect = true;
  local.respondInBackground(NotificationResponse{0, std::string("disconnect"), std::nullopt});
  loop.flushMicrotasks();
  // Long enough for the background handler to store the key, yet well short of the 3 s tick that
  // would consume it.
  loop.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(preferences().getBool("pending_vpn_disconnect"), true);
  EXPECT_EQ(disconnects, 0);
  loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(preferences().containsKey("pending_vpn_disconnect"));
  // A failed disconnect is not repeated; a tick that reads nothing changes nothing.
  loop.advance(std::chrono::seconds(9));
  EXPECT_EQ(disconnects, 1);
}

TEST_F(VpnNotificationServiceTest, ASecondInitializeNeitherInitialisesAgainNorAddsAPoller) {
  make();
  loop.run(service->initialize());
  loop.run(service->initialize());
  EXPECT_EQ(local.initializeCount(), 1);
  // Sets the key directly, as a background tap would, and expects a single disconnect from the
  // next tick.
  loop.run(preferences().setBool("pending_vpn_disconnect", true));
  loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(disconnects, 1);
}

TEST_F(VpnNotificationServiceTest, InitialisationFailuresDecideOnlyWhetherThePollerRuns) {
  struct Case {
    platform::FakeLocalNotifications::Operation operation;
    std::string message;
    bool polling;
  };
  using Op = platform::FakeLocalNotifications::Operation;
  // Both initialize cases fail in the same call and differ just in their message: "missing plugin"
  // leaves the poller running, "no bus" does not. The service counts as initialised in all three.
  for (const Case& c : {Case{Op::initialize, "missing plugin", true}, Case{Op::initialize, "no bus", false},
                        Case{Op::createChannel, "channels refused", false}}) {
    local.failNext(c.operation, c.message);
    make();
    loop.run(service->initialize());
    EXPECT_TRUE(service->isInitialized()) << c.message;
    EXPECT_EQ(service->isPolling(), c.polling) << c.message;
  }
}

}  // namespace
}  // namespace selvane::app
