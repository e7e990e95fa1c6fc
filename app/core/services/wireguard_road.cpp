/*
 * Takes one connect attempt from the chosen node to a request the core supervises, and passes the
 * engine's stages back to the core. The attempt waits several times on its way, for the engine's
 * initialization, the config and the final answer, and the world may change during each wait. That
 * is why the ticket and the engine are looked at again just before the tunnel is requested.
 */
#include <string>

#include "app/core/config/connection_timeouts.h"
#include "app/core/services/polled_road.h"
#include "app/core/services/relay_route.h"
#include "app/core/services/wireguard.h"

// The WireGuard road: the node's .conf from the backend, checked and cleaned
// of its hooks (and pointed at the route on a relay run), handed to the
// WireGuard engine.

namespace selvane::app {

using namespace service_core;

namespace {

class WireGuardRoad final : public PolledRoad<WireGuard> {
 public:
  using PolledRoad::PolledRoad;

  Road road() const override { return Road::wireGuard; }
  const char* name() const override { return "WireGuard"; }
  async::Future<void> disconnect() override { return engine_->disconnect(); }
  async::Future<bool> connect(RoadAttempt attempt) override;

 private:
  void onStage(WGStage stage, const std::string&) override {
    // A stage can still arrive while the core is being torn down; it must not change the state of
    // a disposed core.
    if (core_.disposed) return;
    core_.applyEngineStage(Road::wireGuard, stage, false);
  }
};

async::Future<bool> WireGuardRoad::connect(RoadAttempt attempt) {
  // Holds the core alive across the suspensions below, since the code after each wait still uses
  // it.
  auto keep = core_.shared_from_this();
  const VpnServer& node = attempt.node;
  core_.beginConnect(node);
  // The engine is made and initialized on the first attempt and reused by later ones. The wait is
  // bounded, so an initialization that gives no answer fails the attempt instead of hanging it.
  if (!made()) {
    make();
    co_await Core::bounded(initialize(), "WireGuard did not initialize");
  }
  const auto id = connect_support::numericNodeId(node.id);
  // A node without a numeric id becomes an already failed future, so it takes the same error path
  // as a failed download and ends in the same message.
  async::Future<std::string> fetching =
      id ? core_.backend.getServerConfig(*id)
         : async::makeErrorFuture<std::string>(std::make_exception_ptr(EngineException("The node has no numeric id")));
  auto fetched = co_await async::settled(fetching);
  if (!fetched) {
    throw EngineException(
        "WireGuard config not available. Upload a .conf file for this server in the admin panel. (" +
        describeException(fetched.error) + ")");
  }
  std::string config = std::move(*fetched);
  if (config.empty()) {
    throw EngineException(
        "WireGuard configuration not available. Upload a .conf file for this server in the admin panel.");
  }
  // Refused only when both section names are missing; a text with either one goes on to the
  // engine.
  if (config.find("[Interface]") == std::string::npos && config.find("[Peer]") == std::string::npos) {
    throw EngineException(
        "Invalid WireGuard configuration returned by server. Please check the uploaded .conf file in the admin "
        "panel.");
  }
  config = connect_support::dropHooks(connect_support::withoutWireGuardHooks(config), "WireGuard");
  if (attempt.relay) config = RelayRoute::rewriteWireGuard(config, *attempt.relay);
  // Tested after the download and before the engine is asked: an attempt overtaken in between ends
  // with false and sends no tunnel request.
  if (core_.stale(attempt.ticket)) co_return false;
  if (!engine_) throw EngineException(gone());
  async::Future<void> request = engine_->connect(std::move(config), node.name);
  async::Future<bool> handed =
      core_.handOver(std::move(request), ConnectionTimeouts::forProtocol(node.vpnProtocolType), name(), attempt.ticket);
  co_return co_await handed;
}

}  // namespace

std::unique_ptr<TunnelEngine> makeWireGuardRoad(VpnService::Core& core, const VpnService::Dependencies&) {
  return std::make_unique<WireGuardRoad>(core);
}

}  // namespace selvane::app
