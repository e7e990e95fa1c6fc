#pragma once

// Local notifications: the app posts and withdraws notifications by number
// and hears back when the user taps one or one of its actions. One facility
// serves the whole app; it keeps the response handlers of the latest
// initialisation, so the last caller of initialize() hears every response.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform {

// The facility refused or failed an operation.
class NotificationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class NotificationImportance { unspecified, none, min, low, defaultImportance, high, max };

// A button on a notification; its id comes back as the response's action id.
struct NotificationAction {
  std::string id;
  std::string title;
};

// How one notification is presented. Fields a platform has no use for are ignored there
// (the desktop has no channels and no subtitles).
struct NotificationDetails {
  std::optional<std::string> channelId;
  std::optional<std::string> channelName;
  std::optional<std::string> channelDescription;
  NotificationImportance importance = NotificationImportance::defaultImportance;
  bool presentAlert = true;
  bool presentSound = true;
  bool presentBadge = true;
  std::optional<std::string> subtitle;
  std::vector<NotificationAction> actions;
};

// Where channels exist, a notification channel made once by id.
struct NotificationChannel {
  std::string id;
  std::string name;
  std::string description;
  NotificationImportance importance = NotificationImportance::defaultImportance;
  bool showBadge = true;
  bool playSound = true;
  bool enableVibration = true;
  bool enableLights = false;
};

// What the initialising caller asks of the facility.
struct NotificationInitializationSettings {
  // Phone-style permission requests at initialisation (the desktop asks none).
  bool requestAlertPermission = false;
  bool requestSoundPermission = false;
  bool requestBadgePermission = false;
  // Presentation while the app is in the foreground.
  bool defaultPresentAlert = true;
  bool defaultPresentSound = true;
  bool defaultPresentBadge = true;
  bool defaultPresentBanner = true;
  bool defaultPresentList = true;
  // The small icon where the platform shows one.
  std::optional<std::string> icon;
};

// The user answered a notification: a tap on it (no action id) or on one of its actions.
struct NotificationResponse {
  int id = 0;
  std::optional<std::string> actionId;
  std::optional<std::string> payload;
  bool operator==(const NotificationResponse&) const = default;
};

using NotificationResponseHandler = std::function<void(const NotificationResponse&)>;

class LocalNotifications {
 public:
  virtual ~LocalNotifications() = default;

  // Sets the facility up and makes these handlers the ones in force (an empty
  // handler hears nothing). The background handler hears responses delivered
  // while the app is not in the foreground; on the desktop the app is always
  // running, so it stays unused there. Completes with whether notifications
  // can be shown.
  virtual async::Future<bool> initialize(
      const NotificationInitializationSettings& settings, NotificationResponseHandler onDidReceiveNotificationResponse,
      NotificationResponseHandler onDidReceiveBackgroundNotificationResponse = {}) = 0;

  // Shows notification number `id`, replacing one shown earlier under it.
  virtual async::Future<void> show(int id, std::optional<std::string> title, std::optional<std::string> body,
                                   NotificationDetails details = {},
                                   std::optional<std::string> payload = std::nullopt) = 0;

  // Withdraws notification `id`; withdrawing one that is not shown succeeds.
  virtual async::Future<void> cancel(int id) = 0;

  // Makes a channel where the platform has channels; elsewhere does nothing.
  virtual async::Future<void> createNotificationChannel(const NotificationChannel& channel) = 0;

  // The process-wide facility, made on first use: the desktop's notification
  // service when one answers on the session bus (probed once, briefly, never
  // starting a service), otherwise one that shows nothing, announced by one
  // "⚠️" log line.
  static LocalNotifications& instance();
  // Replaces the process-wide facility (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<LocalNotifications> facility);
};

// The desktop's facility when a notification service answers on the session
// bus within `probeTimeout`, otherwise the silent one (with its warning).
std::unique_ptr<LocalNotifications> makeDesktopNotifications(
    std::chrono::milliseconds probeTimeout = std::chrono::milliseconds(500));

}  // namespace selvane::platform
