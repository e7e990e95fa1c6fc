#include "app/core/services/vpn_service_core.h"

#include <string>

#include "app/core/services/engine_errors.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vpn_service_core.h"
#include "app/core/services/wireguard.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/text.h"

// The engine set of the connection core: making the engines, turning their
// stages into the VPN state, their counters, and stopping them.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using Json = nlohmann::ordered_json;
using namespace service_core;

// ---- making engines ----

TunnelEngine& VpnService::Core::makeOpenVpn() {
  std::weak_ptr<Core> weak = weak_from_this();
  return engines.put(makeOpenVpnEngine(
      async::whileAlive(weak, [](Core& core, const VpnStatus& status) { core.lastStatus = status; }),
      async::whileAlive(weak,
                        [](Core& core, VPNStage stage, const std::string& word) {
                          async::unawaited(core.onVpnStageChanged(stage, word), "OpenVPN stage");
                        }),
      messenger));
}

TunnelEngine& VpnService::Core::makeWireGuard() {
  std::weak_ptr<Core> weak = weak_from_this();
  return engines.put(makeWireGuardEngine(
      async::whileAlive(weak, [](Core& core, const EngineCounters& c) { core.takeCounters(Road::wireGuard, c); }),
      async::whileAlive(weak, [](Core& core, WGStage stage, const std::string& word) {
        core.onWireGuardStageChanged(stage, word);
      }),
      messenger));
}

TunnelEngine& VpnService::Core::makeV2Ray() {
  std::weak_ptr<Core> weak = weak_from_this();
  return engines.put(makeV2RayEngine(
      async::whileAlive(weak, [](Core& core, const EngineCounters& c) { core.takeCounters(Road::v2ray, c); }),
      async::whileAlive(weak, [](Core& core, V2RayStage stage, const std::string& word) {
        core.onV2RayStageChanged(stage, word);
      }),
      messenger));
}

TunnelEngine& VpnService::Core::makeOpenConnect() {
  std::weak_ptr<Core> weak = weak_from_this();
  return engines.put(makeOpenConnectEngine(
      async::whileAlive(weak, [](Core& core, const EngineCounters& c) { core.takeCounters(Road::openConnect, c); }),
      async::whileAlive(weak, [](Core& core, OCStage stage, const std::string& word) {
        core.onOpenConnectStageChanged(stage, word);
      }),
      messenger));
}

Future<void> VpnService::Core::ensureOpenVPNReady() {
  auto keep = shared_from_this();
  if (engine(Road::openVpn)) co_return;
  Future<void> initializing = bounded(makeOpenVpn().initialize(), "OpenVPN did not initialize");
  if (auto ready = co_await async::settled(initializing); !ready) {
    throw EngineException("Failed to initialize OpenVPN: " + describeException(ready.error));
  }
}

Future<bool> VpnService::Core::reconfigureVpn() {
  auto keep = shared_from_this();
  if (disposed) co_return false;
  Future<void> initializing = bounded(makeOpenVpn().initialize(), "OpenVPN did not initialize");
  auto ready = co_await async::settled(initializing);
  if (!ready) noteFailure("OpenVPN could not be initialized again", ready.error);
  co_return ready.ok();
}

Future<void> VpnService::Core::prepareOpenVpn() {
  auto keep = shared_from_this();
  co_await bounded(makeOpenVpn().initialize(), "OpenVPN did not initialize");
  if (auto* openVpn = engine(Road::openVpn)) {
    co_await bounded(openVpn->stageConnected(), "OpenVPN did not report its stage");
  }
}

// ---- counters ----

bool VpnService::Core::owns(Road road) const {
  return !adaptiveActive && currentServer && connect_support::roadOf(*currentServer) == road;
}

void VpnService::Core::takeCounters(Road road, const EngineCounters& counters) {
  if (!owns(road)) return;
  VpnStatus status;
  status.byteIn = counters.bytesIn;
  status.byteOut = counters.bytesOut;
  lastStatus = status;
}

// ---- stopping ----

void VpnService::Core::stopEngineUnawaited(Road road) {
  // The adaptive tunnel's connection timer falls back on the OpenVPN engine.
  TunnelEngine* target = engine(road == Road::adaptive ? Road::openVpn : road);
  if (!target) return;
  const std::string name = target->name();
  bounded(target->disconnect(), (name + " did not stop").c_str())
      .onComplete([name](const Future<void>& done) {
        if (done.hasError()) noteFailure(name + " stop", done.error());
      });
}

