/*
 * Holds the connection's shared state and carries it from start-up to teardown; VpnService is a
 * thin front that forwards to a shared Core. updateVpnState() offers a change to the relay run,
 * which may rewrite or swallow it, and listeners hear the result in a later microtask.
 * enterState() adds the timers, logs and field resets that belong to a new state. disconnect()
 * ends the relay run first, then stops either the adaptive tunnel or the engines. Waiting
 * coroutines keep the Core alive with a local shared pointer, while timers hold it weakly.
 */
#include "app/core/services/vpn_service.h"

#include "app/core/config/connection_timeouts.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/network_speed_service.h"
#include "app/core/services/vpn_service_core.h"
#include "platform/device/device_id.h"
#include "platform/storage/preferences.h"
#include "toolkit/channels/binary_messenger.h"

// The service's own part: the state and its stream, the generation, the
// timers, the one-second samples, the logs and notifications, and disconnect.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using namespace service_core;
using namespace std::chrono_literals;

// A messenger, backend or persistence left out falls back to the process-wide one here;
// notifications and vendor may stay null and are resolved when they are used.
VpnService::Core::Core(const Dependencies& d)
    : messenger(d.messenger ? *d.messenger : channels::MessengerPair::process().app()),
      backend(d.backend ? *d.backend : VpnBackend::api()),
      persistence(d.persistence ? *d.persistence : VpnStatePersistenceService::instance()),
      notificationsFacility(d.notifications),
      vendor(d.vendor),
      roads(*this, d),
      relay(*this) {
  // Nobody listens yet; this reaches no one.
  stateController.add(state);
}

void VpnService::Core::dispose() {
  // Set first, so states that the steps below might cause are dropped in updateVpnState(). The
  // engines go last, after the relay's waits and the timers that would still use them.
  disposed = true;
  ++connectGeneration;
  relay.cancel();
  cancelConnectionTimer();
  stopStatusUpdater();
  roads.release();
}

void VpnService::Core::updateVpnState(VpnState next) {
  if (disposed) return;
  if (const std::optional<VpnState> filtered = relay.filter(next, state)) {
    next = *filtered;
  } else {
    return;
  }
  // Compared after the filter, so repeated failures during a relay attempt, each turned into
  // reconnecting, are published once.
  if (next == state) return;
  state = next;
  std::weak_ptr<Core> weak = weak_from_this();
  // The state is read when the microtask runs, not when it is queued: disconnecting followed at
  // once by disconnected can reach listeners as disconnected twice.
  async::scheduleMicrotask([weak] {
    if (auto core = weak.lock()) core->stateController.add(core->state);
  });
}

Future<std::string> VpnService::Core::getDeviceId() {
  platform::Preferences* preferences = co_await platform::Preferences::getInstance();
  platform::VendorIdentifier& source = vendor ? *vendor : platform::VendorIdentifier::instance();
  // Made outside the co_await: GCC 12 destroys argument temporaries of a
  // coroutine call inside co_await twice.
  const platform::DeviceIdRule rule;
  Future<std::string> reading = platform::readOrCreateDeviceId(*preferences, source, rule);
  co_return co_await reading;
}

Future<void> VpnService::Core::initializeNotifications() {
  auto keep = shared_from_this();
  try {
    notifications = notificationsFacility ? notificationsFacility : &platform::LocalNotifications::instance();
    platform::NotificationInitializationSettings settings;
    settings.requestAlertPermission = false;
    settings.requestSoundPermission = false;
    settings.requestBadgePermission = false;
    // The notification facility may outlive this core, so the handler it is given holds the core
    // weakly.
    std::weak_ptr<Core> weak = weak_from_this();
    platform::NotificationResponseHandler handler = [weak](const platform::NotificationResponse& response) {
      if (auto core = weak.lock()) core->onNotificationTapped(response);
    };
    Future<bool> setUp = notifications->initialize(settings, std::move(handler));
    co_await setUp;
  } catch (...) {
    noteFailure("Notifications could not be set up", std::current_exception());
  }
}

