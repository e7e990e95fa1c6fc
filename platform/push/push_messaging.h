#pragma once

// Push messaging: the device token the backend sends pushes to, topic
// subscriptions, the permission to show pushes, and the messages that arrive
// or are opened. A Linux desktop has no push service; DesktopPushMessaging
// says so once and otherwise does nothing.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace selvane::platform {

class PushException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The visible part of a push, when it has one.
struct RemoteNotification {
  std::optional<std::string> title;
  std::optional<std::string> body;
  bool operator==(const RemoteNotification&) const = default;
};

struct RemoteMessage {
  std::optional<std::string> messageId;
  std::optional<RemoteNotification> notification;
  std::map<std::string, std::string> data;
  bool operator==(const RemoteMessage&) const = default;
};

enum class PushAuthorizationStatus { authorized, denied, notDetermined, provisional };

// What a permission request asks for.
struct PushPermissionRequest {
  bool alert = true;
  bool sound = true;
  bool badge = true;
  bool announcement = false;
  bool carPlay = false;
  bool criticalAlert = false;
  bool provisional = false;
};

class PushMessaging {
 public:
  virtual ~PushMessaging() = default;

  // The device token, or none where the device has no push service.
  virtual async::Future<std::optional<std::string>> getToken() = 0;
  // New tokens after the first.
  virtual async::Stream<std::string> onTokenRefresh() = 0;
  virtual async::Future<void> subscribeToTopic(std::string topic) = 0;
  virtual async::Future<PushAuthorizationStatus> requestPermission(PushPermissionRequest request) = 0;
  // How pushes that arrive in the foreground are presented by the system.
  virtual async::Future<void> setForegroundPresentationOptions(bool alert, bool badge, bool sound) = 0;
  // Pushes that arrive while the app is in the foreground.
  virtual async::Stream<RemoteMessage> onMessage() = 0;
  // Pushes the user opened from the system while the app ran in the background.
  virtual async::Stream<RemoteMessage> onMessageOpenedApp() = 0;
  // The push that started the app, if one did.
  virtual async::Future<std::optional<RemoteMessage>> getInitialMessage() = 0;

  // The process-wide service, made on first use: DesktopPushMessaging.
  static PushMessaging& instance();
  // Replaces the process-wide service (tests); nullptr goes back to the default.
  static void overrideInstance(std::unique_ptr<PushMessaging> service);
};

// No push service on this desktop: no token (the first ask logs one "⚠️"
// line, later ones are quiet), topics and presentation are accepted and
// change nothing, the permission is granted (desktop notifications need
// none), and no message ever arrives.
class DesktopPushMessaging final : public PushMessaging {
 public:
  async::Future<std::optional<std::string>> getToken() override;
  async::Stream<std::string> onTokenRefresh() override;
  async::Future<void> subscribeToTopic(std::string topic) override;
  async::Future<PushAuthorizationStatus> requestPermission(PushPermissionRequest request) override;
  async::Future<void> setForegroundPresentationOptions(bool alert, bool badge, bool sound) override;
  async::Stream<RemoteMessage> onMessage() override;
  async::Stream<RemoteMessage> onMessageOpenedApp() override;
  async::Future<std::optional<RemoteMessage>> getInitialMessage() override;

 private:
  bool told_ = false;
  async::StreamController<std::string> tokens_ = async::StreamController<std::string>::broadcast();
  async::StreamController<RemoteMessage> messages_ = async::StreamController<RemoteMessage>::broadcast();
  async::StreamController<RemoteMessage> opened_ = async::StreamController<RemoteMessage>::broadcast();
};

// A scripted push service for tests: a token (or none, or a failure), the
// permission answer, failures per operation, and messages the test sends.
class FakePushMessaging final : public PushMessaging {
 public:
  async::Future<std::optional<std::string>> getToken() override;
  async::Stream<std::string> onTokenRefresh() override { return tokens_.stream(); }
  async::Future<void> subscribeToTopic(std::string topic) override;
  async::Future<PushAuthorizationStatus> requestPermission(PushPermissionRequest request) override;
  async::Future<void> setForegroundPresentationOptions(bool alert, bool badge, bool sound) override;
  async::Stream<RemoteMessage> onMessage() override { return messages_.stream(); }
  async::Stream<RemoteMessage> onMessageOpenedApp() override { return opened_.stream(); }
  async::Future<std::optional<RemoteMessage>> getInitialMessage() override;

  std::optional<std::string> token = "push-token-1";
  std::optional<std::string> tokenFailure;
  std::optional<std::string> topicFailure;
  PushAuthorizationStatus permission = PushAuthorizationStatus::authorized;
  std::optional<RemoteMessage> initialMessage;

  void refreshToken(std::string next) { tokens_.add(std::move(next)); }
  void receive(RemoteMessage message) { messages_.add(std::move(message)); }
  void open(RemoteMessage message) { opened_.add(std::move(message)); }

  // What was asked, in order: "getToken", "subscribe:<topic>",
  // "requestPermission", "presentation", "getInitialMessage".
  std::vector<std::string> calls;
  std::vector<PushPermissionRequest> permissionRequests;

 private:
  async::StreamController<std::string> tokens_ = async::StreamController<std::string>::broadcast();
  async::StreamController<RemoteMessage> messages_ = async::StreamController<RemoteMessage>::broadcast();
  async::StreamController<RemoteMessage> opened_ = async::StreamController<RemoteMessage>::broadcast();
};

}  // namespace selvane::platform