Future<void> VpnService::Core::stopEngine(Road road) {
  auto keep = shared_from_this();
  TunnelEngine* target = engine(road);
  if (!target) co_return;
  const std::string name = target->name();
  Future<void> stopping = bounded(target->disconnect(), (name + " did not stop").c_str());
  if (auto stopped = co_await async::settled(stopping); !stopped) noteFailure(name + " stop", stopped.error);
}

Future<void> VpnService::Core::stopPreviousRoad(Road previous) {
  auto keep = shared_from_this();
  if (TunnelEngine* running = engine(previous)) {
    platform::logLine(std::string("Switching roads: the ") + running->name() + " tunnel is stopped first");
  }
  // Its end is a step of the switch, not a drop of the connection.
  retiredRoad = previous;
  updateVpnState(VpnState::disconnecting);
  cancelConnectionTimer();
  stopStatusUpdater();
  co_await stopEngine(previous);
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
      const Json status = Json::parse(*text, nullptr, false);
      if (status.is_object() && status.contains("error") && status["error"].is_string() &&
          !status["error"].get<std::string>().empty()) {
        lastFailure = status["error"].get<std::string>();
      }
    }
  } catch (...) {
    noteFailure("The engine's error was not read", std::current_exception());
  }
  if (disposed || generation != connectGeneration || foreignStage(road)) co_return;
  stopBundle(VpnState::error);
}

Future<void> VpnService::Core::readOpenVpnLastError() {
  auto keep = shared_from_this();
  try {
    const channels::MethodChannel control(messenger, OpenVPN::kControlChannel);
    Future<channels::EncodableValue> asking = async::timeout(control.invokeMethod("diagnostics"),
                                                             std::chrono::seconds(2), "OpenVPN's diagnostics did not come");
    const channels::EncodableValue answer = co_await asking;
    if (auto error = channels::getText(answer, "lastError"); error && !error->empty()) lastFailure = std::move(*error);
  } catch (...) {
    noteFailure("OpenVPN's last error was not read", std::current_exception());
  }
}

bool VpnService::Core::foreignStage(Road road) const {
  const bool current = currentServer && connect_support::roadOf(*currentServer) == road;
  if (retiredRoad == road && !current) return true;
  return currentServer && !current;
}

Future<void> VpnService::Core::teardownRelayEngines() {
  auto keep = shared_from_this();
  for (const Road road : EngineSet::kRoadOrder) {
    // Looked up afresh at each step: a road may replace an engine meanwhile.
    TunnelEngine* each = engine(road);
    if (!each) continue;
    if (road == Road::adaptive) {
      if (!adaptiveActive) continue;
      Future<void> stopping = each->disconnect();
      if (auto stopped = co_await async::settled(stopping); !stopped) {
        noteFailure("The adaptive tunnel did not stop", stopped.error);
      }
      adaptiveActive = false;
      continue;
    }
    co_await stopEngine(road);
  }
}

// ---- stages ----