void VpnService::Core::onNotificationTapped(const platform::NotificationResponse& response) {
  if (response.actionId == std::string(VpnService::kDisconnectAction)) {
    async::unawaited(disconnect(), "disconnect from a notification");
  }
}

Future<void> VpnService::Core::initialize() {
  // One start-up per service: a second one would make the OpenVPN engine
  // afresh and restore the saved state over a connect that has begun since.
  // A caller that comes while it runs waits for that same start-up.
  if (initialized) return async::makeReadyFuture();
  // startUp() leaves initialized false when it fails, so a later call finds a completed future and
  // starts again. Failures are noted inside startUp(), and the returned future doesn't carry them.
  if (!initializing.valid() || initializing.isCompleted()) initializing = startUp();
  return initializing;
}

Future<void> VpnService::Core::startUp() {
  auto keep = shared_from_this();
  try {
    deviceId = co_await getDeviceId();
    co_await initializeNotifications();
    Future<void> preparing = prepareOpenVpn();
    // A failure to prepare OpenVPN isn't fatal: settled() hands the error back as a value, and
    // start-up goes on to the restore.
    if (auto prepared = co_await async::settled(preparing); !prepared) {
      noteFailure("OpenVPN could not be initialized", prepared.error);
    }
    initialized = true;
    co_await loadSavedVpnState();
    if (disposed) co_return;
    // Added directly because updateVpnState() publishes nothing for an unchanged state, and
    // listeners are to hear the result of the restore either way.
    stateController.add(state);
  } catch (...) {
    noteFailure("The VPN service could not be initialized", std::current_exception());
    if (disposed) co_return;
    initialized = false;
    state = VpnState::disconnected;
    stateController.add(VpnState::disconnected);
  }
}

void VpnService::Core::startConnectionTimer() {
  if (connectionTimer) connectionTimer->cancel();
  const std::optional<std::string> protocol =
      currentServer ? std::optional(currentServer->vpnProtocolType) : std::nullopt;
  // Protocol and road are fixed when the timer starts, since currentServer may be cleared or
  // replaced before it fires.
  const std::optional<Road> road = currentServer ? std::optional(roadOf(*currentServer)) : std::nullopt;
  std::weak_ptr<Core> weak = weak_from_this();
  connectionTimer = async::Timer::run(ConnectionTimeouts::forProtocol(protocol), [weak, road] {
    auto core = weak.lock();
    if (!core || core->disposed) return;
    if (!isConnecting(core->state) && core->state != VpnState::waitConnection) return;
    platform::logWarn("The connection did not come up in time");
    // The adaptive tunnel has no engine of its own here: OpenVPN's is stopped.
    const Road stopped = road.value_or(Road::openVpn);
    core->roads.of(stopped == Road::adaptive ? Road::openVpn : stopped).stopUnawaited();
    core->currentServer.reset();
    core->connectedAt.reset();
    // During a relay attempt filter() turns this error into the word "failed", so the run moves to
    // its next route and listeners see reconnecting.
    core->updateVpnState(VpnState::error);
  });
}

void VpnService::Core::cancelConnectionTimer() {
  if (connectionTimer) connectionTimer->cancel();
  connectionTimer.reset();
  // The roads are told even when no timer was running, so they must put up with repeated calls.
  for (const auto& road : roads) road->connectionTimerCancelled();
}

void VpnService::Core::startStatusUpdater() {
  stopStatusUpdater();
  std::weak_ptr<Core> weak = weak_from_this();
  statusUpdater = async::Timer::periodic(1s, [weak](async::Timer&) {
    auto core = weak.lock();
    if (!core || core->disposed || core->state != VpnState::connected || !core->connectedAt) return;
    VpnStatus sample;
    sample.connectedOn = *core->connectedAt;
    sample.duration = formatHms(DateTime::now().difference(*core->connectedAt));
    // The duration is computed afresh for each sample, while the counters repeat the last ones
    // stored; with none stored they keep the defaults of VpnStatus.
    if (core->lastStatus) {
      sample.byteIn = core->lastStatus->byteIn;
      sample.byteOut = core->lastStatus->byteOut;
      sample.packetsIn = core->lastStatus->packetsIn;
      sample.packetsOut = core->lastStatus->packetsOut;
    }
    core->statusController.add(sample);
  });
}

