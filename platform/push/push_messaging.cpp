/*
 * Supplies the process-wide push service in two forms, one for the desktop and one scripted.
 * instance() prefers whatever the slot holds and otherwise falls back to a static desktop object.
 * The desktop form returns completed futures and streams that carry nothing. The scripted form
 * notes a request in calls before it decides between a failure and an answer, so failed requests
 * are recorded too.
 */
#include "platform/push/push_messaging.h"

#include "platform/instance_slot.h"
#include "toolkit/core/debug_print.h"

namespace selvane::platform {

namespace {}  // namespace

PushMessaging& PushMessaging::instance() {
  if (instanceSlot<PushMessaging>()) return *instanceSlot<PushMessaging>();
  // Lives outside the slot, so an override and its later removal leave this object and its told_
  // flag as they were: the token warning is not logged a second time.
  static DesktopPushMessaging desktop;
  return desktop;
}

void PushMessaging::overrideInstance(std::unique_ptr<PushMessaging> service) {
  instanceSlot<PushMessaging>() = std::move(service);
}

// ---- desktop ------------------------------------------------------------------

async::Future<std::optional<std::string>> DesktopPushMessaging::getToken() {
  // Three calls give three empty tokens but one log line, since told_ is never reset.
  if (!told_) {
    told_ = true;
    debugPrint("⚠️ No push service on this desktop: device token registration skipped");
  }
  return async::makeReadyFuture<std::optional<std::string>>(std::nullopt);
}

// Nothing is ever added to tokens_, so a listener simply hears no token.
async::Stream<std::string> DesktopPushMessaging::onTokenRefresh() { return tokens_.stream(); }

async::Future<void> DesktopPushMessaging::subscribeToTopic(std::string) { return async::makeReadyFuture(); }

async::Future<PushAuthorizationStatus> DesktopPushMessaging::requestPermission(PushPermissionRequest) {
  return async::makeReadyFuture(PushAuthorizationStatus::authorized);
}

async::Future<void> DesktopPushMessaging::setForegroundPresentationOptions(bool, bool, bool) {
  return async::makeReadyFuture();
}

async::Stream<RemoteMessage> DesktopPushMessaging::onMessage() { return messages_.stream(); }
async::Stream<RemoteMessage> DesktopPushMessaging::onMessageOpenedApp() { return opened_.stream(); }

async::Future<std::optional<RemoteMessage>> DesktopPushMessaging::getInitialMessage() {
  return async::makeReadyFuture<std::optional<RemoteMessage>>(std::nullopt);
}

// ---- scripted -----------------------------------------------------------------

async::Future<std::optional<std::string>> FakePushMessaging::getToken() {
  calls.push_back("getToken");
  // A set failure wins over token and is not used up: each call fails until the test clears it.
  if (tokenFailure) {
    return async::makeErrorFuture<std::optional<std::string>>(std::make_exception_ptr(PushException(*tokenFailure)));
  }
  return async::makeReadyFuture(token);
}

async::Future<void> FakePushMessaging::subscribeToTopic(std::string topic) {
  calls.push_back("subscribe:" + topic);
  if (topicFailure) return async::makeErrorFuture<void>(std::make_exception_ptr(PushException(*topicFailure)));
  return async::makeReadyFuture();
}

async::Future<PushAuthorizationStatus> FakePushMessaging::requestPermission(PushPermissionRequest request) {
  calls.push_back("requestPermission");
  // The entry in calls does not say which flags were asked for, so the request itself is kept
  // here.
  permissionRequests.push_back(request);
  return async::makeReadyFuture(permission);
}

async::Future<void> FakePushMessaging::setForegroundPresentationOptions(bool, bool, bool) {
  calls.push_back("presentation");
  return async::makeReadyFuture();
}

async::Future<std::optional<RemoteMessage>> FakePushMessaging::getInitialMessage() {
  calls.push_back("getInitialMessage");
  // The message is not cleared, so a second call gets the same one.
  return async::makeReadyFuture(initialMessage);
}

}  // namespace selvane::platform
