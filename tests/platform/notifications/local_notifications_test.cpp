#include "platform/notifications/local_notifications.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <cstdlib>
#include <mutex>

#include "platform/notifications/dbus_notifications.h"
#include "platform/notifications/fake_local_notifications.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane;
using namespace selvane::platform;
using namespace std::chrono_literals;
using selvane::testing::LogCapture;

namespace {

// The desktop tests talk D-Bus only on the private bus that
// with_session_bus.sh starts; they never reach the user's own desktop.
bool onPrivateBus() {
  const char* flag = std::getenv("SELVANE_PRIVATE_SESSION_BUS");
  return flag && std::string(flag) == "1";
}

// A notification service on its own connection and thread: answers Notify,
// CloseNotification and GetServerInformation, records what it was sent and
// can send the user's clicks as ActionInvoked signals.
class FakeNotificationServer : public QDBusVirtualObject {
 public:
  struct Notify {
    QString appName;
    quint32 replacesId;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    quint32 assigned;
  };

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex);
    const QString member = message.member();
    const auto args = message.arguments();
    if (member == "GetServerInformation") {
      connection.send(message.createReply(QVariantList{"fake", "selvane", "1", "1.2"}));
    } else if (member == "Notify") {
      const quint32 replaces = args.value(1).toUInt();
      const quint32 id = replaces ? replaces : next++;
      notifies.push_back({args.value(0).toString(), replaces, args.value(3).toString(), args.value(4).toString(),
                          args.value(5).toStringList(), qdbus_cast<QVariantMap>(args.value(6)), id});
      connection.send(message.createReply(QVariant::fromValue(id)));
    } else if (member == "CloseNotification") {
      closed.push_back(args.value(0).toUInt());
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }

  std::mutex mutex;
  std::vector<Notify> notifies;
  std::vector<quint32> closed;
  quint32 next = 41;
};

class ServerThread {
 public:
  ServerThread() {
    thread.start();
    server.moveToThread(&thread);
    bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "selvane-fake-notification-server");
    bus.registerVirtualObject(DBusNotifications::kPath, &server);
    bus.registerService(DBusNotifications::kService);
  }
  ~ServerThread() {
    bus.unregisterService(DBusNotifications::kService);
    bus.unregisterObject(DBusNotifications::kPath);
    QDBusConnection::disconnectFromBus("selvane-fake-notification-server");
    thread.quit();
    thread.wait();
    server.moveToThread(QThread::currentThread());
  }

  void click(quint32 id, const QString& action) {
    QDBusMessage signal =
        QDBusMessage::createSignal(DBusNotifications::kPath, DBusNotifications::kInterface, "ActionInvoked");
    signal << id << action;
    bus.send(signal);
  }

  QThread thread;
  FakeNotificationServer server;
  QDBusConnection bus{""};
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPrivateBus()) GTEST_SKIP() << "needs the private session bus of with_session_bus.sh";
  }

  // Runs the loop until `done` holds, with real time flowing (D-Bus is real I/O).
  bool waitFor(const std::function<bool()>& done) {
    auto io = async::Scheduler::current().beginIo();
    return loop.runUntil(done, 5s);
  }

  async::VirtualScheduler loop;
};

}  // namespace

TEST(SilentNotificationsTest, WithoutASessionBusNothingIsShownAndOneWarningIsLogged) {
  // This process's environment only: no bus address and no per-user bus socket.
  selvane::testing::TempDir runtime;
  const std::string savedAddress =
      std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  const std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  async::VirtualScheduler loop;
  LogCapture log;
  auto facility = makeDesktopNotifications();
  if (!savedAddress.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  if (!savedRuntime.empty()) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);

  EXPECT_FALSE(loop.run(facility->initialize({}, [](const NotificationResponse&) {})));
  loop.run(facility->show(0, "t", "b", {}, std::nullopt));
  loop.run(facility->cancel(0));
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.lines()[0].rfind("⚠️ ", 0), 0u) << log.text();
}