Future<void> VpnService::Core::onVpnStageChanged(VPNStage stage, std::string word) {
  auto keep = shared_from_this();
  if (disposed || adaptiveActive) co_return;
  // The end of an OpenVPN tunnel a road switch stopped is not the end of the
  // connection that replaced it.
  if (foreignStage(Road::openVpn) && stage != VPNStage::connected) {
    if (retiredRoad == Road::openVpn && (stage == VPNStage::disconnected || stage == VPNStage::error)) {
      retiredRoad.reset();
    }
    co_return;
  }
  // A tunnel that failed or ended while coming up left its reason with the
  // extension (a missing privilege, AUTH_FAILED): read before the state.
  if (stage == VPNStage::error || (stage == VPNStage::disconnected && isConnecting(state))) {
    co_await readOpenVpnLastError();
    if (disposed || adaptiveActive) co_return;
  }
  switch (stage) {
    case VPNStage::prepare:
    case VPNStage::connecting:
      updateVpnState(VpnState::connecting);
      break;
    case VPNStage::authenticating:
      updateVpnState(VpnState::authenticating);
      break;
    case VPNStage::connected: {
      if (disconnecting) co_return;
      updateVpnState(VpnState::connected);
      if (!connectedAt) connectedAt = DateTime::now();
      cancelConnectionTimer();
      async::unawaited(logConnection(), "connection log");
      startStatusUpdater();
      if (currentServer) {
        Future<void> saving = persistence.saveVpnState(true, currentServer, connectedAt, millisSince(*connectedAt));
        if (auto saved = co_await async::settled(saving); !saved) {
          noteFailure("The connection could not be saved", saved.error);
        }
      }
      break;
    }
    case VPNStage::disconnected:
      updateVpnState(isConnecting(state) ? VpnState::error : VpnState::disconnected);
      cancelConnectionTimer();
      stopStatusUpdater();
      async::unawaited(logDisconnection(), "disconnection log");
      async::unawaited(showVpnDisconnectedNotification(), "disconnected notification");
      async::unawaited(clearPersistentNotification(), "notification clearing");
      co_await clearSavedStateQuietly();
      break;
    case VPNStage::denied:
      updateVpnState(VpnState::denied);
      cancelConnectionTimer();
      break;
    case VPNStage::error:
      cancelConnectionTimer();
      updateVpnState(VpnState::error);
      break;
    default: {
      const std::string lower = ascii::toLower(word);
      if (lower.find("wait") != std::string::npos) {
        updateVpnState(VpnState::waitConnection);
      } else if (lower.find("reconnect") != std::string::npos) {
        updateVpnState(VpnState::reconnecting);
      }
      break;
    }
  }
}

void VpnService::Core::stopBundle(VpnState next) {
  cancelConnectionTimer();
  stopStatusUpdater();
  connectedAt.reset();
  currentServer.reset();
  updateVpnState(next);
}

void VpnService::Core::engineConnected(bool resetStart) {
  cancelConnectionTimer();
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

Future<bool> VpnService::Core::engineReportsConnected(Road road) {
  auto keep = shared_from_this();
  TunnelEngine* asked = engine(road);
  if (!asked) {
    // Made to ask: a tunnel of this road may have outlived the app.
    switch (road) {
      case Road::wireGuard:
        asked = &makeWireGuard();
        break;
      case Road::v2ray:
        asked = &makeV2Ray();
        break;
      case Road::openConnect:
        asked = &makeOpenConnect();
        break;
      default:
        co_return false;
    }
    co_await bounded(asked->initialize(), "The engine did not initialize");
    asked = engine(road);
    if (!asked) co_return false;
  }
  co_return co_await bounded(asked->stageConnected(), "The engine did not report its stage");
}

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

void VpnService::Core::onWireGuardStageChanged(WGStage stage, const std::string&) {
  if (disposed) return;
  applyEngineStage(Road::wireGuard, stage, false);
}

void VpnService::Core::completeOpenConnect(bool value) {
  if (openConnectResult) openConnectResult->tryComplete(value);
}

void VpnService::Core::onOpenConnectStageChanged(OCStage stage, const std::string&) {
  if (disposed) return;
  if (stage == OCStage::authenticating) {
    updateVpnState(VpnState::connecting);
  } else if (stage == OCStage::error && !foreignStage(Road::openConnect)) {
    cancelConnectionTimer();
    async::unawaited(engineErrorWithReason(Road::openConnect, OpenConnect::kControlChannel, connectGeneration),
                     "the OpenConnect error");
  } else {
    applyEngineStage(Road::openConnect, stage, true);
  }
  if (stage == OCStage::connected) {
    completeOpenConnect(true);
  } else if (stage == OCStage::disconnected || stage == OCStage::error || stage == OCStage::denied) {
    completeOpenConnect(false);
  }
}

void VpnService::Core::onV2RayStageChanged(V2RayStage stage, const std::string&) {
  if (disposed) return;
  if (stage == V2RayStage::error && !foreignStage(Road::v2ray)) {
    cancelConnectionTimer();
    async::unawaited(engineErrorWithReason(Road::v2ray, V2Ray::kControlChannel, connectGeneration), "the V2Ray error");
    return;
  }
  applyEngineStage(Road::v2ray, stage, true);
}

}  // namespace selvane::app
