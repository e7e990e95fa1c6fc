#pragma once

// The inside of VpnService, shared by the units that make up the connection
// core:
//   vpn_service.cpp          the state, the generation, timers, samples, logs,
//                            notifications, disconnect and the public face
//   vpn_connect.cpp          connect: refresh, the road chosen once, retries
//   vpn_service_engines.cpp  what the roads share: stage handling, counters,
//                            failure reasons and the stops over the set
//   vpn_roads.cpp            the table of roads and the RoadSet
//   <road>_road.cpp          one unit per road (tunnel_engine.h)
//   vpn_relay_run.cpp        the relay run: routes, fallbacks, recovery, notices
//   vpn_state_restore.cpp    taking over the saved connection after a restart
//
// Only those units include this file.
//
// How each VpnState value is entered and left: beside the enum, in vpn_state.h.
//
// Generation and tickets:
// - `connectGeneration` is raised by every connect and every disconnect (and
//   when the service goes). A connect holds a ticket with the generation it
//   began with; at each wait it checks `stale(ticket)` and, when overtaken,
//   returns false without touching the state. The OpenVPN road takes a fresh
//   generation after the disconnect it runs itself.
// - The relay run's id is raised when a run starts or ends; the run's waits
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
#include "app/core/services/vpn_relay_run.h"
#include "app/core/services/vpn_roads.h"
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
  using Ticket = ConnectTicket;

  explicit Core(const Dependencies& d);

  channels::BinaryMessenger& messenger;
  VpnBackend& backend;
  VpnStatePersistenceService& persistence;
  platform::LocalNotifications* notificationsFacility;
  platform::VendorIdentifier* vendor;

  // ---- the roads (vpn_roads.h): one unit each, with its own state ----
  RoadSet roads;
  // The road a switch stopped, until its engine reports its end or that road
  // connects again: its late words are not the new connection's.
  std::optional<Road> retiredRoad;

  // ---- state, generation, timers (vpn_service.cpp) ----
  int connectGeneration = 0;
  VpnState state = VpnState::disconnected;
  std::optional<VpnServer> currentServer;
  std::optional<platform::DateTime> connectedAt;
  std::optional<async::Timer> connectionTimer;
  std::optional<async::Timer> statusUpdater;
  std::optional<std::string> deviceId;
  bool initialized = false;
  async::Future<void> initializing;  // the start-up under way, if any
  bool disconnecting = false;
  std::optional<VpnStatus> lastStatus;
  std::optional<std::string> lastFailure;  // see VpnService::lastFailure

  // ---- the relay run (vpn_relay_run.h) ----
  RelayRun relay;

  // ---- streams ----
  async::StreamController<std::string> noticeController = async::StreamController<std::string>::broadcast();
  async::StreamController<VpnState> stateController = async::StreamController<VpnState>::broadcast();
  async::StreamController<std::optional<VpnStatus>> statusController =
      async::StreamController<std::optional<VpnStatus>>::broadcast();
  platform::LocalNotifications* notifications = nullptr;
  bool disposed = false;

  bool stale(const TicketPtr& ticket) const { return disposed || ticket->generation != connectGeneration; }

  // The adaptive tunnel owns the current connection.
  bool adaptiveActive() const { return roads.adaptive().active(); }
  MobileAdaptiveTunnel* adaptiveTunnel() const { return roads.adaptive().driver(); }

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
  async::Future<void> startUp();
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
  // A state change with its side effects: `connected` starts the connection's
  // time, log and samples; `disconnected` and `error` end them and forget the
  // node. The adaptive road, whose driver reports no stages, moves through it.
  void enterState(VpnState next);
  // Makes the OpenVPN engine afresh and initializes it; false when that failed.
  async::Future<bool> reconfigureVpn();

  // ---- vpn_service_engines.cpp ----
  // The counters of an engine other than OpenVPN count only while that engine
  // owns the connection; the adaptive tunnel has none.
  bool owns(Road road) const;
  void takeCounters(Road road, const EngineCounters& counters);
  // Makes the OpenVPN engine, initializes it and reads its stage.
  async::Future<void> prepareOpenVpn();
  // Stops the tunnel of the road a switch leaves; never fails.
  async::Future<void> stopPreviousRoad(Road previous);
  // Whether a stage of the engine of `road` is an old road's late word: the
  // connection now belongs to another road.
  bool foreignStage(Road road) const;
  // Every road's tunnel stopped, in road order, without a state change.
  async::Future<void> teardownRelayEngines();
  // Keeps the reason of a failure for the screens (an argument error's own
  // message, else the failure's text).
  void noteFailureReason(std::exception_ptr error);
  // An engine's "error" stage: its status's error text is read first (within
  // a bound), so the reason is there when the error state is published.
  async::Future<void> engineErrorWithReason(Road road, const char* controlChannel, int generation);
  void stopBundle(VpnState next);
  void engineConnected(bool resetStart);
  // A stage of the WireGuard, V2Ray or OpenConnect engine as the connection's state.
  template <typename Stage>
  void applyEngineStage(Road road, Stage stage, bool resetStart);

  // ---- vpn_connect.cpp ----
  async::Future<bool> connectToServer(VpnServer node, int retryCount);
  async::Future<VpnServer> refreshConnectionInfo(VpnServer node);
  // Picks the node's road once and runs it: the road before it is stopped
  // first, and a failure settles by that road's rule.
  async::Future<bool> connectRouted(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> route,
                                    int retryCount);
  void beginConnect(const VpnServer& node);
  bool connectorFailed(const char* road, std::exception_ptr error, const TicketPtr& ticket);
  // Waits for an engine's answer to a connect request within `limit`; true
  // once it answered while the attempt is still the current one (the
  // connection timer runs).
  async::Future<bool> handOver(async::Future<void> request, async::Duration limit, std::string label,
                               TicketPtr ticket);
  async::Future<bool> handleConnectFailure(std::exception_ptr failure, VpnServer node, int retryCount,
                                           TicketPtr ticket);

  // ---- vpn_state_restore.cpp ----
  async::Future<void> clearSavedStateQuietly();
  async::Future<void> loadSavedVpnState();
};

template <typename Stage>
void VpnService::Core::applyEngineStage(Road road, Stage stage, bool resetStart) {
  // A late word of a tunnel a road switch stopped leaves the new road alone.
  if (foreignStage(road) && stage != Stage::connected) {
    if (retiredRoad == road && (stage == Stage::disconnected || stage == Stage::error)) retiredRoad.reset();
    return;
  }
  if (stage == Stage::preparing || stage == Stage::connecting) {
    updateVpnState(VpnState::connecting);
  } else if (stage == Stage::connected) {
    engineConnected(resetStart);
  } else if (stage == Stage::disconnecting) {
    updateVpnState(VpnState::disconnecting);
  } else if (stage == Stage::disconnected) {
    stopBundle(VpnState::disconnected);
  } else if (stage == Stage::error) {
    stopBundle(VpnState::error);
  } else if (stage == Stage::denied) {
    stopBundle(VpnState::denied);
  }
}

}  // namespace selvane::app