void VpnService::Core::stopStatusUpdater() {
  if (statusUpdater) statusUpdater->cancel();
  statusUpdater.reset();
}

Future<void> VpnService::Core::logConnection() {
  auto keep = shared_from_this();
  // Without a node or a device id there is nothing to log. A failed log is only noted and doesn't
  // touch the connection.
  if (!currentServer || !deviceId) co_return;
  Future<void> logging = backend.logConnect(currentServer->id, *deviceId);
  if (auto logged = co_await async::settled(logging); !logged) noteFailure("The connection log failed", logged.error);
}

Future<void> VpnService::Core::logDisconnection() {
  auto keep = shared_from_this();
  if (currentServer && deviceId && connectedAt) {
    // Read before the wait: callers clear these fields right after starting the log.
    const std::string id = currentServer->id;
    const std::string device = *deviceId;
    const DateTime start = *connectedAt;
    // If this session began at 10:00:00 and a new one sets connectedAt to 10:05:00 during the
    // wait, the comparison that follows finds them different and the new start survives.
    Future<void> logging = backend.logDisconnect(id, device, millisSince(start));
    if (auto logged = co_await async::settled(logging); !logged) {
      noteFailure("The disconnection log failed", logged.error);
    }
    // A connection that has come up meanwhile keeps its own start.
    if (connectedAt && *connectedAt == start) connectedAt.reset();
    co_return;
  }
  connectedAt.reset();
}

Future<void> VpnService::Core::showVpnDisconnectedNotification() {
  auto keep = shared_from_this();
  if (!notifications) co_return;
  // Length and body are put together before the first wait, so later changes to connectedAt or
  // currentServer don't alter them. Without a start time the session length is zero.
  const auto length = connectedAt ? std::chrono::duration_cast<std::chrono::seconds>(
                                        DateTime::now().difference(*connectedAt))
                                  : std::chrono::seconds(0);
  const std::string body = "Disconnected from " + (currentServer ? currentServer->name : std::string("VPN Node")) +
                           " (Session: " + connect_support::formatSessionLength(length) + ")";
  platform::NotificationDetails details;
  details.presentAlert = true;
  details.presentBadge = true;
  details.presentSound = false;
  details.subtitle = "VPN connection ended";
  Future<void> showing =
      notifications->show(0, std::string("🔓 VPN Disconnected"), body, details, std::string("vpn_disconnected"));
  if (auto shown = co_await async::settled(showing); !shown) {
    noteFailure("The disconnected notification failed", shown.error);
  }
}

Future<void> VpnService::Core::clearPersistentNotification() {
  auto keep = shared_from_this();
  if (!notifications) co_return;
  // Id 0 is the one the disconnected notification is shown under, so that one is withdrawn as
  // well. A failure on 0 ends the loop before 1 is tried.
  for (const int id : {0, 1}) {
    Future<void> cancelling = notifications->cancel(id);
    if (auto cancelled = co_await async::settled(cancelling); !cancelled) {
      noteFailure("The notifications could not be withdrawn", cancelled.error);
      co_return;
    }
  }
}

Future<void> VpnService::Core::disconnect() {
  auto keep = shared_from_this();
  // The relay run goes before any state changes: while it lasts, filter() could turn an error from
  // a stopping engine into reconnecting and schedule a recovery. The raised generation then sets
  // this disconnect apart from connects begun earlier.
  relay.end();
  ++connectGeneration;
  lastFailure.reset();
  if (adaptiveActive()) {
    Future<void> stopping = stopAdaptive();
    if (auto stopped = co_await async::settled(stopping); !stopped) {
      noteFailure("The adaptive tunnel did not stop", stopped.error);
      updateVpnState(VpnState::error);
    }
    co_return;
  }
  disconnecting = true;
  Future<void> stopping = stopEngines();
  if (auto stopped = co_await async::settled(stopping); !stopped) {
    noteFailure("The disconnect failed", stopped.error);
    updateVpnState(VpnState::error);
  }
  // Reached after a failure too, since settled() doesn't throw, so the flag can't stay raised.
  disconnecting = false;
}

