#pragma once

// The inside of VpnService, shared by the units that make up the connection
// core. Each unit defines the members of its road:
//   vpn_service.cpp          the state, the generation, timers, samples, logs,
//                            notifications, disconnect and the public face
//   vpn_service_engines.cpp  the engine set: making engines, their stage
//                            handlers, counters and teardown
//   vpn_connect_roads.cpp    connect, refresh, retries and the WireGuard,
//                            V2Ray, OpenConnect and adaptive roads
//   vpn_openvpn_road.cpp     the OpenVPN road, its server configs and the
//                            simple connect
//   vpn_relay_run.cpp        connecting through relays, recovery and notices
//   vpn_state_restore.cpp    taking over the saved connection after a restart
//
// Only those units include this file.
//
// How each VpnState value is entered and left: beside the enum, in vpn_state.h.
//
// Generation and tickets:
// - `connectGeneration` is raised by every connect and every disconnect (and
//   when the service goes). A connect holds a Ticket with the generation it
//   began with; at each wait it checks `stale(ticket)` and, when overtaken,
//   returns false without touching the state. The OpenVPN road takes a fresh
//   generation after the disconnect it runs itself.
// - `relayRunId` is raised when a relay run starts or ends; the run's waits
//   compare it in the same way.
// - Every state change goes through `updateVpnState`, which also turns a
//   drop inside a relay run into `reconnecting` and a recovery.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "app/core/services/relay_route.h"
#include "app/core/services/vpn_connect_support.h"
#include "app/core/services/vpn_engine_set.h"
#include "app/core/services/vpn_service.h"
#include "app/core/services/vpn_state_persistence_service.h"
#include "app/core/services/vpn_backend.h"
#include "platform/logging/log.h"
#include "platform/notifications/local_notifications.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace service_core {

inline bool isConnecting(VpnState state) {
  return state == VpnState::connecting || state == VpnState::authenticating;
}

inline std::chrono::milliseconds millisSince(const platform::DateTime& start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::DateTime::now().difference(start));
}

// Logs a failure of work nobody waits for, without its details reaching a caller.
inline void noteFailure(std::string_view what, std::exception_ptr error) {
  platform::logWarn(std::string(what) + ": " + describeException(error));
}

// A completion listener that notes a failure of work nobody waits for.
inline auto noteOnFailure(const char* what) {
  return [what](const async::Future<void>& done) {
    if (done.hasError()) noteFailure(what, done.error());
  };
}

}  // namespace service_core

struct VpnService::Core : std::enable_shared_from_this<Core> {
  using Road = connect_support::Road;

  // A connect's generation. The OpenVPN road takes it afresh after the
  // disconnect it runs itself, so its own disconnect does not overtake it.
  struct Ticket {
    int generation = 0;
  };
  using TicketPtr = std::shared_ptr<Ticket>;

  explicit Core(const Dependencies& d);

  channels::BinaryMessenger& messenger;
  VpnBackend& backend;
  VpnStatePersistenceService& persistence;
  platform::LocalNotifications* notificationsFacility;
  platform::VendorIdentifier* vendor;

  // ---- engines (vpn_service_engines.cpp) ----
  EngineSet engines;
  bool adaptiveActive = false;
  // The road a switch stopped, until its engine reports its end or that road
  // connects again: its late words are not the new connection's.
  std::optional<connect_support::Road> retiredRoad;
  std::optional<async::Completer<bool>> openConnectResult;
  int openConnectSerial = 0;  // which connect `openConnectResult` belongs to

  // ---- state, generation, timers (vpn_service.cpp) ----
  int connectGeneration = 0;
  VpnState state = VpnState::disconnected;
  std::optional<VpnServer> currentServer;
  std::optional<platform::DateTime> connectedAt;
  std::optional<async::Timer> connectionTimer;
  std::optional<async::Timer> statusUpdater;
  std::optional<async::Timer> statusCheckTimer;
  std::optional<std::string> deviceId;
  bool initialized = false;
  bool disconnecting = false;
  std::optional<VpnStatus> lastStatus;
  std::optional<std::string> lastFailure;  // see VpnService::lastFailure

  // ---- the relay run (vpn_relay_run.cpp) ----
  std::optional<VpnServer> relayServer;
  std::vector<std::optional<RelayEndpoint>> relayRoutes;
  std::size_t relayRouteIndex = 0;
  bool relayAttemptActive = false;
  bool relayRecoveryPending = false;
  int relayRecoveryAttempts = 0;
  std::optional<platform::DateTime> lastRelayNoticeAt;
  int relayRunId = 0;
  std::optional<async::Completer<std::string>> relayOutcome;
  std::optional<RelayEndpoint> relayEndpoint;

  // ---- streams ----
  async::StreamController<std::string> noticeController = async::StreamController<std::string>::broadcast();
  async::StreamController<VpnState> stateController = async::StreamController<VpnState>::broadcast();
  async::StreamController<std::optional<VpnStatus>> statusController =
      async::StreamController<std::optional<VpnStatus>>::broadcast();
  platform::LocalNotifications* notifications = nullptr;
  std::optional<std::string> lastAdaptiveReportKey;
  std::optional<platform::DateTime> lastAdaptiveReportAt;
  bool disposed = false;

  bool stale(const TicketPtr& ticket) const { return disposed || ticket->generation != connectGeneration; }

  TunnelEngine* engine(Road road) const { return engines.get(road); }
  MobileAdaptiveTunnel* adaptiveTunnel() const { return engines.adaptiveDriver(); }

  template <class T>
  static async::Future<T> bounded(async::Future<T> call, const char* what) {
    return async::timeout(std::move(call), VpnService::kEngineCallTimeout, what);
  }

