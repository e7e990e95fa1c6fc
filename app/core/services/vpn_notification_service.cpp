/*
 * Carries a "disconnect" tap on a notification to the VPN service by two paths. A tap in the
 * running app calls the disconnect directly; a background tap leaves a flag in the preferences,
 * which a periodic poll finds, clears and acts on. Both paths end in disconnectVpn. The state is
 * shared, and callbacks hold it weakly, so work already under way can finish or give up quietly
 * after the service object is gone.
 */
#include "app/core/services/vpn_notification_service.h"

#include "app/core/services/notification_service.h"
#include "app/core/services/vpn_service.h"
#include "platform/instance_slot.h"
#include "platform/logging/log.h"
#include "platform/notifications/local_notifications.h"
#include "platform/storage/preferences.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

struct VpnNotificationService::State {
  Dependencies deps;
  bool initialized = false;
  async::Timer poller;

  platform::LocalNotifications& local() {
    return deps.notifications ? *deps.notifications : platform::LocalNotifications::instance();
  }
};

namespace {

using VpnNotificationStatePtr = std::shared_ptr<VpnNotificationService::State>;

// Ends without a word when the service is gone, and swallows failures because its callers do not
// wait for the outcome.
async::Future<void> disconnectVpn(std::weak_ptr<VpnNotificationService::State> weak) {
  auto state = weak.lock();
  if (!state) co_return;
  try {
    auto disconnect = state->deps.disconnect;
    co_await disconnect();
  } catch (...) {
    // A failed disconnect is not repeated.
  }
}

async::Future<void> pollOnce(std::weak_ptr<VpnNotificationService::State> weak) {
  auto state = weak.lock();
  if (!state) co_return;
  auto open = state->deps.open;
  platform::Preferences* preferences = co_await open();
  // The background handler may have written from outside this process.
  co_await preferences->reload();
  // A missing flag and a false one both mean there is nothing to do.
  if (preferences->getBool(VpnNotificationService::kPendingKey) != true) co_return;
  // Cleared before the disconnect, so one tap is acted on once even if the disconnect fails or
  // outlasts the next poll. If the removal itself throws, the flag stays and no disconnect is made
  // this time.
  co_await preferences->remove(VpnNotificationService::kPendingKey);
  state.reset();
  co_await disconnectVpn(weak);
}

void startPoller(const VpnNotificationStatePtr& state) {
  // Keeps at most one poller per state. The callback below holds the state weakly because the
  // state owns the timer; a strong pointer would make a cycle.
  state->poller.cancel();
  std::weak_ptr<VpnNotificationService::State> weak = state;
  state->poller = async::Timer::periodic(VpnNotificationService::kPollPeriod, [weak](async::Timer&) {
    async::unawaited(pollOnce(weak), "pending disconnect poll");
  });
}

async::Future<void> initializeState(VpnNotificationStatePtr state) {
  if (state->initialized) co_return;
  std::weak_ptr<VpnNotificationService::State> weak = state;
  auto onTap = [weak](const platform::NotificationResponse& response) {
    // Responses with other action ids are ignored.
    if (response.actionId != VpnNotificationService::kDisconnectAction) return;
    async::unawaited(disconnectVpn(weak), "notification disconnect");
  };
  platform::NotificationInitializationSettings settings;
  settings.icon = "selvane-vpn";
  bool ok = true;
  try {
    co_await state->local().initialize(settings, onTap,
                                       &VpnNotificationService::onDidReceiveBackgroundNotificationResponse);
  } catch (...) {
    const bool tolerated = isToleratedPushSetupError(describeException(std::current_exception()));
    // Set on failure too, so a later initialize() does not try again. After a tolerated error the
    // poller still runs, which keeps background taps working; after any other it does not.
    state->initialized = true;
    if (tolerated) startPoller(state);
    ok = false;
  }
  if (!ok) co_return;
  try {
    platform::NotificationChannel channel;
    channel.id = "vpn_channel";
    channel.name = "VPN Connection";
    channel.description = "VPN connection status and controls";
    // Status updates should not disturb the user, hence low importance and no sound, vibration,
    // lights or badge.
    channel.importance = platform::NotificationImportance::low;
    channel.showBadge = false;
    channel.playSound = false;
    channel.enableVibration = false;
    channel.enableLights = false;
    co_await state->local().createNotificationChannel(channel);
  } catch (...) {
    platform::logWarn("VPN notification channel not created: " + describeException(std::current_exception()));
    state->initialized = true;
    co_return;
  }
  state->initialized = true;
  startPoller(state);
}

}  // namespace

VpnNotificationService& VpnNotificationService::instance() {
  return platform::instanceOrMake<VpnNotificationService>();
}

void VpnNotificationService::resetInstance() { platform::instanceSlot<VpnNotificationService>().reset(); }

VpnNotificationService::VpnNotificationService() : VpnNotificationService(Dependencies{}) {}

// Fills in a missing disconnect here, so disconnectVpn can call it unchecked. The default looks up
// VpnService when it is called, not when this object is built.
VpnNotificationService::VpnNotificationService(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->deps = std::move(dependencies);
  state_->deps.open = preferencesOrDefault(std::move(state_->deps.open));
  if (!state_->deps.disconnect) state_->deps.disconnect = [] { return VpnService::instance().disconnect(); };
}

// Cancelled explicitly because a coroutine still running may keep the state, and with it the
// timer, alive beyond this object.
VpnNotificationService::~VpnNotificationService() { state_->poller.cancel(); }

async::Future<void> VpnNotificationService::initialize() { return initializeState(state_); }
bool VpnNotificationService::isInitialized() const { return state_->initialized; }
bool VpnNotificationService::isPolling() const { return state_->poller.isActive(); }

// Static and without State, so it works when no service object exists. Several taps before a poll
// set the same flag and lead to one disconnect.
void VpnNotificationService::onDidReceiveBackgroundNotificationResponse(
    const platform::NotificationResponse& response) {
  if (response.actionId != kDisconnectAction) return;
  async::unawaited(
      platform::Preferences::getInstance().then([](platform::Preferences* preferences) {
        return preferences->setBool(kPendingKey, true);
      }),
      "background disconnect request");
}

}  // namespace selvane::app
