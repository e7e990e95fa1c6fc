#pragma once

// The receiving end of the local-notification action "disconnect": a tap
// while the app runs disconnects at once; a tap delivered to the background
// handler only records "pending_vpn_disconnect" in the preferences, and a
// poller in the running app carries it out within 3 s.

#include <functional>
#include <memory>

#include "app/core/providers/preferences_access.h"
#include "toolkit/async/future.h"

namespace selvane::platform {
class LocalNotifications;
struct NotificationResponse;
}  // namespace selvane::platform

namespace selvane::app {

class VpnNotificationService {
 public:
  struct Dependencies {
    platform::LocalNotifications* notifications = nullptr;
    OpenPreferences open;
    // The VPN service's disconnect (reached inside a guard).
    std::function<async::Future<void>()> disconnect;
  };

  static constexpr const char* kDisconnectAction = "disconnect";
  static constexpr const char* kPendingKey = "pending_vpn_disconnect";
  static constexpr auto kPollPeriod = std::chrono::seconds(3);

  static VpnNotificationService& instance();
  static void resetInstance();

  VpnNotificationService();
  explicit VpnNotificationService(Dependencies dependencies);
  ~VpnNotificationService();
  VpnNotificationService(const VpnNotificationService&) = delete;
  VpnNotificationService& operator=(const VpnNotificationService&) = delete;

  // Once per process; never fails. Later calls do nothing.
  async::Future<void> initialize();
  bool isInitialized() const;
  bool isPolling() const;

  // The handler for taps delivered while the app is not in the foreground:
  // it may only touch the preferences store.
  static void onDidReceiveBackgroundNotificationResponse(const platform::NotificationResponse& response);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace selvane::app