  static std::optional<std::string> present(const std::optional<std::string>& value) {
    return value && !value->empty() ? value : std::nullopt;
  }

  // ---- vpn_service.cpp ----
  void dispose();
  void updateVpnState(VpnState next);
  async::Future<std::string> getDeviceId();
  async::Future<void> initializeNotifications();
  void onNotificationTapped(const platform::NotificationResponse& response);
  async::Future<void> initialize();
  void startConnectionTimer();
  void cancelConnectionTimer();
  void startStatusUpdater();
  void stopStatusUpdater();
  async::Future<void> logConnection();
  async::Future<void> logDisconnection();
  async::Future<void> showVpnDisconnectedNotification();
  async::Future<void> clearPersistentNotification();
  async::Future<void> disconnect();
  async::Future<void> stopAdaptive();
  async::Future<void> stopEngines();
  async::Future<void> stopOpenVpnAndWait();
  void bridgeWindowsState(VpnState next);

  // ---- vpn_service_engines.cpp ----
  TunnelEngine& makeOpenVpn();
  TunnelEngine& makeWireGuard();
  TunnelEngine& makeV2Ray();
  TunnelEngine& makeOpenConnect();
  // The counters of an engine other than OpenVPN count only while that engine
  // owns the connection; the adaptive tunnel has none.
  bool owns(Road road) const;
  void takeCounters(Road road, const EngineCounters& counters);
  // Makes the OpenVPN engine, initializes it and reads its stage.
  async::Future<void> prepareOpenVpn();
  // Stops the engine of `road` if there is one, noting a failure; never fails.
  async::Future<void> stopEngine(Road road);
  void stopEngineUnawaited(Road road);
  // Whether the engine of `road` reports a running tunnel; the engine is made
  // (and initialized) for the question when there is none, except OpenVPN's.
  async::Future<bool> engineReportsConnected(Road road);
  // Stops the tunnel of the road a switch leaves; never fails.
  async::Future<void> stopPreviousRoad(Road previous);
  // Whether a stage of the engine of `road` is an old road's late word: the
  // connection now belongs to another road.
  bool foreignStage(Road road) const;
  async::Future<void> teardownRelayEngines();
  // Keeps the reason of a failure for the screens (an argument error's own
  // message, else the failure's text).
  void noteFailureReason(std::exception_ptr error);
  // An engine's "error" stage: its status's error text is read first (within
  // a bound), so the reason is there when the error state is published.
  async::Future<void> engineErrorWithReason(Road road, const char* controlChannel, int generation);
  // The OpenVPN extension's last error (its diagnostics) as the failure reason.
  async::Future<void> readOpenVpnLastError();
  async::Future<void> onVpnStageChanged(VPNStage stage, std::string word);
  void stopBundle(VpnState next);
  void engineConnected(bool resetStart);
  template <typename Stage>
  void applyEngineStage(Road road, Stage stage, bool resetStart);
  void onWireGuardStageChanged(WGStage stage, const std::string& word);
  void completeOpenConnect(bool value);
  void onOpenConnectStageChanged(OCStage stage, const std::string& word);
  void onV2RayStageChanged(V2RayStage stage, const std::string& word);
  async::Future<void> ensureOpenVPNReady();
  async::Future<bool> reconfigureVpn();

  // ---- vpn_connect_roads.cpp ----
  async::Future<bool> connectToServer(VpnServer node, int retryCount);
  async::Future<VpnServer> refreshConnectionInfo(VpnServer node);
  async::Future<bool> connectRouted(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> relay,
                                    int retryCount);
  void beginConnect(const VpnServer& node);
  bool connectorFailed(const char* road, std::exception_ptr error, const TicketPtr& ticket);
  // A failed adaptive connect: logged, the error state, the saved state cleared.
  bool adaptiveFailed(std::exception_ptr error, const TicketPtr& ticket);
  // Hands `wanted` to the road's engine within `limit`; true once it answered
  // while the attempt is still the current one (the connection timer runs).
  async::Future<bool> handOver(Road road, EngineRequest wanted, async::Duration limit, std::string label,
                               TicketPtr ticket);
  async::Future<bool> connectWireGuard(VpnServer node, std::optional<RelayEndpoint> relay, TicketPtr ticket);
  async::Future<bool> connectV2Ray(VpnServer node, TicketPtr ticket);
  async::Future<bool> connectOpenConnect(VpnServer node, TicketPtr ticket);
  void clearOpenConnectResult(int serial);
  async::Future<bool> connectMobileAdaptive(VpnServer node, TicketPtr ticket);
  void onMobileAdaptiveStatus(const std::string& word, int generation);
  // "unavailable": the failure reason (with what the service said it lacks),
  // then the error state.
  async::Future<void> adaptiveUnavailable(int generation);
  void reportAdaptiveStatus();
  async::Future<bool> handleConnectFailure(std::exception_ptr failure, VpnServer node, int retryCount,
                                           TicketPtr ticket);

  // ---- vpn_openvpn_road.cpp ----
  async::Future<bool> connectOpenVpn(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> relay,
                                     int retryCount);
  async::Future<std::string> fetchServerConfig(VpnServer node);
  async::Future<bool> simpleConnect(std::string config, VpnServer node, TicketPtr ticket);
  void startStatusCheckTimer();

  // ---- vpn_relay_run.cpp ----
  void record(std::string result, std::optional<std::string> errorCode = std::nullopt);
  void sendRelayNotice();
  void emitNotice();
  void endRelaySession();
  void scheduleRelayRecovery();
  async::Future<bool> connectRelay(VpnServer node, TicketPtr ticket);

  // ---- vpn_state_restore.cpp ----
  async::Future<void> clearSavedStateQuietly();
  async::Future<void> loadSavedVpnState();
};

}  // namespace selvane::app
