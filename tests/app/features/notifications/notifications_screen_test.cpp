// The notifications screen against the local backend: loading, opening an
// entry (marked read), deleting one and all, with the backend or the store
// failing in between; how entries are presented; and its pictures.
#include <gtest/gtest.h>

#include "app/core/localization/app_localizations.h"
#include "app/core/services/notification_service.h"
#include "app/features/notifications/notification_presentation.h"
#include "app/services/notification_user_id.h"
#include "platform/desktop/desktop_services.h"
#include "platform/storage/preferences.h"
#include "tests/app/features/feature_screen_fixture.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using platform::DateTime;

// Checks the helpers for time, icon and data lines first, then runs the screen with the
// notification service against the local server's inbox. Read marks and deletions are remembered
// on the device and the inbox is only read, so the tests compare what the screen shows with what
// the backend still lists. The service instance and the user id are static state, reset around
// each test. Results arrive later than the tap that asks for them, so the tests wait for a
// message, a text or a dot count before they go on.
TEST(NotificationPresentationTest, TimeAgoInWholeUnits) {
  const AppLocalizations l10n{Locale("en")};
  const DateTime now = DateTime::utc(2026, 3, 1, 12);
  // Units are cut off, not rounded: 3 h 59 min is still "3h ago", and 25 h is "1d ago". The
  // negative case puts the entry an hour after now, as a clock that runs behind would, and reads
  // "Just now" instead of a negative count.
  const std::pair<std::chrono::seconds, const char*> cases[] = {
      {59s, "Just now"},  {61s, "1m ago"},   {3h + 59min, "3h ago"}, {25h, "1d ago"},
      {0s, "Just now"},   {-1h, "Just now"}, {72h + 5min, "3d ago"},
  };
  for (const auto& [ago, text] : cases) {
    EXPECT_EQ(notificationTimeAgo(now.subtract(ago), now, l10n), text) << ago.count();
  }
}

TEST(NotificationPresentationTest, OnlyTheExactTypeInAnyCaseChoosesItsIcon) {
  // The whole word has to match, so "vpn_connection" does not get the key of "vpn". Unknown and
  // empty types fall back to the "notifications" icon.
  const std::pair<const char*, const char*> cases[] = {
      {"vpn", "vpn_key"},        {"VPN", "vpn_key"},          {"vpn_connection", "notifications"},
      {"Security", "shield"},    {"update", "system_update"}, {"promotion", "local_offer"},
      {"maintenance", "build"}, {"", "notifications"},       {"general", "notifications"},
  };
  for (const auto& [type, name] : cases) EXPECT_STREQ(notificationIcon(type).name, name) << type;
}

