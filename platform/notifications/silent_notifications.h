/*
 * Answers each request with a future that is already complete, so callers written for a real
 * service run on unchanged. The response handlers are dropped, so none of them is ever called.
 */
#pragma once

#include "platform/notifications/local_notifications.h"

namespace selvane::platform {

// Where no notification service answers: accepts every request and shows
// nothing. initialize() completes with false.
class SilentNotifications final : public LocalNotifications {
 public:
  async::Future<bool> initialize(const NotificationInitializationSettings&, NotificationResponseHandler,
                                 NotificationResponseHandler = {}) override {
    // False instead of an error: the caller learns that nothing will be shown without having a
    // failure to handle.
    return async::makeReadyFuture(false);
  }
  async::Future<void> show(int, std::optional<std::string>, std::optional<std::string>, NotificationDetails,
                           std::optional<std::string>) override {
    return async::makeReadyFuture();
  }
  async::Future<void> cancel(int) override { return async::makeReadyFuture(); }
  async::Future<void> createNotificationChannel(const NotificationChannel&) override {
    return async::makeReadyFuture();
  }
};

}  // namespace selvane::platform