Future<void> VpnService::Core::stopAdaptive() {
  auto keep = shared_from_this();
  updateVpnState(VpnState::disconnecting);
  co_await roads.adaptive().disconnect();
  // A throw from the tunnel's disconnect() skips the steps from here on, and Core::disconnect()
  // then publishes error.
  roads.adaptive().setActive(false);
  enterState(VpnState::disconnected);
  co_await persistence.clearVpnState();
}

Future<void> VpnService::Core::stopEngines() {
  auto keep = shared_from_this();
  // Copied because enterState() can clear currentServer during the waits below, and the later
  // roads still need to know which node is ending.
  const std::optional<VpnServer> ending = currentServer;
  updateVpnState(VpnState::disconnecting);
  cancelConnectionTimer();
  // Every road in road order; each knows whether it has a part in this end.
  for (const auto& road : roads) co_await road->stopForDisconnect(ending);
  currentServer.reset();
  connectedAt.reset();
  // enterState() may already have handled the end while the engines were stopping; then only the
  // fields and the saved state are cleared here.
  if (state != VpnState::disconnected) {
    stopStatusUpdater();
    async::unawaited(clearPersistentNotification(), "notification clearing");
    updateVpnState(VpnState::disconnected);
  }
  co_await persistence.clearVpnState();
}

Future<bool> VpnService::Core::reconfigureVpn() {
  auto keep = shared_from_this();
  if (disposed) co_return false;
  TunnelEngine& openVpn = roads.of(Road::openVpn);
  openVpn.make();
  Future<void> initializing = bounded(openVpn.initialize(), "OpenVPN did not initialize");
  auto ready = co_await async::settled(initializing);
  if (!ready) noteFailure("OpenVPN could not be initialized again", ready.error);
  // False covers both an error and an overrun of the time limit; neither is thrown to the caller,
  // and initialized is left as it was.
  co_return ready.ok();
}

void VpnService::Core::enterState(VpnState next) {
  // The branches below follow next, not the state that was published. In a relay run an error may
  // go out as reconnecting while the node, start time and timers are still cleared; the run keeps
  // its own copy of the node in server_.
  updateVpnState(next);
  if (next == VpnState::connected) {
    // A start time already set is kept, so a repeated connected doesn't restart the session's
    // duration.
    if (!connectedAt) connectedAt = DateTime::now();
    cancelConnectionTimer();
    async::unawaited(logConnection(), "connection log");
    startStatusUpdater();
  } else if (next == VpnState::disconnected || next == VpnState::error) {
    cancelConnectionTimer();
    stopStatusUpdater();
    // Must start before the resets below: logDisconnection() copies the node id and start time
    // before its first wait.
    async::unawaited(logDisconnection(), "disconnection log");
    currentServer.reset();
    connectedAt.reset();
  }
}

// ---------------------------------------------------------------------------

namespace {

// The state stream: each listener first hears the state current when it
// subscribed, then every state the controller publishes afterwards.
class StateStreamSource final : public async::detail::StreamSource<VpnState> {
 public:
  StateStreamSource(std::weak_ptr<VpnService::Core> core, async::Stream<VpnState> upstream)
      : core_(std::move(core)), upstream_(std::move(upstream)) {}

  std::shared_ptr<async::detail::SubscriptionCore> subscribe(
      std::shared_ptr<async::detail::StreamListener<VpnState>> listener) override;

 private:
  struct Subscription : async::detail::SubscriptionCore {
    std::shared_ptr<async::detail::StreamListener<VpnState>> listener;
    async::StreamSubscription upstream;
    void cancel() override {
      // The flag is needed besides the upstream cancel, because the first value is queued straight
      // to the listener and doesn't pass through the upstream subscription.
      listener->cancelled = true;
      upstream.cancel();
    }
  };

  // Weak, so an open stream doesn't keep a Core alive; a subscription made once it is gone starts
  // with disconnected.
  std::weak_ptr<VpnService::Core> core_;
  async::Stream<VpnState> upstream_;
};

}  // namespace

