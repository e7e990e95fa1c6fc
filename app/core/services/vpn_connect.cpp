#include <string>

#include "app/core/services/engine_errors.h"
#include "app/core/services/vpn_service_core.h"
#include "toolkit/async/settled.h"

// Connect: the node's material refreshed, its road picked once from the set
// of roads (the one before stopped first), a failure settled by that road's
// rule, and the retries.

namespace selvane::app {

using async::Future;
using Json = nlohmann::ordered_json;
using namespace service_core;

Future<bool> VpnService::Core::connectToServer(VpnServer node, int retryCount) {
  auto keep = shared_from_this();
  auto ticket = std::make_shared<Ticket>(Ticket{++connectGeneration});
  lastFailure.reset();
  if (!initialized) {
    Future<void> initializing = initialize();
    auto ready = co_await async::settled(std::move(initializing));
    if (!ready) co_return co_await handleConnectFailure(ready.error, node, retryCount, ticket);
  }
  if (stale(ticket)) co_return false;
  Future<VpnServer> refreshing = refreshConnectionInfo(node);
  auto refreshed = co_await async::settled(std::move(refreshing));
  if (!refreshed) co_return co_await handleConnectFailure(refreshed.error, node, retryCount, ticket);
  if (stale(ticket)) co_return false;
  const VpnServer fresh = std::move(*refreshed);
  if (!fresh.relay) relay.end();
  Future<bool> connecting = fresh.relay && retryCount == 0 ? relay.connect(fresh, ticket)
                                                           : connectRouted(fresh, ticket, std::nullopt, retryCount);
  auto connected = co_await async::settled(std::move(connecting));
  if (connected) co_return *connected;
  co_return co_await handleConnectFailure(connected.error, fresh, retryCount, ticket);
}

Future<VpnServer> VpnService::Core::refreshConnectionInfo(VpnServer node) {
  if (roadOf(node) == Road::adaptive) {
    // The JSON form of a REALITY node carries no credentials: they come only
    // from this answer, so its failure fails the connect.
    const Json data = co_await backend.getNodeConnection(node.id);
    if (!data.is_object()) throw EngineException("The node's connection material is not an object");
    co_return node.withConnectionMaterial(data);
  }
  try {
    const Json data = co_await backend.getNodeConnection(node.id);
    co_return node.withRelayRoute(data);
  } catch (...) {
    noteFailure("The node's connection material could not be refreshed", std::current_exception());
  }
  co_return node;
}

Future<bool> VpnService::Core::connectRouted(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> route,
                                            int retryCount) {
  auto keep = shared_from_this();
  if (stale(ticket)) co_return false;
  TunnelEngine& road = roads.of(node);
  if (retiredRoad == road.road()) retiredRoad.reset();
  if (adaptiveActive()) {
    co_await roads.adaptive().disconnect();
    if (stale(ticket)) co_return false;
    roads.adaptive().setActive(false);
  } else if (currentServer && roadOf(*currentServer) != road.road()) {
    // A switch of road stops the tunnel of the road before it first: two
    // tunnels never run side by side, and none is left running unseen.
    co_await stopPreviousRoad(roadOf(*currentServer));
    if (stale(ticket)) co_return false;
  }
  Future<bool> connecting = road.connect(RoadAttempt{std::move(node), std::move(route), retryCount, ticket});
  auto connected = co_await async::settled(std::move(connecting));
  if (connected) co_return *connected;
  co_return road.settleFailure(connected.error, ticket);
}

void VpnService::Core::beginConnect(const VpnServer& node) {
  // Another exit is another connection: its time starts when it comes up.
  if (!currentServer || currentServer->id != node.id) connectedAt.reset();
  currentServer = node;
  lastStatus.reset();
  updateVpnState(VpnState::connecting);
}

bool VpnService::Core::connectorFailed(const char* road, std::exception_ptr error, const TicketPtr& ticket) {
  if (stale(ticket)) return false;
  platform::logError(std::string(road) + " connect failed: " + describeException(error));
  noteFailureReason(error);
  updateVpnState(VpnState::error);
  return false;
}

Future<bool> VpnService::Core::handOver(Future<void> request, async::Duration limit, std::string label,
                                        TicketPtr ticket) {
  auto keep = shared_from_this();
  Future<void> answered = async::timeout(std::move(request), limit, label + " did not answer");
  co_await answered;
  if (stale(ticket)) co_return false;
  startConnectionTimer();
  co_return true;
}

Future<bool> VpnService::Core::handleConnectFailure(std::exception_ptr failure, VpnServer node, int retryCount, TicketPtr ticket) {
  auto keep = shared_from_this();
  if (stale(ticket)) co_return false;
  platform::logError("Connect failed: " + describeException(failure));
  noteFailureReason(failure);
  updateVpnState(VpnState::error);
  cancelConnectionTimer();
  if (node.isV2Ray() || retryCount >= 2) co_return false;
  co_await async::delay(std::chrono::seconds(3 + retryCount));
  if (stale(ticket)) co_return false;
  if (retryCount == 0) {
    if (node.isOneConnect()) co_return false;
    // Only a node of the OpenVPN road has another transport to try.
    VpnServer next = roadOf(node) == Road::openVpn ? connect_support::transportSwappedCopy(node) : node;
    co_return co_await connectToServer(next, 1);
  }
  co_return co_await connectToServer(node, 2);
}

}  // namespace selvane::app
