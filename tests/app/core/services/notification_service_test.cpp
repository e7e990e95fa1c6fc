// Push messages and the inbox against the local backend: the server's list
// for the signed-in user and its local copy, the cap, mark read and delete
// (kept on the device, the backend's inbox being read only), ids as one path
// segment, and what initialisation does
// under the backend's switches with a scripted push service.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/config/app_config.h"
#include "app/core/services/inbox_device_marks.h"
#include "app/core/services/notification_service.h"
#include "app/services/notification_user_id.h"
#include "platform/device/device_id.h"
#include "platform/notifications/fake_local_notifications.h"
#include "platform/push/push_messaging.h"
#include "tests/app/core/api/backend_fixture.h"
#include "tests/support/log_capture.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;
using Inbox = NotificationService::Inbox;

// Keeps the order of the inbox, so comparing the result checks the sorting as well as the members.
std::vector<std::string> idsOf(const Inbox& inbox) {
  std::vector<std::string> ids;
  for (const auto& n : inbox) ids.push_back(n.id);
  return ids;
}

AppNotification entry(std::string id, std::string title = "t") {
  AppNotification n;
  n.id = std::move(id);
  n.title = std::move(title);
  return n;
}

// The push and notification fakes belong to the fixture and the service gets pointers to them.
// Tests create the service as a local variable, so it is gone before the fakes are destroyed.
class NotificationServiceTest : public testing::BackendFixture {
 protected:
  // The inbox and the switches live in the backend, and the user id and route opener are static,
  // so all four would otherwise carry over from one test to the next.
  void SetUp() override {
    BackendFixture::SetUp();
    server().call("DELETE", "/__admin/inbox");
    server().call("DELETE", "/__admin/notification-settings");
    NotificationUserId::set(std::nullopt);
    NotificationService::setRouteOpener([this](const std::string& route) { routes.push_back(route); });
  }
  void TearDown() override {
    NotificationUserId::set(std::nullopt);
    // The opener captures this fixture and would be left with a dangling pointer if it stayed set.
    NotificationService::setRouteOpener({});
    BackendFixture::TearDown();
  }

  std::unique_ptr<NotificationService> make() {
    NotificationService::Dependencies deps;
    deps.push = &push;
    deps.notifications = &local;
    deps.identity = identity;
    deps.vendor = &vendor;
    return std::make_unique<NotificationService>(deps);
  }

  // Reads the stored text straight from the preferences, so a test can see what was written
  // without going through the service.
  std::optional<std::string> storedInbox() {
    return loop.run(platform::Preferences::getInstance())->getString(NotificationService::kInboxKey);
  }

  platform::FakePushMessaging push;
  platform::FakeLocalNotifications local;
  platform::FixedVendorIdentifier vendor{"VENDOR-1"};
  std::vector<std::string> routes;
};

