#include "platform/notifications/fake_local_notifications.h"

#include <algorithm>

#include "toolkit/async/scheduler.h"

namespace selvane::platform {

bool FakeLocalNotifications::failing(Operation operation) {
  auto it = std::find_if(failNext_.begin(), failNext_.end(), [&](const auto& f) { return f.first == operation; });
  if (it == failNext_.end()) return false;
  failure_ = it->second;
  failNext_.erase(it);
  return true;
}

void FakeLocalNotifications::failNext(Operation operation, std::string message) {
  failNext_.emplace_back(operation, std::move(message));
}

async::Future<bool> FakeLocalNotifications::initialize(
    const NotificationInitializationSettings& settings, NotificationResponseHandler onDidReceiveNotificationResponse,
    NotificationResponseHandler onDidReceiveBackgroundNotificationResponse) {
  ++initializeCount_;
  if (failing(Operation::initialize)) {
    return async::makeErrorFuture<bool>(std::make_exception_ptr(NotificationException(failure_)));
  }
  settings_ = settings;
  foreground_ = std::move(onDidReceiveNotificationResponse);
  background_ = std::move(onDidReceiveBackgroundNotificationResponse);
  return async::makeReadyFuture(true);
}

async::Future<void> FakeLocalNotifications::show(int id, std::optional<std::string> title,
                                                 std::optional<std::string> body, NotificationDetails details,
                                                 std::optional<std::string> payload) {
  if (failing(Operation::show))
    return async::makeErrorFuture<void>(std::make_exception_ptr(NotificationException(failure_)));
  Shown shown{id, std::move(title), std::move(body), std::move(details), std::move(payload)};
  visible_[id] = shown;
  shownLog_.push_back(std::move(shown));
  return async::makeReadyFuture();
}

async::Future<void> FakeLocalNotifications::cancel(int id) {
  if (failing(Operation::cancel))
    return async::makeErrorFuture<void>(std::make_exception_ptr(NotificationException(failure_)));
  visible_.erase(id);
  cancelled_.push_back(id);
  return async::makeReadyFuture();
}

async::Future<void> FakeLocalNotifications::createNotificationChannel(const NotificationChannel& channel) {
  if (failing(Operation::createChannel)) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(NotificationException(failure_)));
  }
  const bool known = std::any_of(channels_.begin(), channels_.end(), [&](const auto& c) { return c.id == channel.id; });
  if (!known) channels_.push_back(channel);
  return async::makeReadyFuture();
}

void FakeLocalNotifications::respond(const NotificationResponse& response) const {
  if (NotificationResponseHandler handler = foreground_)
    async::runGuarded("notification response", [&] { handler(response); });
}

void FakeLocalNotifications::respondInBackground(const NotificationResponse& response) const {
  if (NotificationResponseHandler handler = background_)
    async::runGuarded("notification response", [&] { handler(response); });
}

}  // namespace selvane::platform
