#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/local_notifications.h"

namespace selvane::platform {

// A recording facility for tests: keeps what is shown, what was withdrawn and
// the handlers in force, lets the test play a user's response, and can be
// made to fail.
class FakeLocalNotifications final : public LocalNotifications {
 public:
  struct Shown {
    int id = 0;
    std::optional<std::string> title;
    std::optional<std::string> body;
    NotificationDetails details;
    std::optional<std::string> payload;
  };
  enum class Operation { initialize, show, cancel, createChannel };

  async::Future<bool> initialize(const NotificationInitializationSettings& settings,
                                 NotificationResponseHandler onDidReceiveNotificationResponse,
                                 NotificationResponseHandler onDidReceiveBackgroundNotificationResponse = {}) override;
  async::Future<void> show(int id, std::optional<std::string> title, std::optional<std::string> body,
                           NotificationDetails details = {},
                           std::optional<std::string> payload = std::nullopt) override;
  async::Future<void> cancel(int id) override;
  async::Future<void> createNotificationChannel(const NotificationChannel& channel) override;

  // Plays a tap: the foreground handler in force hears it (none: nothing happens).
  void respond(const NotificationResponse& response) const;
  void respondInBackground(const NotificationResponse& response) const;

  // The next call of `operation` fails with NotificationException(`message`).
  void failNext(Operation operation, std::string message);

  int initializeCount() const { return initializeCount_; }
  const std::optional<NotificationInitializationSettings>& lastSettings() const { return settings_; }
  // What is on screen now, by number.
  const std::map<int, Shown>& visible() const { return visible_; }
  // Every show, in order.
  const std::vector<Shown>& shownLog() const { return shownLog_; }
  const std::vector<int>& cancelled() const { return cancelled_; }
  const std::vector<NotificationChannel>& channels() const { return channels_; }

 private:
  bool failing(Operation operation);

  NotificationResponseHandler foreground_;
  NotificationResponseHandler background_;
  std::optional<NotificationInitializationSettings> settings_;
  int initializeCount_ = 0;
  std::map<int, Shown> visible_;
  std::vector<Shown> shownLog_;
  std::vector<int> cancelled_;
  std::vector<NotificationChannel> channels_;
  std::vector<std::pair<Operation, std::string>> failNext_;
  std::string failure_;
};

}  // namespace selvane::platform