// The backend lists entries 1 and 2 for a user without additions of their own, and several tests
// below count on these two.
TEST_F(NotificationServiceTest, TheSignedInUsersListComesFromTheServerAndIsCopiedLocally) {
  NotificationUserId::set("user-7");
  auto service = make();
  Inbox inbox = loop.run(service->getNotifications());
  EXPECT_EQ(idsOf(inbox), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(inbox[0].body, "Your account is ready.");  // "message" stands in for "body"
  EXPECT_FALSE(inbox[0].isRead);
  EXPECT_TRUE(inbox[1].isRead);  // "read_at" set
  const Json request = lastRequest("/api/v1/notifications/user/user-7");
  EXPECT_EQ(headerOf(request, "X-API-Token"), testing::kApiToken);
  // The read itself writes the local copy; nothing was saved by hand here.
  ASSERT_TRUE(storedInbox().has_value());
  EXPECT_EQ(Json::parse(*storedInbox()).size(), 2u);
}

// The entry is saved while no user is set, and it is still what a signed-in user gets when the
// server cannot deliver. Each fault is used up by one request, so each round meets just its own. A
// failed read must also leave the local copy alone, or the next round would find it changed.
TEST_F(NotificationServiceTest, AFailingOrUnsuccessfulServerGivesTheLocalCopy) {
  auto service = make();
  loop.run(service->saveNotification(entry("local-1")));
  NotificationUserId::set("user-8");
  // The last fault is a well-formed, successful answer in which one title is a number. Parsing
  // that entry throws, and the whole answer is then dropped in favour of the local copy.
  for (const Json& fault : {Json{{"path", "/api/v1/notifications/*"}, {"status", 503}, {"times", 1}},
                            Json{{"path", "/api/v1/notifications/*"}, {"body", "{\"success\": false}"}, {"times", 1}},
                            Json{{"path", "/api/v1/notifications/*"}, {"malformed", true}, {"times", 1}},
                            Json{{"path", "/api/v1/notifications/*"},
                                 {"body", "{\"success\": true, \"data\": {\"notifications\": [{\"title\": 5}]}}"},
                                 {"times", 1}}}) {
    server().addFault(fault);
    EXPECT_EQ(idsOf(loop.run(service->getNotifications())), (std::vector<std::string>{"local-1"})) << fault.dump();
  }
  // A broken local copy gives an empty inbox.
  server().addFault(Json{{"path", "/api/v1/notifications/*"}, {"status", 500}, {"times", 1}});
  // The outer run waits for the write and the inner one for the preferences object. The text is
  // cut off in the middle of the JSON, and the 500 above makes sure the service has to read it.
  loop.run(loop.run(platform::Preferences::getInstance())->setString(NotificationService::kInboxKey, "[{"));
  EXPECT_TRUE(loop.run(service->getNotifications()).empty());
}

// New entries go to the front and the cap cuts at the back: after 101 saves, 101 is first, 2 is
// last and 1 is gone.
TEST_F(NotificationServiceTest, WithoutAUserTheLocalCopyHoldsTheNewestHundred) {
  auto service = make();
  for (int i = 1; i <= 101; ++i) loop.run(service->saveNotification(entry(std::to_string(i))));
  Inbox inbox = loop.run(service->getNotifications());
  ASSERT_EQ(inbox.size(), 100u);
  EXPECT_EQ(inbox.front().id, "101");
  EXPECT_EQ(inbox.back().id, "2");
  // rfind with position 0 returns 0 only if the path begins with the prefix, so this asserts that
  // no notification request was sent at all.
  for (const auto& r : server().requests()) {
    EXPECT_NE(r["path"].get<std::string>().rfind("/api/v1/notifications", 0), 0u) << r.dump();
  }
}

// Marks are kept beside the server's list and laid over it after each read. That is why they
// outlast a fresh read although the backend never hears of them.
TEST_F(NotificationServiceTest, MarkReadAndDeleteStayOnTheDeviceAndOnlyDeletesSendSnapshots) {
  NotificationUserId::set("user-9");
  server().call("POST", "/__admin/inbox", Json{{"user_id", "user-9"}, {"notification", {{"id", "3"}}}}.dump());
  auto service = make();
  std::vector<Inbox> snapshots;
  auto sub = service->notificationStream().listen([&](const Inbox& inbox) { snapshots.push_back(inbox); });
  EXPECT_EQ(idsOf(loop.run(service->getNotifications())), (std::vector<std::string>{"3", "1", "2"}));

  loop.run(service->markNotificationAsRead("1"));
  // Running until idle gives a late snapshot the chance to arrive, so the empty list really means
  // that marking as read sends none.
  loop.runUntilIdle();
  EXPECT_TRUE(snapshots.empty());
  Inbox inbox = loop.run(service->getNotifications());
  // The backend lists entry 1 as unread, so a true here can only come from the mark on the device.
  EXPECT_TRUE(inbox[1].isRead);  // the next read does not take it back

  loop.run(service->deleteNotification("2"));
  loop.runUntilIdle();
  ASSERT_EQ(snapshots.size(), 1u);
  // The snapshot already lacks the deleted entry, so a listener needs no further read.
  EXPECT_EQ(idsOf(snapshots[0]), (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(idsOf(loop.run(service->getNotifications())), (std::vector<std::string>{"3", "1"}));

  loop.run(service->deleteAllNotifications());
  loop.runUntilIdle();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[1].empty());
  EXPECT_TRUE(loop.run(service->getNotifications()).empty());

  // The backend was only read, and still lists everything.
  for (const auto& r : server().requests()) {
    if (r["path"].get<std::string>().rfind("/api/v1/notifications", 0) == 0) {
      EXPECT_EQ(r["method"], "GET") << r.dump();
    }
  }
  const Json listed = Json::parse(server().call("GET", "/api/v1/notifications/user/user-9").body);
  EXPECT_EQ(listed["data"]["notifications"].size(), 3u);

  // What arrives later is news; another user's inbox carries none of these marks.
  server().call("POST", "/__admin/inbox", Json{{"user_id", "user-9"}, {"notification", {{"id", "4"}}}}.dump());
  // Deleting everything covers the entries present at that moment: 1, 2 and 3 stay hidden, while 4
  // came afterwards and shows.
  EXPECT_EQ(idsOf(loop.run(service->getNotifications())), (std::vector<std::string>{"4"}));
  NotificationUserId::set("user-10");
  inbox = loop.run(service->getNotifications());
  EXPECT_EQ(idsOf(inbox), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(inbox[0].isRead);
}

// The cap drops the oldest marks first. Of n0 to n149 the last hundred stay, n50 to n149. Noting
// an id again moves it to the end without adding a second copy.
TEST(InboxDeviceMarksTest, KeepsTheNewestMarksOfOneUserAsManyAsTheInboxHolds) {
  InboxDeviceMarks marks = InboxDeviceMarks{}.forUser("u1");
  for (int i = 0; i < 150; ++i) marks.noteDeleted("n" + std::to_string(i));
  marks.noteRead("r1");
  marks.noteRead("r2");
  marks.noteRead("r1");  // again: now the newest, once
  ASSERT_EQ(marks.deleted.size(), InboxDeviceMarks::kCap);
  EXPECT_EQ(marks.deleted.front(), "n50");
  EXPECT_EQ(marks.deleted.back(), "n149");
  EXPECT_EQ(marks.read, (std::vector<std::string>{"r2", "r1"}));

  // Stored and read back; another user's inbox starts without them.
  const InboxDeviceMarks back = InboxDeviceMarks::fromText(marks.toText());
  EXPECT_EQ(back.forUser("u1").deleted, marks.deleted);
  EXPECT_EQ(back.forUser("u1").read, marks.read);
  // Marks belong to one user, and asking for a different user gives an empty set.
  EXPECT_TRUE(back.forUser("u2").deleted.empty());

  // Laid over a list: deleted ones go, read ones read, the order kept.
  std::vector<AppNotification> inbox;
  // n10 was deleted too, but its mark fell out at the cap, so it shows up again below. n149 is
  // still marked and disappears.
  for (const char* id : {"n149", "r1", "fresh", "n10"}) inbox.push_back(entry(id));
  const auto shown = back.applyTo(inbox);
  EXPECT_EQ(idsOf(shown), (std::vector<std::string>{"r1", "fresh", "n10"}));
  EXPECT_TRUE(shown[0].isRead);
  EXPECT_FALSE(shown[1].isRead);

  // Stored texts that do not read give no marks and no failure.
  for (const char* text : {"", "[", "7", "{\"user\": 5}", "{\"user\": \"u1\", \"read\": [1, {}], \"deleted\": 7}",
                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
    // Asking for u1 matters for the fifth text, whose user matches: its marks are empty because
    // the entries have the wrong types, not because they belong to someone else.
    const InboxDeviceMarks odd = InboxDeviceMarks::fromText(text).forUser("u1");
    EXPECT_TRUE(odd.read.empty()) << text;
    EXPECT_TRUE(odd.deleted.empty()) << text;
  }
}

// Put into the path unencoded, the slash would start a new segment and the question mark a query,
// and the backend would look up some other user. The third entry was filed under the exact id, so
// getting it back proves that the id survived the trip.
TEST_F(NotificationServiceTest, IdsTravelAsOnePercentEncodedSegment) {
  NotificationUserId::set("a/b c?");
  server().call("POST", "/__admin/inbox",
                Json{{"user_id", "a/b c?"}, {"notification", {{"id", "x/../y"}, {"title", "<b>hi</b>"}}}}.dump());
  auto service = make();
  Inbox inbox = loop.run(service->getNotifications());
  ASSERT_EQ(inbox.size(), 3u);
  EXPECT_EQ(inbox[0].id, "x/../y");
  EXPECT_EQ(inbox[0].title, "<b>hi</b>");  // plain text, kept as it came
  // The mark compares the id as plain text, so the dots and slashes in it have no effect.
  loop.run(service->deleteNotification("x/../y"));
  EXPECT_EQ(idsOf(loop.run(service->getNotifications())), (std::vector<std::string>{"1", "2"}));
}

// One service object makes both requests, and only the configuration changes in between. A URL
// remembered at construction would keep the second request on the secure address.
TEST_F(NotificationServiceTest, TheBaseUrlIsTheOneInForceAtEachRequest) {
  NotificationUserId::set("user-10");
  auto service = make();
  loop.run(service->getNotifications());
  EXPECT_EQ(lastRequest("/api/v1/notifications/user/user-10")["secure"], true);
  AppConfig::setActiveBaseUrl(server().httpUrl());
  // Without this, the check below could be met by the request from before the switch.
  server().clearRequests();
  loop.run(service->getNotifications());
  EXPECT_EQ(lastRequest("/api/v1/notifications/user/user-10")["secure"], false);
}

// Initialisation counts as complete even though neither the permission prompt nor the local
// notifications were touched. The settings answer alone decides that.
TEST_F(NotificationServiceTest, WithPushSwitchedOffNothingIsAskedButTheInboxWorks) {
  auto service = make();  // the backend's default: firebase off
  loop.run(service->initialize());
  EXPECT_TRUE(service->isInitialized());
  EXPECT_FALSE(service->firebaseEnabled());
  EXPECT_TRUE(push.calls.empty());
  EXPECT_EQ(local.initializeCount(), 0);
  loop.run(service->saveNotification(entry("kept")));
  EXPECT_EQ(idsOf(loop.run(service->getNotifications())), (std::vector<std::string>{"kept"}));
}

// Follows a push setup from the switches to a renewed token. The order of calls is part of the
// check: permission is asked before the token, and the topic is joined only after the token is
// there.
TEST_F(NotificationServiceTest, WithPushOnTheTokenIsRegisteredAndForegroundPushesReachTheInbox) {
  server().call("POST", "/__admin/notification-settings",
                Json{{"notifications_enabled", true}, {"firebase_enabled", true}}.dump());
  auto service = make();
  loop.run(service->initialize());
  EXPECT_EQ(push.calls, (std::vector<std::string>{"presentation", "requestPermission", "getToken", "subscribe:all_users",
                                                  "getInitialMessage"}));
  EXPECT_EQ(local.initializeCount(), 1);
  const Json registration = lastRequest("/api/v1/register-fcm");
  // Stops the test if no registration was recorded, before the body is read from it.
  ASSERT_TRUE(registration.is_object());
  const Json body = Json::parse(registration["body"].get<std::string>());
  EXPECT_EQ(body["token"], "push-token-1");
  // The device id comes from the fixed vendor identifier that make() passes in.
  EXPECT_EQ(body["device_id"], "VENDOR-1");
  EXPECT_EQ(loop.run(secureStore->read("fcm_token")), "push-token-1");

  std::vector<Inbox> snapshots;
  auto sub = service->notificationStream().listen([&](const Inbox& inbox) { snapshots.push_back(inbox); });
  // The first message carries a visible notification and the second only data. Both go into the
  // inbox, but only the first is shown on the device, on the channel that matches its type.
  platform::RemoteMessage message;
  message.messageId = "m-1";
  message.notification = platform::RemoteNotification{"Maintenance", "Tokyo nodes restart at 02:00"};
  message.data = {{"type", "security"}};
  push.receive(message);
  platform::RemoteMessage silent;
  silent.data = {{"title", "Data only"}};
  push.receive(silent);
  loop.runUntilIdle();
  ASSERT_EQ(snapshots.size(), 4u);  // two per message: the saved list, then a fresh read
  EXPECT_EQ(snapshots[0][0].id, "m-1");
  EXPECT_EQ(snapshots[0][0].type, "security");
  // Index 2 is the first snapshot of the second message. Its title is taken from the data map, as
  // there is no notification part.
  EXPECT_EQ(snapshots[2][0].title, "Data only");
  EXPECT_FALSE(snapshots[2][0].id.empty());  // the time stands in for a missing id
  ASSERT_EQ(local.shownLog().size(), 1u);  // the data-only push is stored, not shown
  EXPECT_EQ(local.shownLog()[0].title, "Maintenance");
  EXPECT_EQ(local.shownLog()[0].details.channelId, "security_channel");

  // A tap on the push and a tap on the local notification arrive by separate ways and must both
  // open the inbox route.
  push.open(message);
  local.respond(platform::NotificationResponse{1000, std::nullopt, "{\"type\":\"security\"}"});
  loop.runUntilIdle();
  EXPECT_EQ(routes, (std::vector<std::string>{"/notifications", "/notifications"}));

  // A renewed token replaces the stored one without another initialisation.
  push.refreshToken("push-token-2");
  loop.runUntilIdle();
  EXPECT_EQ(loop.run(secureStore->read("fcm_token")), "push-token-2");
}

// An empty settings object leaves both switches on, whereas the reset in SetUp leaves firebase
// off. The refusal therefore comes from the permission and not from the switches.
TEST_F(NotificationServiceTest, ADeniedPermissionEndsInitialisationWithItsMessage) {
  server().call("POST", "/__admin/notification-settings", Json::object().dump());  // both switches on
  push.permission = platform::PushAuthorizationStatus::denied;
  auto service = make();
  auto done = service->initialize();
  // The future is kept and driven until it completes, so that its error can be looked at
  // afterwards.
  loop.runUntil([&] { return done.isCompleted(); });
  ASSERT_TRUE(done.hasError());
  EXPECT_EQ(describeException(done.error()), "Notification permissions denied");
  EXPECT_FALSE(service->isInitialized());
  // The refusal ends the sequence before a token is requested.
  EXPECT_EQ(std::count(push.calls.begin(), push.calls.end(), "getToken"), 0);
}

// A platform without push is no failure: initialisation completes and nothing is registered, in
// contrast to a denied permission.
TEST_F(NotificationServiceTest, OnADesktopWithoutPushTheTokenIsSkippedAndSaidOnce) {
  server().call("POST", "/__admin/notification-settings", Json::object().dump());
  selvane::testing::LogCapture log;
  platform::DesktopPushMessaging desktop;
  NotificationService::Dependencies deps;
  deps.push = &desktop;
  deps.notifications = &local;
  deps.identity = identity;
  NotificationService service(deps);
  loop.run(service.initialize());
  // Asks for the token once more; if the notice were written on each call, the count below would
  // be more than one.
  loop.run(desktop.getToken());
  EXPECT_TRUE(service.isInitialized());
  EXPECT_EQ(requestCount("/api/v1/register-fcm"), 0);
  EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                          [](const std::string& l) { return l.find("No push service") != std::string::npos; }),
            1);
}

// ---- the entry's JSON form ---------------------------------------------------------

TEST(AppNotificationTest, ReadsTheBackendsFormsAndRefusesWrongTypes) {
  // A virtual clock does not move between two statements, which lets the default creation time be
  // compared with now for equality.
  async::VirtualScheduler loop;
  auto n = AppNotification::fromJson(Json{{"id", 12}, {"message", "m"}, {"read_at", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(n.id, "12");
  EXPECT_EQ(n.body, "m");
  EXPECT_EQ(n.type, "general");
  EXPECT_TRUE(n.isRead);
  EXPECT_EQ(n.createdAt.millisecondsSinceEpoch(), platform::DateTime::now().millisecondsSinceEpoch());
  // A null read_at means unread; the key alone is not enough.
  EXPECT_FALSE(AppNotification::fromJson(Json{{"read_at", nullptr}}).isRead);
  // An explicit isRead wins over read_at.
  EXPECT_FALSE(AppNotification::fromJson(Json{{"isRead", false}, {"read_at", "x"}}).isRead);
  // A numeric id is converted to text, but a wrong type in these other fields throws, and so does
  // a value that is not an object.
  for (const Json& bad : {Json{{"title", 1}}, Json{{"body", true}}, Json{{"type", Json::array()}},
                          Json{{"createdAt", 5}}, Json{{"sent_at", 5}}, Json{{"isRead", "yes"}}, Json::array()}) {
    EXPECT_ANY_THROW(AppNotification::fromJson(bad)) << bad.dump();
  }
  auto full = AppNotification::fromJson(Json{{"id", "a"},
                                             {"title", "T"},
                                             {"body", "B"},
                                             {"type", "vpn_connection"},
                                             {"isRead", false},
                                             {"sent_at", "2026-02-03T04:05:06.000Z"},
                                             {"data", {{"k", "v"}}}});
  // The time came in as sent_at, and the round trip shows that the entry can read back the form it
  // writes.
  auto again = AppNotification::fromJson(full.toJson());
  EXPECT_EQ(again.toJson(), full.toJson());
  // Without arguments copyWith returns a read copy, although the original is unread, and keeps the
  // other fields.
  EXPECT_TRUE(full.copyWith().isRead);
  EXPECT_EQ(full.copyWith().title, "T");
}

}  // namespace
}  // namespace selvane::app
