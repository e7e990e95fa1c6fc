#include <functional>
#include <string>

#include "app/core/config/connection_timeouts.h"
#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vpn_service_core.h"
#include "toolkit/async/settled.h"

// The connect roads: the entry with its refresh and retries, and the
// WireGuard, V2Ray, OpenConnect and adaptive roads.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using Json = nlohmann::ordered_json;
using connect_support::roadOf;
using namespace service_core;
using namespace std::chrono_literals;

namespace {

// A member of a JSON object as it goes into the report's key: a text member
// as its bare characters, any other value in its JSON encoding, a missing or
// null member as "null".
std::string keyPart(const std::optional<Json>& record, const char* member) {
  if (!record || !record->is_object() || !record->contains(member) || (*record)[member].is_null()) return "null";
  const Json& value = (*record)[member];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

const char* roadLabel(connect_support::Road road) {
  using connect_support::Road;
  switch (road) {
    case Road::wireGuard:
      return "WireGuard";
    case Road::v2ray:
      return "V2Ray";
    case Road::openConnect:
      return "OpenConnect";
    case Road::adaptive:
      return "Adaptive tunnel";
    case Road::openVpn:
      break;
  }
  return "OpenVPN";
}

// Runs `release` when the scope ends, by return or by failure.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> release) : release_(std::move(release)) {}
  ~ScopeExit() {
    if (release_) release_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace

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
  if (!fresh.relay) endRelaySession();
  Future<bool> connecting = fresh.relay && retryCount == 0 ? connectRelay(fresh, ticket)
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

Future<bool> VpnService::Core::connectRouted(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> relay, int retryCount) {
  auto keep = shared_from_this();
  if (stale(ticket)) co_return false;
  const Road road = roadOf(node);
  if (retiredRoad == road) retiredRoad.reset();
  if (adaptiveActive) {
    if (auto* driver = engine(Road::adaptive)) co_await driver->disconnect();
    if (stale(ticket)) co_return false;
    adaptiveActive = false;
  } else if (currentServer && roadOf(*currentServer) != road) {
    // A switch of road stops the tunnel of the road before it first: two
    // tunnels never run side by side, and none is left running unseen.
    co_await stopPreviousRoad(roadOf(*currentServer));
    if (stale(ticket)) co_return false;
  }
  // The four roads below settle their own failures: logged, and the state
  // goes to error; the OpenVPN road's failure reaches the retry rules.
  Future<bool> connecting = road == Road::adaptive      ? connectMobileAdaptive(node, ticket)
                            : road == Road::wireGuard   ? connectWireGuard(node, relay, ticket)
                            : road == Road::v2ray       ? connectV2Ray(node, ticket)
                            : road == Road::openConnect ? connectOpenConnect(node, ticket)
                                                        : connectOpenVpn(node, ticket, relay, retryCount);
  if (road == Road::openVpn) co_return co_await connecting;
  auto connected = co_await async::settled(std::move(connecting));
  if (connected) co_return *connected;
  if (road == Road::adaptive) co_return adaptiveFailed(connected.error, ticket);
  co_return connectorFailed(roadLabel(road), connected.error, ticket);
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

Future<bool> VpnService::Core::handOver(Road road, EngineRequest wanted, async::Duration limit, std::string label,
                                        TicketPtr ticket) {
  if (stale(ticket)) co_return false;
  auto* made = engine(road);
  if (!made) throw EngineException(label + " engine is gone");
  Future<bool> request = async::timeout(made->connect(std::move(wanted)), limit, label + " did not answer");
  co_await request;
  if (stale(ticket)) co_return false;
  startConnectionTimer();
  co_return true;
}

Future<bool> VpnService::Core::connectWireGuard(VpnServer node, std::optional<RelayEndpoint> relay, TicketPtr ticket) {
  auto keep = shared_from_this();
  beginConnect(node);
  if (!engine(Road::wireGuard)) co_await bounded(makeWireGuard().initialize(), "WireGuard did not initialize");
  const auto id = connect_support::numericNodeId(node.id);
  Future<std::string> fetching =
      id ? backend.getServerConfig(*id)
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
  if (config.find("[Interface]") == std::string::npos && config.find("[Peer]") == std::string::npos) {
    throw EngineException(
        "Invalid WireGuard configuration returned by server. Please check the uploaded .conf file in the admin "
        "panel.");
  }
  config = connect_support::dropHooks(connect_support::withoutWireGuardHooks(config), "WireGuard");
  if (relay) config = RelayRoute::rewriteWireGuard(config, *relay);
  EngineRequest wanted;
  wanted.config = config;
  wanted.name = node.name;
  Future<bool> handed = handOver(Road::wireGuard, std::move(wanted),
                                 ConnectionTimeouts::forProtocol(node.vpnProtocolType), "WireGuard", ticket);
  co_return co_await handed;
}

Future<bool> VpnService::Core::connectV2Ray(VpnServer node, TicketPtr ticket) {
  auto keep = shared_from_this();
  beginConnect(node);
  TunnelEngine& made = engine(Road::v2ray) ? *engine(Road::v2ray) : makeV2Ray();
  co_await bounded(made.initialize(), "V2Ray did not initialize");
  EngineRequest wanted;
  wanted.config = buildV2RayConfigJson(node);
  wanted.name = node.name;
  wanted.subProtocol = node.v2raySubProtocol;
  Future<bool> handed = handOver(Road::v2ray, std::move(wanted),
                                 ConnectionTimeouts::forProtocol(node.vpnProtocolType), "V2Ray", ticket);
  co_return co_await handed;
}

Future<bool> VpnService::Core::connectOpenConnect(VpnServer node, TicketPtr ticket) {
  auto keep = shared_from_this();
  std::optional<async::Completer<bool>> mine;
  // However the road ends, this connect's result slot is cleared.
  int serial = -1;
  ScopeExit clearing([this, &serial] { clearOpenConnectResult(serial); });
  beginConnect(node);
  if (openConnectResult) openConnectResult->tryComplete(false);
  openConnectResult.reset();
  TunnelEngine& made = engine(Road::openConnect) ? *engine(Road::openConnect) : makeOpenConnect();
  co_await bounded(made.initialize(), "OpenConnect did not initialize");
  mine.emplace();
  openConnectResult = *mine;
  serial = ++openConnectSerial;
  std::string url;
  if (auto given = present(node.ocServerUrl)) {
    url = *given;
  } else {
    const std::string host = node.ip.find(':') != std::string::npos ? "[" + node.ip + "]" : node.ip;
    url = "https://" + host + ":" + std::to_string(node.port);
  }
  std::optional<std::string> username = present(node.ocUsername);
  if (!username) username = node.vpnUsername;
  std::optional<std::string> password = present(node.ocPassword);
  if (!password) password = node.vpnPassword;
  if (stale(ticket)) co_return false;
  auto* openConnect = engine(Road::openConnect);
  if (!openConnect) throw EngineException("OpenConnect engine is gone");
  EngineRequest wanted;
  wanted.config = url;
  wanted.name = node.name;
  wanted.username = username;
  wanted.password = password;
  wanted.authGroup = node.ocAuthGroup;
  wanted.serverCert = node.ocServercert;
  Future<bool> request = async::timeout(openConnect->connect(std::move(wanted)), VpnService::kOpenConnectTimeout,
                                        "OpenConnect did not answer");
  co_await request;
  bool result = false;
  bool timedOut = false;
  try {
    Future<bool> outcome = async::timeout(mine->future(), VpnService::kOpenConnectTimeout);
    result = co_await outcome;
  } catch (const async::TimeoutException&) {
    timedOut = true;
  }
  clearOpenConnectResult(serial);
  if (timedOut) {
    if (stale(ticket)) co_return false;
    // As the connection timer does for the other engines: stop the tunnel
    // that did not come up, so a late `connected` cannot follow the error.
    stopEngineUnawaited(Road::openConnect);
    currentServer.reset();
    connectedAt.reset();
    updateVpnState(VpnState::error);
    co_return false;
  }
  co_return result;
}

void VpnService::Core::clearOpenConnectResult(int serial) {
  if (serial == openConnectSerial) openConnectResult.reset();
}

Future<bool> VpnService::Core::connectMobileAdaptive(VpnServer node, TicketPtr ticket) {
  auto keep = shared_from_this();
  if (stale(ticket)) co_return false;
  const int generation = ticket->generation;
  currentServer = node;
  adaptiveActive = true;
  lastStatus.reset();
  updateVpnState(VpnState::connecting);
  Future<void> saving = persistence.saveVpnState(false, node, DateTime::now(), std::chrono::milliseconds(0));
  co_await saving;
  if (stale(ticket)) co_return false;
  const std::string document = buildV2RayConfigJson(node);
  auto* driver = engine(Road::adaptive);
  if (!driver) co_return false;
  std::weak_ptr<Core> weak = weak_from_this();
  MobileAdaptiveTunnel::StatusCallback callback = [weak, generation](const std::string& word) {
    if (auto core = weak.lock()) core->onMobileAdaptiveStatus(word, generation);
  };
  EngineRequest wanted;
  wanted.config = document;
  wanted.name = node.ip;
  wanted.backups = node.adaptiveBackups;
  wanted.policy = node.adaptivePolicy;
  wanted.onStatusWord = std::move(callback);
  Future<bool> starting = driver->connect(std::move(wanted));
  co_return co_await starting;
}

bool VpnService::Core::adaptiveFailed(std::exception_ptr error, const TicketPtr& ticket) {
  if (!stale(ticket)) {
    platform::logError("Adaptive tunnel connect failed: " + describeException(error));
    noteFailureReason(error);
    bridgeWindowsState(VpnState::error);
    async::unawaited(clearSavedStateQuietly());
  }
  return false;
}

void VpnService::Core::onMobileAdaptiveStatus(const std::string& word, int generation) {
  if (disposed || !adaptiveActive || generation != connectGeneration) return;
  if (word == "connected") {
    reportAdaptiveStatus();
    if (!connectedAt) {
      bridgeWindowsState(VpnState::connected);
    } else {
      updateVpnState(VpnState::connected);
    }
  } else if (word == "connecting") {
    updateVpnState(VpnState::connecting);
  } else if (word == "reconnecting") {
    updateVpnState(VpnState::reconnecting);
  } else if (word == "disconnecting") {
    updateVpnState(VpnState::disconnecting);
  } else if (word == "disconnected") {
    adaptiveActive = false;
    bridgeWindowsState(VpnState::disconnected);
  } else if (word == "unavailable") {
    async::unawaited(adaptiveUnavailable(generation), "the adaptive tunnel's end");
  }
}

Future<void> VpnService::Core::adaptiveUnavailable(int generation) {
  auto keep = shared_from_this();
  // The service's own record of this start says what it lacks, if it said.
  std::optional<std::string> why;
  try {
    Future<std::vector<Json>> reading = AdaptiveDiagnosticStore::read();
    const std::vector<Json> records = co_await reading;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->value("result", "") == "started" && it->value("stage", "") == "connection_start") break;
      if (it->value("result", "") == "unavailable" && it->contains("core_state") && (*it)["core_state"].is_string()) {
        why = (*it)["core_state"].get<std::string>();
        break;
      }
    }
  } catch (...) {
    noteFailure("The adaptive tunnel's records were not read", std::current_exception());
  }
  if (disposed || !adaptiveActive || generation != connectGeneration) co_return;
  const MobileAdaptiveTunnel* driver = adaptiveTunnel();
  std::string text = driver && driver->lastError() ? *driver->lastError() : std::string("No available VPN route.");
  if (why) text += " (" + *why + ")";
  lastFailure = text;
  bridgeWindowsState(VpnState::error);
  co_await clearSavedStateQuietly();
}

void VpnService::Core::reportAdaptiveStatus() {
  MobileAdaptiveTunnel* driver = adaptiveTunnel();
  if (!currentServer || !adaptiveActive || !driver || !deviceId) return;
  const auto& protocol = driver->activeProtocol();
  if (!protocol) return;
  const auto& transition = driver->latestTransition();
  const std::string key = *protocol + ":" + keyPart(transition, "time") + ":" + keyPart(transition, "to");
  const DateTime now = DateTime::now();
  if (lastAdaptiveReportKey == key && lastAdaptiveReportAt && now.difference(*lastAdaptiveReportAt) < 60s) return;
  lastAdaptiveReportKey = key;
  lastAdaptiveReportAt = now;
  AdaptiveStatusReport report;
  report.nodeId = currentServer->id;
  report.deviceId = *deviceId;
  report.activeProtocol = *protocol;
  report.transition = transition;
  auto sent = backend.reportAdaptiveStatus(std::move(report));
  sent.onComplete(noteOnFailure("The adaptive status report failed"));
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
