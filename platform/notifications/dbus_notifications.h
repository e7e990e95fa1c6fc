#pragma once

// Local notifications on the desktop's notification service
// (org.freedesktop.Notifications on the session bus).

#include <QDBusConnection>
#include <chrono>
#include <memory>

#include "platform/notifications/local_notifications.h"

namespace selvane::platform {

class DBusNotifications final : public LocalNotifications {
 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  static constexpr const char* kAppName = "Selvane VPN";
  // The action key the service reports for a click on the notification itself.
  static constexpr const char* kDefaultAction = "default";

  explicit DBusNotifications(QDBusConnection bus);
  ~DBusNotifications() override;

  async::Future<bool> initialize(const NotificationInitializationSettings& settings,
                                 NotificationResponseHandler onDidReceiveNotificationResponse,
                                 NotificationResponseHandler onDidReceiveBackgroundNotificationResponse = {}) override;
  async::Future<void> show(int id, std::optional<std::string> title, std::optional<std::string> body,
                           NotificationDetails details = {},
                           std::optional<std::string> payload = std::nullopt) override;
  async::Future<void> cancel(int id) override;
  async::Future<void> createNotificationChannel(const NotificationChannel& channel) override;

  struct State;  // opaque

 private:
  std::shared_ptr<State> state_;
};

// Whether a notification service answers on the session bus within
// `timeout`. Asks without activation, so no service is started by asking.
bool notificationServiceAnswers(QDBusConnection bus, std::chrono::milliseconds timeout);

}  // namespace selvane::platform