TEST(NotificationPresentationTest, DataLinesAreKeyValuePairsInTheMapsOrder) {
  AppNotification entry;
  EXPECT_EQ(notificationDataLines(entry), "");
  entry.data = Json::parse(R"({"z": "last <b>", "a": 1, "url": "https://example.org", "nested": {"k": true}})");
  // The keys keep the order of the text, z before a, because the JSON type is the ordered one. A
  // string is shown bare, without quotes or escaping; a number or an object is written as compact
  // JSON, so nested becomes {"k":true}. Line breaks stand between the pairs only, none at the end.
  EXPECT_EQ(notificationDataLines(entry), "z: last <b>\na: 1\nurl: https://example.org\nnested: {\"k\":true}");
}

class NotificationsScreenTest : public testing::FeatureScreenTest {
 protected:
  void SetUp() override {
    FeatureScreenTest::SetUp();
    // Called without a user, this leaves the seeded entries 1 and 2 in the list, which the tests
    // count on. Pictures names the user instead and gets an empty list.
    server_->call("DELETE", "/__admin/inbox");
    // A new instance, so nothing an earlier test left in the service object carries over.
    NotificationService::resetInstance();
    NotificationUserId::set(kUser);
    auto launcher = std::make_unique<platform::FakeUrlLauncher>();
    launcher_ = launcher.get();
    platform::UrlLauncher::overrideInstance(std::move(launcher));
  }
  void TearDown() override {
    // The base is torn down while the service, the user id and the launcher are still set; only
    // then are they put back for the next test.
    FeatureScreenTest::TearDown();
    NotificationService::resetInstance();
    NotificationUserId::set(std::nullopt);
    platform::UrlLauncher::overrideInstance(nullptr);
  }

  static constexpr const char* kUser = "user-a";

  // The ids the backend lists now.
  std::vector<std::string> backendIds() {
    const auto answer = server_->call("GET", std::string("/api/v1/notifications/user/") + kUser);
    std::vector<std::string> ids;
    // Parsed into a variable first: a loop over a part of a temporary would be left with a
    // dangling reference.
    const Json inbox = Json::parse(answer.body);
    for (const Json& e : inbox["data"]["notifications"]) {
      // An id may be a string or a number. dump() turns the number 1 into "1", but would put
      // quotes around a string, so strings are taken as they are.
      ids.push_back(e["id"].is_string() ? e["id"].get<std::string>() : e["id"].dump());
    }
    return ids;
  }
  Json backendEntry(const std::string& id) {
    const auto answer = server_->call("GET", std::string("/api/v1/notifications/user/") + kUser);
    const Json inbox = Json::parse(answer.body);
    for (const Json& e : inbox["data"]["notifications"]) {
      if ((e["id"].is_string() ? e["id"].get<std::string>() : e["id"].dump()) == id) return e;
    }
    // Becomes a JSON null, the answer for an id the backend does not list.
    return nullptr;
  }
  void post(Json entry) {
    server_->call("POST", "/__admin/inbox", Json{{"user_id", kUser}, {"notification", std::move(entry)}}.dump());
  }
  // Counts by semantics label, so it does not depend on how the dot is drawn.
  std::size_t unreadDots() { return tester->findBySemanticsLabel("Unread").size(); }
  void tapButtonOf(const std::string& label, std::size_t which = 0) { tapButton(label, which); }
  void refresh() {
    tapButtonOf("Refresh");
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // reports its own checks too.
    ASSERT_TRUE(waitFor([&] { return !loading(); }));
  }
  // Waits, because the message comes only after the service has finished its work.
  void expectSnack(const std::string& text) { EXPECT_TRUE(waitFor([&] { return showsText(text); })) << text; }

  platform::FakeUrlLauncher* launcher_ = nullptr;
};

TEST_F(NotificationsScreenTest, OpeningAnEntryShowsItAsItWasAndMarksItRead) {
  // Lists of pairs that begin with a string become JSON objects, the nested data included. No
  // read_at is given, so the entry starts unread. The markup in title and body has to appear as
  // plain characters.
  post({{"id", "m1"},
        {"title", "<b>Plain</b> title"},
        {"body", "Visit <a href=\"https://example.org\">example.org</a> now"},
        {"type", "promotion"},
        {"sent_at", "2025-12-31T20:00:00.000Z"},
        {"data", {{"campaign", "winter"}, {"link", "https://example.org/offer"}}}});
  startOn(kPhone, "/notifications");
  EXPECT_TRUE(showsText("<b>Plain</b> title"));
  EXPECT_TRUE(showsText("PROMOTION"));
  EXPECT_EQ(unreadDots(), 2u) << "the new entry and the seeded unread one";

  tester->tap(tester->centerOf(tester->one(tester->findByText("<b>Plain</b> title"))));
  tester->settle();
  EXPECT_TRUE(showsText("Unread")) << "the sheet shows the entry as it was";
  EXPECT_TRUE(showsText("Visit <a href=\"https://example.org\">example.org</a> now"));
  EXPECT_TRUE(showsText("campaign: winter\nlink: https://example.org/offer"));
  // Tapping the sheet's texts opens nothing (the last match is the sheet's,
  // the first the card's under the barrier).
  tester->tap(tester->centerOf(tester->findByText("campaign: winter\nlink: https://example.org/offer").back()));
  tester->tap(tester->centerOf(tester->findByText("Visit <a href=\"https://example.org\">example.org</a> now").back()));
  tester->settle();
  EXPECT_TRUE(launcher_->launched.empty());
  tapButtonOf("Close");
  // The count falls from two to one: the seeded unread entry keeps its dot.
  EXPECT_TRUE(waitFor([&] { return unreadDots() == 1; })) << "the card is read once the service has marked it";
  EXPECT_TRUE(backendEntry("m1")["read_at"].is_null()) << "the backend's inbox is only read";

  // The next load keeps it read: the device remembers.
  refresh();
  // The backend still sends m1 without a read time, so the mark kept on the device has to win over
  // the fresh answer.
  EXPECT_EQ(unreadDots(), 1u);
}

TEST_F(NotificationsScreenTest, ADeletedEntryStaysDeletedWhetherTheBackendAnswersOrNot) {
  startOn(kPhone, "/notifications");
  // This first good read is the one whose copy the screen falls back on when the next read fails.
  ASSERT_TRUE(showsText("Welcome to SELVANE VPN"));
  ASSERT_TRUE(showsText("New nodes"));

  // The inbox read fails: the screen shows the copy of the last read.
  server_->addFault(Json{{"path", "/api/v1/notifications/*"}, {"status", 503}, {"times", 1}});
  // The fault answers one request with 503 and is then used up, so later refreshes reach the inbox
  // again.
  refresh();
  EXPECT_TRUE(showsText("Welcome to SELVANE VPN"));
  EXPECT_TRUE(showsText("New nodes"));

  // Counted from zero, so this is the second card's button, the one of "New nodes". Once that card
  // is gone, the remaining entry is number 0.
  tapButtonOf("Delete", 1);
  expectSnack("Notification deleted successfully");
  EXPECT_FALSE(showsText("New nodes"));
  // The backend still lists it; the next read leaves it out all the same.
  refresh();
  EXPECT_FALSE(showsText("New nodes"));
  EXPECT_TRUE(showsText("Welcome to SELVANE VPN"));

  // Deleted while the backend fails to answer the read: still gone after it answers again.
  server_->addFault(Json{{"path", "/api/v1/notifications/*"}, {"status", 500}, {"times", 1}});
  tapButtonOf("Delete", 0);
  EXPECT_TRUE(waitFor([&] { return showsText("No Notifications"); }));
  expectSnack("Notification deleted successfully");
  refresh();
  // The backend lists both entries again in this answer; the empty list comes from the deletions
  // the device remembers.
  EXPECT_TRUE(showsText("No Notifications"));
  EXPECT_EQ(backendIds(), (std::vector<std::string>{"1", "2"})) << "the backend's inbox is only read";
}

TEST_F(NotificationsScreenTest, DeletingAllAsksFirstAndOnlyLaterEntriesComeBack) {
  startOn(kPhone, "/notifications");
  ASSERT_FALSE(tester->findBySemanticsLabel("Delete All").empty());

  tapButtonOf("Delete All");
  EXPECT_TRUE(showsText("Are you sure you want to delete all notifications? This action cannot be undone."));
  // Cancelling must leave the list as it was; the question alone deletes nothing.
  tapText("Cancel");
  EXPECT_TRUE(showsText("Welcome to SELVANE VPN"));

  tapButtonOf("Delete All");
  // The first tap only opens the question; this one, found by its text, confirms it.
  tapText("Delete All");
  expectSnack("All notifications deleted");
  EXPECT_TRUE(waitFor([&] { return showsText("No Notifications"); }));
  EXPECT_TRUE(tester->findBySemanticsLabel("Delete All").empty()) << "hidden while the list is empty";
  EXPECT_FALSE(tester->findBySemanticsLabel("Refresh").empty()) << "refresh never";
  EXPECT_EQ(backendIds().size(), 2u) << "the backend's inbox is only read";

  refresh();
  // Both old entries are still in the backend's answer and have to stay hidden after a new read.
  EXPECT_TRUE(showsText("No Notifications"));
  post({{"id", "later"}, {"title", "Sent after the clean-up"}, {"sent_at", "2026-01-05T10:00:00.000Z"}});
  refresh();
  // The new entry and the two old ones come in the same answer, and only the new one shows: the
  // clean-up hides what was there before it, not the inbox as a whole.
  EXPECT_TRUE(showsText("Sent after the clean-up"));
  EXPECT_FALSE(showsText("Welcome to SELVANE VPN"));
}

TEST_F(NotificationsScreenTest, AStoreThatFailsIsReportedAndTheListKeepsItsEntries) {
  NotificationService::Dependencies deps;
  // Every attempt to open the store fails with this error. Its text is what the messages below end
  // with, after the fixed first part.
  deps.open = [] {
    return async::makeErrorFuture<platform::Preferences*>(std::make_exception_ptr(std::runtime_error("disk full")));
  };
  // Replaces the service before the screen starts, so the screen works with the failing store from
  // its first load.
  NotificationService::overrideInstance(std::make_unique<NotificationService>(deps));
  startOn(kPhone, "/notifications");
  // The entries load all the same: showing the inbox does not need the store, only changing it
  // does.
  ASSERT_TRUE(showsText("New nodes"));

  tapButtonOf("Delete", 1);
  expectSnack("Failed to delete notification: disk full");
  EXPECT_TRUE(showsText("New nodes"));

  tapButtonOf("Delete All");
  tapText("Delete All");
  expectSnack("Failed to delete notifications: disk full");
  EXPECT_TRUE(showsText("Welcome to SELVANE VPN"));
}

TEST_F(NotificationsScreenTest, AnEntryStoredWhileTheScreenIsOpenShowsAtOnce) {
  NotificationUserId::set(std::nullopt);  // the device's own inbox
  startOn(kPhone, "/notifications");
  ASSERT_TRUE(showsText("No Notifications"));
  AppNotification entry;
  entry.id = "push-1";
  entry.title = "Pushed while open";
  entry.type = "";
  entry.createdAt = platform::DateTime::now();
  // The future is dropped on purpose. Nothing refreshes the screen either, so the entry can appear
  // only if the screen hears of the change from the service.
  async::unawaited(NotificationService::instance().saveNotification(entry));
  EXPECT_TRUE(waitFor([&] { return showsText("Pushed while open"); }));
  // No read time was set on the entry, so it counts as unread.
  EXPECT_EQ(unreadDots(), 1u);
  EXPECT_FALSE(showsText("GENERAL")) << "an entry without a type shows no type label";
}

TEST_F(NotificationsScreenTest, Pictures) {
  // Naming the user removes the seeded entries as well, so the pictures show just the four posted
  // here.
  server_->call("DELETE", std::string("/__admin/inbox?user_id=") + kUser);
  // The four entries have four different types, each with an icon of its own. This one and g4
  // carry a read time, g2 and g3 do not, so one picture shows both states.
  post({{"id", "g1"}, {"title", "Scheduled maintenance"}, {"body", "Nodes in Frankfurt restart on Sunday at 02:00 UTC for about ten minutes."},
        {"type", "maintenance"}, {"read_at", "2025-12-30T10:00:00.000Z"}, {"sent_at", "2025-12-29T09:00:00.000Z"}});
  post({{"id", "g2"}, {"title", "Version 46.1 is out"}, {"body", "Faster reconnects after sleep and a clearer node list."},
        {"type", "update"}, {"sent_at", "2025-12-31T18:30:00.000Z"}});
  post({{"id", "g3"}, {"title", "New sign-in on your account"}, {"body", "A device signed in from Berlin. If this was not you, change your password."},
        {"type", "security"}, {"sent_at", "2025-12-31T22:40:00.000Z"}});
  post({{"id", "g4"}, {"title", "Winter offer: 40% off the yearly plan"}, {"body", "Upgrade before January 15 and keep the price for as long as you stay."},
        {"type", "promotion"}, {"read_at", "2026-01-01T00:00:00.000Z"}, {"sent_at", "2025-12-27T12:00:00.000Z"}});
  for (const testing::Look look : {testing::Look::ink, testing::Look::mist}) {
    useLook(look);
    for (const QSizeF size : {kPhone, kDesktop}) {
      SCOPED_TRACE(lookName(look) + " " + sizeName(size));
      // Each look and size starts the screen anew. Nothing is opened or deleted in between, so the
      // same entries serve all four pictures.
      startOn(size, "/notifications");
      expectGolden("notifications_items_" + sizeName(size) + "_" + lookName(look));
    }
  }
  // Has to stand between the two rounds: the first needs the entries, the second an inbox with
  // none.
  server_->call("DELETE", std::string("/__admin/inbox?user_id=") + kUser);
  for (const testing::Look look : {testing::Look::ink, testing::Look::mist}) {
    useLook(look);
    for (const QSizeF size : {kPhone, kDesktop}) {
      SCOPED_TRACE(lookName(look) + " " + sizeName(size));
      startOn(size, "/notifications");
      expectGolden("notifications_empty_" + sizeName(size) + "_" + lookName(look));
    }
  }
}

}  // namespace
}  // namespace selvane::app