TEST(FakeLocalNotificationsTest, TheHandlerGivenLastHearsTheResponse) {
  async::VirtualScheduler loop;
  FakeLocalNotifications fake;
  std::vector<std::string> heard;
  loop.run(fake.initialize(
      {}, [&](const NotificationResponse& r) { heard.push_back("first " + r.actionId.value_or("tap")); }));
  loop.run(fake.initialize(
      {}, [&](const NotificationResponse& r) { heard.push_back("last " + r.actionId.value_or("tap")); },
      [&](const NotificationResponse&) { heard.push_back("background"); }));
  fake.respond({1, "disconnect", std::nullopt});
  fake.respond({1, std::nullopt, std::nullopt});
  fake.respondInBackground({1, "disconnect", std::nullopt});
  EXPECT_EQ(heard, (std::vector<std::string>{"last disconnect", "last tap", "background"}));

  loop.run(fake.show(0, "a", "b", {}, "p"));
  loop.run(fake.show(0, "c", "d", {}, std::nullopt));
  loop.run(fake.cancel(1));
  EXPECT_EQ(fake.visible().size(), 1u);
  EXPECT_EQ(fake.visible().at(0).title, "c");
  EXPECT_EQ(fake.shownLog().size(), 2u);
  fake.failNext(FakeLocalNotifications::Operation::show, "refused");
  auto refused = fake.show(2, "x", "y", {}, std::nullopt);
  EXPECT_TRUE(refused.hasError());
  EXPECT_EQ(fake.visible().count(2), 0u);
}

TEST_F(DesktopNotificationsTest, ShowsReplacesAndWithdrawsOnTheNotificationService) {
  ServerThread service;
  LogCapture log;
  auto facility = makeDesktopNotifications(2000ms);
  ASSERT_NE(dynamic_cast<DBusNotifications*>(facility.get()), nullptr) << log.text();
  EXPECT_TRUE(log.lines().empty()) << log.text();
  EXPECT_TRUE(loop.run(facility->initialize({}, {})));

  NotificationDetails details;
  details.actions = {{"disconnect", "Disconnect"}};
  details.presentSound = false;
  auto first =
      facility->show(0, "🔓 VPN Disconnected", "Disconnected from Tokyo (Session: 59s)", details, "vpn_disconnected");
  ASSERT_TRUE(waitFor([&] { return first.isCompleted(); }));
  first.get();
  auto second = facility->show(0, "again", "body", {}, std::nullopt);
  ASSERT_TRUE(waitFor([&] { return second.isCompleted(); }));
  second.get();
  {
    std::lock_guard lock(service.server.mutex);
    ASSERT_EQ(service.server.notifies.size(), 2u);
    const auto& n = service.server.notifies[0];
    EXPECT_EQ(n.appName, "Selvane VPN");
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.summary, "🔓 VPN Disconnected");
    EXPECT_EQ(n.body, "Disconnected from Tokyo (Session: 59s)");
    EXPECT_EQ(n.actions, (QStringList{"default", "", "disconnect", "Disconnect"}));
    EXPECT_TRUE(n.hints.value("suppress-sound").toBool());
    EXPECT_EQ(service.server.notifies[1].replacesId, n.assigned) << "the same number replaces the one on screen";
  }

  auto gone = facility->cancel(0);
  ASSERT_TRUE(waitFor([&] { return gone.isCompleted(); }));
  gone.get();
  auto again = facility->cancel(0);  // nothing on screen: nothing sent
  loop.runUntilIdle();
  EXPECT_TRUE(again.isCompleted());
  std::lock_guard lock(service.server.mutex);
  EXPECT_EQ(service.server.closed, std::vector<quint32>{41});
}

TEST_F(DesktopNotificationsTest, ClicksReachTheHandlerGivenLast) {
  ServerThread service;
  auto facility = makeDesktopNotifications(2000ms);
  ASSERT_NE(dynamic_cast<DBusNotifications*>(facility.get()), nullptr);
  std::vector<NotificationResponse> first;
  std::vector<NotificationResponse> last;
  loop.run(facility->initialize({}, [&](const NotificationResponse& r) { first.push_back(r); }));
  loop.run(facility->initialize({}, [&](const NotificationResponse& r) { last.push_back(r); }));
  auto shown = facility->show(1, "Connected", "Tokyo", {}, "vpn_connected");
  ASSERT_TRUE(waitFor([&] { return shown.isCompleted(); }));
  quint32 id = 0;
  {
    std::lock_guard lock(service.server.mutex);
    id = service.server.notifies.back().assigned;
  }

  service.click(id, "disconnect");
  service.click(id, "default");
  service.click(id + 100, "disconnect");  // another app's notification
  ASSERT_TRUE(waitFor([&] { return last.size() >= 2; }));
  loop.advance(200ms);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(last, (std::vector<NotificationResponse>{{1, "disconnect", "vpn_connected"},
                                                     {1, std::nullopt, "vpn_connected"}}));
}

TEST_F(DesktopNotificationsTest, ABusWithoutANotificationServiceGivesTheSilentFacility) {
  LogCapture log;
  auto facility = makeDesktopNotifications(2000ms);
  EXPECT_EQ(dynamic_cast<DBusNotifications*>(facility.get()), nullptr);
  EXPECT_TRUE(log.contains("⚠️ No notification service answers on the session bus")) << log.text();
}
