#pragma once

// One road of the connection core: a way of making a tunnel (OpenVPN,
// WireGuard, V2Ray, OpenConnect, the adaptive tunnel) as one unit. A unit owns
// its native engine (made when first needed, made afresh by a reconfigure),
// the road's own state, the fetch and checks of the node's configuration, the
// hand-over to the engine, the engine's stage words and its stops. The core
// holds one unit per road in a RoadSet (vpn_roads.h), picks the unit of a
// node once per connect, and loops over the set to stop them.
//
// Units live as long as the core. Their engines may be replaced while a road
// waits, so a road reads its engine afresh after each wait.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/core/api/vpn_server.h"
#include "app/core/services/vpn_service.h"
#include "toolkit/async/future.h"

namespace selvane::app {

// The roads, in road order: the order of the table in vpn_roads.cpp, in
// which a node finds its road and the loops over the set run.
enum class Road { adaptive, wireGuard, v2ray, openConnect, openVpn };

// A connect's generation (see vpn_service_core.h). The OpenVPN road takes it
// afresh after the disconnect it runs itself.
struct ConnectTicket {
  int generation = 0;
};
using TicketPtr = std::shared_ptr<ConnectTicket>;

// One connect of a road.
struct RoadAttempt {
  VpnServer node;
  std::optional<RelayEndpoint> relay;  // the route of a relay run, if any
  int retryCount = 0;
  TicketPtr ticket;
};

// The latest traffic counters an engine reported, as texts.
struct EngineCounters {
  std::string bytesIn = "0";
  std::string bytesOut = "0";
};

class TunnelEngine {
 public:
  using Core = VpnService::Core;

  explicit TunnelEngine(Core& core) : core_(core) {}
  virtual ~TunnelEngine() = default;
  TunnelEngine(const TunnelEngine&) = delete;
  TunnelEngine& operator=(const TunnelEngine&) = delete;

  virtual Road road() const = 0;
  // "OpenVPN", "WireGuard", "V2Ray", "OpenConnect", "Adaptive tunnel".
  virtual const char* name() const = 0;

  // ---- the native engine ----
  // Whether the engine is there (the adaptive driver is from the start).
  virtual bool made() const = 0;
  // Makes the engine afresh, its stage words and samples wired to this unit;
  // the one it replaces goes with its poll and subscription.
  virtual void make() = 0;
  // Lets the engine go and ends the road's own waits: the service goes.
  virtual void release() = 0;
  // Prepares the native side of the made engine; a failure of its answer
  // fails the future.
  virtual async::Future<void> initialize() = 0;
  // Ends the made engine's tunnel. OpenVPN sends its request and completes at once.
  virtual async::Future<void> disconnect() = 0;
  // Whether the native side reports a running tunnel now. Never fails: no
  // answer counts as not running.
  virtual async::Future<bool> stageConnected() = 0;
  // Whether the native service runs at all (OpenConnect asks its service;
  // the others answer as stageConnected). Never fails.
  virtual async::Future<bool> isRunning() { return stageConnected(); }

  // ---- the road ----
  // Connects the attempt's node: fetches and checks its configuration, makes
  // and prepares the engine and hands the configuration over. True once the
  // engine accepted it while the attempt is still the current one; false when
  // overtaken. A failure goes to settleFailure.
  virtual async::Future<bool> connect(RoadAttempt attempt) = 0;
  // Settles a failure of connect. By default: logged under the road's name,
  // its reason kept for the screens, the error state, false.
  virtual bool settleFailure(std::exception_ptr error, const TicketPtr& ticket);
  // This road's part of a disconnect, in road order; `ending` is the node of
  // the connection being ended. By default: the engine is stopped when the
  // node is this road's. Never fails.
  virtual async::Future<void> stopForDisconnect(std::optional<VpnServer> ending);
  // A stop between two routes of a relay run, without a state change: by
  // default the engine's, when there is one. Never fails.
  virtual async::Future<void> stopBetweenRoutes() { return stop(); }
  // Whether the road's engine reports a tunnel that outlived the app (a
  // restart takes it over). By default the engine is made and prepared for
  // the question when there is none.
  virtual async::Future<bool> reportsRunning();
  // The connection timer was cancelled: a watch of the road's own ends with it.
  virtual void connectionTimerCancelled() {}

  // Stops the made engine within the engine call bound, noting a failure;
  // nothing when there is no engine. Never fails.
  async::Future<void> stop();
  // As stop, without waiting.
  void stopUnawaited();

 protected:
  // Makes the engine when there is none; the unit's engine either way.
  void ensureMade() {
    if (!made()) make();
  }

  Core& core_;
};

}  // namespace selvane::app
