/*
 * Maps a node to the engine unit that carries it and gives the units their common stop, probe and
 * failure behaviour. The constant table kRoads drives the choice and the construction: roadOf()
 * takes the first matching entry, and RoadSet builds one unit per entry at the same index. The
 * TunnelEngine methods build on each unit's own make(), initialize() and disconnect(), and
 * stopping does nothing for a unit whose engine was not made.
 */
#include "app/core/services/vpn_roads.h"

#include "app/core/services/vpn_service_core.h"
#include "toolkit/async/settled.h"

// The table of roads and what every unit shares.

namespace selvane::app {

using async::Future;
using namespace service_core;

// Each road's unit, in its own file (<road>_road.cpp).
std::unique_ptr<TunnelEngine> makeAdaptiveRoad(VpnService::Core& core, const VpnService::Dependencies& d);
std::unique_ptr<TunnelEngine> makeWireGuardRoad(VpnService::Core& core, const VpnService::Dependencies& d);
std::unique_ptr<TunnelEngine> makeV2RayRoad(VpnService::Core& core, const VpnService::Dependencies& d);
std::unique_ptr<TunnelEngine> makeOpenConnectRoad(VpnService::Core& core, const VpnService::Dependencies& d);
std::unique_ptr<TunnelEngine> makeOpenVpnRoad(VpnService::Core& core, const VpnService::Dependencies& d);

namespace {

struct RoadEntry {
  Road road;
  // Whether the road carries the node; null for the last road, which carries
  // every node the others leave.
  bool (*carries)(const VpnServer& node);
  std::unique_ptr<TunnelEngine> (*make)(VpnService::Core& core, const VpnService::Dependencies& d);
};

// The roads in road order: a node takes the first that carries it.
constexpr std::array<RoadEntry, RoadSet::kRoadCount> kRoads = {{
    {Road::adaptive, [](const VpnServer& n) { return n.isV2Ray() && n.v2raySecurity == "reality"; },
     makeAdaptiveRoad},
    {Road::wireGuard, [](const VpnServer& n) { return n.vpnProtocolType == "wireguard"; }, makeWireGuardRoad},
    {Road::v2ray, [](const VpnServer& n) { return n.isV2Ray(); }, makeV2RayRoad},
    {Road::openConnect, [](const VpnServer& n) { return n.vpnProtocolType == "openconnect"; }, makeOpenConnectRoad},
    {Road::openVpn, nullptr, makeOpenVpnRoad},
}};

// RoadSet::of() indexes units_ by the numeric value of Road, so entry i must be the road with
// value i. The check runs at compile time, and a misplaced row breaks the build.
constexpr bool inRoadOrder() {
  for (std::size_t i = 0; i < kRoads.size(); ++i) {
    if (static_cast<std::size_t>(kRoads[i].road) != i) return false;
  }
  return kRoads.back().carries == nullptr;
}
static_assert(inRoadOrder(), "the table lists every road once, in the order of Road, the catch-all last");

}  // namespace

// Order decides where two entries match: a V2Ray node with security "reality" also satisfies the
// v2ray row, but adaptive comes first. With any other security it falls through to v2ray.
Road roadOf(const VpnServer& node) {
  for (const RoadEntry& entry : kRoads) {
    if (!entry.carries || entry.carries(node)) return entry.road;
  }
  return kRoads.back().road;
}

RoadSet::RoadSet(VpnService::Core& core, const VpnService::Dependencies& dependencies) {
  // The factories receive a core that is still under construction: they may keep the reference,
  // but shared_from_this() can't work yet.
  for (std::size_t i = 0; i < kRoads.size(); ++i) units_[i] = kRoads[i].make(core, dependencies);
}

void RoadSet::release() {
  for (const auto& unit : units_) unit->release();
}

// ---- what every unit shares ----

bool TunnelEngine::settleFailure(std::exception_ptr error, const TicketPtr& ticket) {
  return core_.connectorFailed(name(), error, ticket);
}

Future<void> TunnelEngine::stopForDisconnect(std::optional<VpnServer> ending) {
  if (ending && roadOf(*ending) == road()) return stop();
  return async::makeReadyFuture();
}

Future<bool> TunnelEngine::reportsRunning() {
  auto keep = core_.shared_from_this();
  if (!made()) {
    // Made to ask: a tunnel of this road may have outlived the app.
    make();
    co_await VpnService::Core::bounded(initialize(), "The engine did not initialize");
    // The engine may have been released during the wait, so its stage must not be asked for
    // without looking again.
    if (!made()) co_return false;
  }
  co_return co_await VpnService::Core::bounded(stageConnected(), "The engine did not report its stage");
}

Future<void> TunnelEngine::stop() {
  auto keep = core_.shared_from_this();
  if (!made()) co_return;
  const std::string label = name();
  Future<void> stopping = VpnService::Core::bounded(disconnect(), (label + " did not stop").c_str());
  // A failed or overlong stop is noted and swallowed, so a caller going through several roads
  // still reaches the next one.
  if (auto stopped = co_await async::settled(stopping); !stopped) noteFailure(label + " stop", stopped.error);
}

void TunnelEngine::stopUnawaited() {
  if (!made()) return;
  const std::string label = name();
  VpnService::Core::bounded(disconnect(), (label + " did not stop").c_str())
      .onComplete([label](const Future<void>& done) {
        // The label is captured by value because this callback may run after the unit is gone.
        if (done.hasError()) noteFailure(label + " stop", done.error());
      });
}

}  // namespace selvane::app
