/*
 * Turns engine reports into the connection's shared state. Counters reach `lastStatus` only
 * through the `owns` check, and late stages are filtered by `foreignStage`, which reads the
 * `retiredRoad` that `stopPreviousRoad` sets. An accepted end goes through `stopBundle`, an
 * accepted "connected" through `engineConnected`. The coroutines hold `keep`, so the core outlives
 * their waits.
 */
#include <string>

#include "app/core/services/engine_errors.h"
#include "app/core/services/vpn_service_core.h"
#include "toolkit/channels/method_channel.h"

// What the roads share: the OpenVPN engine's preparation at start, counters,
// a road switch, the stops over the set, the failure reasons and the stage
// handling of the WireGuard, V2Ray and OpenConnect engines.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using Json = nlohmann::ordered_json;
using namespace service_core;

Future<void> VpnService::Core::prepareOpenVpn() {
  auto keep = shared_from_this();
  TunnelEngine& openVpn = roads.of(Road::openVpn);
  openVpn.make();
  co_await bounded(openVpn.initialize(), "OpenVPN did not initialize");
  // The engine can be gone after the first wait, so it is checked again. Each call has its own 3
  // seconds, so both together can take about 6.
  if (openVpn.made()) co_await bounded(openVpn.stageConnected(), "OpenVPN did not report its stage");
}

// ---- counters ----

bool VpnService::Core::owns(Road road) const {
  // Once `stopBundle` has cleared `currentServer` no road owns the connection, and late counters
  // are dropped.
  return !adaptiveActive() && currentServer && roadOf(*currentServer) == road;
}

void VpnService::Core::takeCounters(Road road, const EngineCounters& counters) {
  if (!owns(road)) return;
  VpnStatus status;
  status.byteIn = counters.bytesIn;
  status.byteOut = counters.bytesOut;
  lastStatus = status;
}

// ---- stopping ----

Future<void> VpnService::Core::stopPreviousRoad(Road previous) {
  auto keep = shared_from_this();
  TunnelEngine& running = roads.of(previous);
  if (running.made()) {
    platform::logLine(std::string("Switching roads: the ") + running.name() + " tunnel is stopped first");
  }
  // Its end is a step of the switch, not a drop of the connection.
  retiredRoad = previous;
  updateVpnState(VpnState::disconnecting);
  cancelConnectionTimer();
  stopStatusUpdater();
  co_await running.stop();
}

Future<void> VpnService::Core::teardownRelayEngines() {
  auto keep = shared_from_this();
  for (const auto& road : roads) co_await road->stopBetweenRoutes();
}

void VpnService::Core::noteFailureReason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ArgumentError& e) {
    lastFailure = e.message() ? *e.message() : std::string(e.what());
  } catch (...) {
    lastFailure = describeException(std::current_exception());
  }
}

Future<void> VpnService::Core::engineErrorWithReason(Road road, const char* controlChannel, int generation) {
  auto keep = shared_from_this();
  try {
    const channels::MethodChannel control(messenger, controlChannel);
    Future<channels::EncodableValue> asking =
        async::timeout(control.invokeMethod("status"), std::chrono::seconds(2), "The engine's status did not come");
    const channels::EncodableValue answer = co_await asking;
    if (const auto text = answer.text()) {
      // With exceptions off, unparsable text gives a discarded value, which fails `is_object` and
      // leaves `lastFailure` as it was.
      const Json status = Json::parse(*text, nullptr, false);
      if (status.is_object() && status.contains("error") && status["error"].is_string() &&
          !status["error"].get<std::string>().empty()) {
        lastFailure = status["error"].get<std::string>();
      }
    }
  } catch (...) {
    noteFailure("The engine's error was not read", std::current_exception());
  }
  // The question may take 2 seconds, in which a connect or disconnect can raise the generation;
  // ending the bundle then would clear the newer connection's node and timers.
  if (disposed || generation != connectGeneration || foreignStage(road)) co_return;
  stopBundle(VpnState::error);
}

bool VpnService::Core::foreignStage(Road road) const {
  const bool current = currentServer && roadOf(*currentServer) == road;
  // The current node's road is not foreign, even if it was retired before. With a V2Ray node
  // current, a WireGuard stage is foreign; with no node, only the retired road's stages are.
  if (retiredRoad == road && !current) return true;
  return currentServer && !current;
}

// ---- stages ----

void VpnService::Core::stopBundle(VpnState next) {
  cancelConnectionTimer();
  stopStatusUpdater();
  // Node and start time are cleared before the state is published, so whoever reacts to the change
  // no longer finds the ended connection.
  connectedAt.reset();
  currentServer.reset();
  updateVpnState(next);
}

void VpnService::Core::engineConnected(bool resetStart) {
  cancelConnectionTimer();
  // Without `resetStart` a known start survives a repeated "connected": started at 10:00 and
  // reported again at 10:05, it stays 10:00 and the duration saved below is 300000 ms.
  if (resetStart || !connectedAt) connectedAt = DateTime::now();
  updateVpnState(VpnState::connected);
  async::unawaited(logConnection(), "connection log");
  startStatusUpdater();
  // Saved like an OpenVPN connection, so a restart can take the tunnel over.
  if (currentServer) {
    persistence.saveVpnState(true, currentServer, connectedAt, millisSince(*connectedAt))
        .onComplete(noteOnFailure("The connection could not be saved"));
  }
}

}  // namespace selvane::app
