#pragma once

// Push messages and the notification inbox.
//
// initialize() asks the backend whether push is switched on and, when it is,
// sets up local notifications, asks for permission, registers the device
// token (where the device has a push service) and listens to pushes: one that
// arrives in the foreground becomes an inbox entry and a local notification;
// opening one (or a local notification of the app) opens the inbox screen.
//
// The inbox is the backend's list for the signed-in user, copied to the
// preferences ("app_notifications"), or that local copy when nobody is signed
// in or the backend cannot answer. Marking read and deleting change the local
// copy; the backend's inbox is read only, so for a signed-in user the device
// also remembers what was read or deleted here (InboxDeviceMarks) and lays it
// over every list it reads, so a change does not come back with the next
// read. Titles and bodies are plain text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/app_notification.h"
#include "app/core/providers/preferences_access.h"
#include "platform/http/http_client.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace selvane::platform {
class LocalNotifications;
class PushMessaging;
class VendorIdentifier;
struct NotificationResponse;
struct RemoteMessage;
namespace identity {
class IdentityService;
}
}  // namespace selvane::platform

namespace selvane::app {

// Whether a failure while setting up push messages is one the app carries on
// after: the messaging plug-in's own type and serialisation errors.
bool isToleratedPushSetupError(const std::string& text);

class NotificationService {
 public:
  using Json = nlohmann::ordered_json;
  using Inbox = std::vector<AppNotification>;

  // What the service works with; each empty member means the process-wide one.
  struct Dependencies {
    platform::PushMessaging* push = nullptr;
    platform::LocalNotifications* notifications = nullptr;
    platform::identity::IdentityService* identity = nullptr;
    platform::VendorIdentifier* vendor = nullptr;
    OpenPreferences open;
    // The backend's notification switches (ApiService.getNotificationSettings).
    std::function<async::Future<Json>()> notificationSettings;
    // Token registration (ApiService.registerFcmToken); never fails.
    std::function<async::Future<void>(std::string token, std::string deviceId, std::optional<std::string> userId)>
        registerToken;
  };

  static constexpr const char* kInboxKey = "app_notifications";
  static constexpr const char* kTokenKey = "fcm_token";
  static constexpr const char* kTopic = "all_users";
  static constexpr const char* kInboxRoute = "/notifications";
  static constexpr std::size_t kInboxCap = 100;

  static NotificationService& instance();
  // Drops the process-wide instance (tests).
  static void resetInstance();
  // Makes `service` the process-wide instance (tests).
  static void overrideInstance(std::unique_ptr<NotificationService> service);

  NotificationService();
  explicit NotificationService(Dependencies dependencies);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Once per process. Fails with "Notification permissions denied", or with a
  // local-notification failure; the inbox works either way.
  async::Future<void> initialize();
  bool isInitialized() const;
  bool notificationsEnabled() const;
  bool firebaseEnabled() const;

  // The signed-in user's id (set at sign-in, cleared at sign-out and deletion).
  std::optional<std::string> userId() const;

  // The inbox, newest first as the source keeps it. Never fails.
  async::Future<Inbox> getNotifications();
  // Puts `entry` first, keeps at most 100, stores and sends the list. Never fails.
  async::Future<void> saveNotification(AppNotification entry);
  // Marks the first entry with `id` read. Never fails; sends nothing on the stream.
  async::Future<void> markNotificationAsRead(std::string id);
  // Removes every entry with `id` and sends the rest. Store failures reach the caller.
  async::Future<void> deleteNotification(std::string id);
  // Empties the inbox and sends the empty list. Store failures reach the caller.
  async::Future<void> deleteAllNotifications();
  // Whole-inbox snapshots after each change (no replay).
  async::Stream<Inbox> notificationStream() const;

  // Opens a route by name on the app's navigator (installed by the root app).
  using RouteOpener = std::function<void(const std::string& route)>;
  static void setRouteOpener(RouteOpener opener);

  struct State;  // opaque

 private:
  std::shared_ptr<State> state_;
};

}  // namespace selvane::app