std::shared_ptr<async::detail::SubscriptionCore> StateStreamSource::subscribe(
    std::shared_ptr<async::detail::StreamListener<VpnState>> listener) {
  auto core = core_.lock();
  const VpnState current = core ? core->state : VpnState::disconnected;
  // Queued so that the listener isn't called before subscribe() has returned. If a state change is
  // still waiting to be published, the same state may arrive twice, so listeners must bear
  // repeats.
  async::scheduleMicrotask([listener, current] { listener->data(current); });
  auto subscription = std::make_shared<Subscription>();
  subscription->listener = listener;
  subscription->upstream = upstream_.listen([listener](const VpnState& state) { listener->data(state); },
                                            [listener](std::exception_ptr error) { listener->error(error); },
                                            [listener] { listener->done(); });
  return subscription;
}

// ---------------------------------------------------------------------------

VpnService& VpnService::instance() {
  // Never destroyed: the service's timers and engines must not outlive the loop.
  static VpnService* const service = [] {
    auto made = std::make_unique<VpnService>(Dependencies{});
    // The lambda puts off the inner instance() call; making it while this static is being
    // initialized would re-enter its own initialization.
    NetworkSpeedService::instance().setStatusSource([] { return VpnService::instance().vpnStatusStream(); });
    return made.release();
  }();
  return *service;
}

VpnService::VpnService() : VpnService(Dependencies{}) {}

VpnService::VpnService(Dependencies dependencies) : core_(std::make_shared<Core>(dependencies)) {}

VpnService::~VpnService() {
  // The core may outlive the service, because waiting coroutines hold it; dispose() lets them find
  // it disposed when they resume.
  core_->dispose();
}

async::Future<void> VpnService::initialize() {
  return core_->initialize();
}

async::Future<bool> VpnService::connectToServer(VpnServer node, int retryCount) {
  return core_->connectToServer(std::move(node), retryCount);
}

async::Future<void> VpnService::disconnect() {
  return core_->disconnect();
}

async::Future<bool> VpnService::reconfigureVpn() {
  return core_->reconfigureVpn();
}

async::Stream<VpnState> VpnService::vpnStateStream() const {
  return async::Stream<VpnState>(std::make_shared<StateStreamSource>(core_, core_->stateController.stream()));
}

async::Stream<std::optional<VpnStatus>> VpnService::vpnStatusStream() const {
  return core_->statusController.stream();
}

async::Stream<std::string> VpnService::relayNoticeStream() const {
  return core_->noticeController.stream();
}

VpnState VpnService::state() const {
  // Can be ahead of the stream, which publishes a change in a later microtask.
  return core_->state;
}
bool VpnService::isInitialized() const {
  return core_->initialized;
}
const std::optional<VpnServer>& VpnService::currentServer() const {
  // A reference to the live field, which turns empty when the connection ends or fails; copy the
  // value before a wait.
  return core_->currentServer;
}
const std::optional<VpnServer>& VpnService::relayServer() const {
  return core_->relay.server();
}
const std::optional<RelayEndpoint>& VpnService::relayEndpoint() const {
  return core_->relay.endpoint();
}
bool VpnService::adaptiveActive() const {
  return core_->adaptiveActive();
}
// The driver must still exist here, as it is null once the service went; adaptiveTunnelError()
// accepts null and gives no error then.
MobileAdaptiveTunnel& VpnService::adaptiveTunnel() {
  return *core_->adaptiveTunnel();
}
std::optional<std::string> VpnService::adaptiveTunnelError() const {
  auto* driver = core_->adaptiveTunnel();
  return driver ? driver->lastError() : std::nullopt;
}
const std::optional<std::string>& VpnService::lastFailure() const {
  return core_->lastFailure;
}
std::optional<platform::DateTime> VpnService::connectedAt() const {
  return core_->connectedAt;
}
const std::optional<std::string>& VpnService::deviceId() const {
  return core_->deviceId;
}
int VpnService::connectGeneration() const {
  // Comparing two readings tells a caller whether a disconnect() has come in between, since each
  // one raises the number.
  return core_->connectGeneration;
}

}  // namespace selvane::app
