#include "app/core/services/vpn_service.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/network_speed_service.h"
#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/relay_route.h"
#include "app/core/services/server_selection.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vpn_backend.h"
#include "app/core/services/vpn_connect_support.h"
#include "app/core/services/vpn_state_persistence_service.h"
#include "app/core/services/wireguard.h"
#include "app/core/config/connection_timeouts.h"
#include "platform/device/device_id.h"
#include "platform/logging/log.h"
#include "platform/notifications/local_notifications.h"
#include "platform/storage/preferences.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

using async::Duration;
using async::Future;
using platform::DateTime;
using Json = nlohmann::ordered_json;
using connect_support::Road;
using connect_support::roadOf;
using namespace std::chrono_literals;

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string textOf(std::exception_ptr error) {
  return describeException(error);
}

bool isConnecting(VpnState state) {
  return state == VpnState::connecting || state == VpnState::authenticating;
}

std::chrono::milliseconds millisSince(const DateTime& start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(DateTime::now().difference(start));
}

// A member of a JSON object written as Dart writes it into a text: texts as
// they are, a missing or null member as "null".
std::string keyPart(const std::optional<Json>& record, const char* member) {
  if (!record || !record->is_object() || !record->contains(member) || (*record)[member].is_null()) return "null";
  const Json& value = (*record)[member];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Logs a failure of work nobody waits for, without its details reaching a caller.
void noteFailure(std::string_view what, std::exception_ptr error) {
  platform::logWarn(std::string(what) + ": " + textOf(error));
}

}  // namespace

// ---------------------------------------------------------------------------

struct VpnService::Core : std::enable_shared_from_this<Core> {
  // A connect's generation. The OpenVPN road takes it afresh after the
  // disconnect it runs itself, so its own disconnect does not overtake it.
  struct Ticket {
    int generation = 0;
  };
  using TicketPtr = std::shared_ptr<Ticket>;

  Core(const Dependencies& d)
      : messenger(d.messenger ? *d.messenger : channels::MessengerPair::process().app()),
        backend(d.backend ? *d.backend : VpnBackend::api()),
        persistence(d.persistence ? *d.persistence : VpnStatePersistenceService::instance()),
        notificationsFacility(d.notifications),
        vendor(d.vendor),
        adaptiveTunnel(std::make_unique<MobileAdaptiveTunnel>(messenger, d.resolver)) {
    // Nobody listens yet; this reaches no one.
    stateController.add(state);
  }

  channels::BinaryMessenger& messenger;
  VpnBackend& backend;
  VpnStatePersistenceService& persistence;
  platform::LocalNotifications* notificationsFacility;
  platform::VendorIdentifier* vendor;

  std::unique_ptr<OpenVPN> openVpn;
  std::unique_ptr<WireGuard> wireGuard;
  std::unique_ptr<V2Ray> v2ray;
  std::unique_ptr<OpenConnect> openConnect;
  std::unique_ptr<MobileAdaptiveTunnel> adaptiveTunnel;
  bool adaptiveActive = false;
  int connectGeneration = 0;
  std::optional<async::Completer<bool>> openConnectResult;
  int openConnectSerial = 0;  // which connect `openConnectResult` belongs to
  VpnState state = VpnState::disconnected;
  std::optional<VpnServer> currentServer;
  std::optional<DateTime> connectedAt;
  std::optional<async::Timer> connectionTimer;
  std::optional<async::Timer> statusUpdater;
  std::optional<async::Timer> statusCheckTimer;
  std::optional<std::string> deviceId;
  bool initialized = false;
  bool disconnecting = false;
  std::optional<VpnStatus> lastStatus;

  std::optional<VpnServer> relayServer;
  std::vector<std::optional<RelayEndpoint>> relayRoutes;
  std::size_t relayRouteIndex = 0;
  bool relayAttemptActive = false;
  bool relayRecoveryPending = false;
  int relayRecoveryAttempts = 0;
  std::optional<DateTime> lastRelayNoticeAt;
  int relayRunId = 0;
  std::optional<async::Completer<std::string>> relayOutcome;
  std::optional<RelayEndpoint> relayEndpoint;

  async::StreamController<std::string> noticeController = async::StreamController<std::string>::broadcast();
  async::StreamController<VpnState> stateController = async::StreamController<VpnState>::broadcast();
  async::StreamController<std::optional<VpnStatus>> statusController =
      async::StreamController<std::optional<VpnStatus>>::broadcast();
  platform::LocalNotifications* notifications = nullptr;
  std::optional<std::string> lastAdaptiveReportKey;
  std::optional<DateTime> lastAdaptiveReportAt;
  bool disposed = false;

  // ---- lifecycle ------------------------------------------------------------

  void dispose() {
    disposed = true;
    ++connectGeneration;
    ++relayRunId;
    if (relayOutcome) relayOutcome->tryComplete(std::string("cancelled"));
    relayOutcome.reset();
    if (openConnectResult) openConnectResult->tryComplete(false);
    openConnectResult.reset();
    cancelConnectionTimer();
    stopStatusUpdater();
    openVpn.reset();
    wireGuard.reset();
    v2ray.reset();
    openConnect.reset();
    adaptiveTunnel.reset();
  }

  bool stale(const TicketPtr& ticket) const { return disposed || ticket->generation != connectGeneration; }

  // ---- engines --------------------------------------------------------------

  void makeOpenVpn() {
    std::weak_ptr<Core> weak = weak_from_this();
    openVpn = std::make_unique<OpenVPN>(
        [weak](const VpnStatus& status) {
          if (auto core = weak.lock()) core->onVpnStatusChanged(status);
        },
        [weak](VPNStage stage, const std::string& word) {
          if (auto core = weak.lock()) async::unawaited(core->onVpnStageChanged(stage, word), "OpenVPN stage");
        },
        messenger);
  }

  // The counters of an engine other than OpenVPN count only while that engine
  // owns the connection; the adaptive tunnel has none.
  bool owns(Road road) const { return !adaptiveActive && currentServer && roadOf(*currentServer) == road; }

  void takeCounters(Road road, const std::string& bytesIn, const std::string& bytesOut) {
    if (!owns(road)) return;
    VpnStatus status;
    status.byteIn = bytesIn;
    status.byteOut = bytesOut;
    lastStatus = status;
  }

  void makeWireGuard() {
    std::weak_ptr<Core> weak = weak_from_this();
    wireGuard = std::make_unique<WireGuard>(
        [weak](const WireGuardStatus& status) {
          if (auto core = weak.lock()) core->takeCounters(Road::wireGuard, status.byteIn, status.byteOut);
        },
        [weak](WGStage stage, const std::string& word) {
          if (auto core = weak.lock()) core->onWireGuardStageChanged(stage, word);
        },
        messenger);
  }

  void makeV2Ray() {
    std::weak_ptr<Core> weak = weak_from_this();
    v2ray = std::make_unique<V2Ray>(
        [weak](const V2RayStatus& status) {
          if (auto core = weak.lock()) {
            core->takeCounters(Road::v2ray, std::to_string(status.bytesIn), std::to_string(status.bytesOut));
          }
        },
        [weak](V2RayStage stage, const std::string& word) {
          if (auto core = weak.lock()) core->onV2RayStageChanged(stage, word);
        },
        messenger);
  }

  void makeOpenConnect() {
    std::weak_ptr<Core> weak = weak_from_this();
    openConnect = std::make_unique<OpenConnect>(
        [weak](const OpenConnectStatus& status) {
          if (auto core = weak.lock()) {
            core->takeCounters(Road::openConnect, std::to_string(status.bytesIn), std::to_string(status.bytesOut));
          }
        },
        [weak](OCStage stage, const std::string& word) {
          if (auto core = weak.lock()) core->onOpenConnectStageChanged(stage, word);
        },
        messenger);
  }

  template <class T>
  static Future<T> bounded(Future<T> call, const char* what) {
    return async::timeout(std::move(call), VpnService::kEngineCallTimeout, what);
  }

  // ---- state ----------------------------------------------------------------

  void updateVpnState(VpnState next) {
    if (disposed) return;
    if (relayServer) {
      if (next == VpnState::connected) {
        relayRecoveryAttempts = 0;
        if (relayOutcome) relayOutcome->tryComplete(std::string("connected"));
      } else if (next == VpnState::denied) {
        if (relayOutcome) relayOutcome->tryComplete(std::string("denied"));
      } else if (next == VpnState::error ||
                 (next == VpnState::disconnected && state != VpnState::disconnecting &&
                  state != VpnState::disconnected)) {
        if (relayAttemptActive) {
          if (relayOutcome) relayOutcome->tryComplete(std::string("failed"));
        } else {
          scheduleRelayRecovery();
          // The recovery may have ended the run and published `error` itself.
          if (!relayServer) return;
        }
        next = VpnState::reconnecting;
      }
    }
    if (next == state) return;
    state = next;
    std::weak_ptr<Core> weak = weak_from_this();
    async::scheduleMicrotask([weak] {
      if (auto core = weak.lock()) core->stateController.add(core->state);
    });
  }

  // ---- initialize -------------------------------------------------------------

  Future<std::string> getDeviceId() {
    platform::Preferences* preferences = co_await platform::Preferences::getInstance();
    platform::VendorIdentifier& source = vendor ? *vendor : platform::VendorIdentifier::instance();
    // Made outside the co_await: GCC 12 destroys argument temporaries of a
    // coroutine call inside co_await twice.
    const platform::DeviceIdRule rule;
    Future<std::string> reading = platform::readOrCreateDeviceId(*preferences, source, rule);
    co_return co_await reading;
  }

  Future<void> initializeNotifications() {
    auto keep = shared_from_this();
    try {
      notifications = notificationsFacility ? notificationsFacility : &platform::LocalNotifications::instance();
      platform::NotificationInitializationSettings settings;
      settings.requestAlertPermission = false;
      settings.requestSoundPermission = false;
      settings.requestBadgePermission = false;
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

  void onNotificationTapped(const platform::NotificationResponse& response) {
    if (response.actionId == std::string(VpnService::kDisconnectAction)) {
      async::unawaited(disconnect(), "disconnect from a notification");
    }
  }

  Future<void> initialize() {
    auto keep = shared_from_this();
    try {
      deviceId = co_await getDeviceId();
      co_await initializeNotifications();
      try {
        makeOpenVpn();
        co_await bounded(openVpn->initialize(), "OpenVPN did not initialize");
        if (openVpn) co_await bounded(openVpn->stage(), "OpenVPN did not report its stage");
      } catch (...) {
        noteFailure("OpenVPN could not be initialized", std::current_exception());
      }
      initialized = true;
      co_await loadSavedVpnState();
      if (disposed) co_return;
      stateController.add(state);
    } catch (...) {
      noteFailure("The VPN service could not be initialized", std::current_exception());
      if (disposed) co_return;
      initialized = false;
      state = VpnState::disconnected;
      stateController.add(VpnState::disconnected);
    }
  }

  Future<void> clearSavedStateQuietly() {
    try {
      co_await persistence.clearVpnState();
    } catch (...) {
      noteFailure("The saved connection could not be cleared", std::current_exception());
    }
  }

  Future<void> loadSavedVpnState() {
    auto keep = shared_from_this();
    bool failed = false;
    try {
      const SavedVpnState saved = co_await persistence.loadVpnState();
      const int generation = connectGeneration;
      std::weak_ptr<Core> weak = weak_from_this();
      const std::optional<VpnServer> server = saved.server;
      const std::optional<DateTime> startTime = saved.startTime;
      std::optional<std::string> word;
      if (adaptiveTunnel) {
        MobileAdaptiveTunnel::StatusCallback callback = [weak, generation, server,
                                                         startTime](const std::string& status) {
          auto core = weak.lock();
          if (!core || core->disposed || core->connectGeneration != generation) return;
          if (!core->adaptiveActive) {
            core->adaptiveActive = true;
            core->currentServer = server;
            core->connectedAt = startTime ? *startTime : DateTime::now();
          }
          core->onMobileAdaptiveStatus(status, generation);
        };
        Future<std::optional<std::string>> restoring = adaptiveTunnel->restore(std::move(callback));
        word = co_await restoring;
      }
      if (disposed) co_return;
      if (word) {
        startStatusUpdater();
        co_return;
      }
      if (!saved.isConnected) {
        state = VpnState::disconnected;
        co_await persistence.clearVpnState();
        co_return;
      }
      VPNStage stage = VPNStage::disconnected;
      try {
        if (openVpn) stage = co_await bounded(openVpn->stage(), "OpenVPN did not report its stage");
      } catch (...) {
        stage = VPNStage::disconnected;
      }
      if (disposed) co_return;
      if (stage == VPNStage::connected) {
        currentServer = server;
        connectedAt = startTime ? *startTime : DateTime::now();
        state = VpnState::connected;
        startStatusUpdater();
      } else {
        state = VpnState::disconnected;
        co_await persistence.clearVpnState();
      }
    } catch (...) {
      noteFailure("The saved connection could not be restored", std::current_exception());
      failed = true;
    }
    if (failed && !disposed) {
      state = VpnState::disconnected;
      co_await clearSavedStateQuietly();
    }
  }

  // ---- connect road -----------------------------------------------------------

  Future<bool> connectToServer(VpnServer node, int retryCount) {
    auto keep = shared_from_this();
    auto ticket = std::make_shared<Ticket>(Ticket{++connectGeneration});
    std::optional<VpnServer> fresh;
    std::exception_ptr failure;
    try {
      if (!initialized) co_await initialize();
      if (stale(ticket)) co_return false;
      fresh = co_await refreshConnectionInfo(node);
      if (stale(ticket)) co_return false;
      if (!fresh->relay) endRelaySession();
      if (fresh->relay && retryCount == 0) {
        co_return co_await connectRelay(*fresh, ticket);
      }
      Future<bool> routing = connectRouted(*fresh, ticket, std::nullopt, retryCount);
      co_return co_await routing;
    } catch (...) {
      failure = std::current_exception();
    }
    Future<bool> handling = handleConnectFailure(failure, fresh ? *fresh : node, retryCount, ticket);
    co_return co_await handling;
  }

  Future<VpnServer> refreshConnectionInfo(VpnServer node) {
    if (roadOf(node) == Road::adaptive) {
      // The JSON form of a REALITY node carries no credentials: they come only
      // from this answer, so its failure fails the connect.
      const Json data = co_await backend.getNodeConnection(node.id);
      if (!data.is_object()) throw EngineException("The node's connection material is not an object");
      Json row = node.toJson();
      for (const auto& [key, value] : data.items()) row[key] = value;
      co_return VpnServer::fromJson(row);
    }
    try {
      const Json data = co_await backend.getNodeConnection(node.id);
      Json row = node.toJson();
      for (const char* key : {"relay", "relay_backups", "relay_direct_fallback"}) {
        row[key] = data.is_object() && data.contains(key) ? data[key] : Json(nullptr);
      }
      co_return VpnServer::fromJson(row);
    } catch (...) {
      noteFailure("The node's connection material could not be refreshed", std::current_exception());
    }
    co_return node;
  }

  Future<bool> connectRouted(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> relay, int retryCount) {
    auto keep = shared_from_this();
    if (stale(ticket)) co_return false;
    if (adaptiveActive) {
      if (adaptiveTunnel) co_await adaptiveTunnel->stop();
      if (stale(ticket)) co_return false;
      adaptiveActive = false;
    }
    switch (roadOf(node)) {
      case Road::adaptive:
        co_return co_await connectMobileAdaptive(node, ticket);
      case Road::wireGuard:
        co_return co_await connectWireGuard(node, relay, ticket);
      case Road::v2ray:
        co_return co_await connectV2Ray(node, ticket);
      case Road::openConnect:
        co_return co_await connectOpenConnect(node, ticket);
      case Road::openVpn:
        break;
    }
    co_return co_await connectOpenVpn(node, ticket, relay, retryCount);
  }

  // Starts a connect of an engine other than OpenVPN: the node becomes the
  // current one, the counters start from nothing.
  void beginConnect(const VpnServer& node) {
    currentServer = node;
    lastStatus.reset();
    updateVpnState(VpnState::connecting);
  }

  // A connector's own failure: logged without configuration or credentials,
  // published as `error` unless the road has been overtaken.
  bool connectorFailed(const char* road, std::exception_ptr error, const TicketPtr& ticket) {
    if (stale(ticket)) return false;
    platform::logError(std::string(road) + " connect failed: " + textOf(error));
    updateVpnState(VpnState::error);
    return false;
  }

  Future<bool> connectWireGuard(VpnServer node, std::optional<RelayEndpoint> relay, TicketPtr ticket) {
    auto keep = shared_from_this();
    std::exception_ptr failure;
    try {
      beginConnect(node);
      if (!wireGuard) {
        makeWireGuard();
        co_await bounded(wireGuard->initialize(), "WireGuard did not initialize");
      }
      std::string config;
      std::exception_ptr fetchFailure;
      try {
        const auto id = connect_support::numericNodeId(node.id);
        if (!id) throw EngineException("The node has no numeric id");
        config = co_await backend.getServerConfig(*id);
      } catch (...) {
        fetchFailure = std::current_exception();
      }
      if (fetchFailure) {
        throw EngineException(
            "WireGuard config not available. Upload a .conf file for this server in the admin panel. (" +
            textOf(fetchFailure) + ")");
      }
      if (config.empty()) {
        throw EngineException(
            "WireGuard configuration not available. Upload a .conf file for this server in the admin panel.");
      }
      if (config.find("[Interface]") == std::string::npos && config.find("[Peer]") == std::string::npos) {
        throw EngineException(
            "Invalid WireGuard configuration returned by server. Please check the uploaded .conf file in the admin "
            "panel.");
      }
      if (relay) config = RelayRoute::rewriteWireGuard(config, *relay);
      if (stale(ticket)) co_return false;
      if (!wireGuard) throw EngineException("WireGuard engine is gone");
      Future<void> request = async::timeout(wireGuard->connect(config, node.name),
                                            ConnectionTimeouts::forProtocol(node.vpnProtocolType),
                                            "WireGuard did not answer");
      co_await request;
      if (stale(ticket)) co_return false;
      startConnectionTimer();
      co_return true;
    } catch (...) {
      failure = std::current_exception();
    }
    co_return connectorFailed("WireGuard", failure, ticket);
  }

  Future<bool> connectV2Ray(VpnServer node, TicketPtr ticket) {
    auto keep = shared_from_this();
    std::exception_ptr failure;
    try {
      beginConnect(node);
      if (!v2ray) makeV2Ray();
      co_await bounded(v2ray->initialize(), "V2Ray did not initialize");
      const std::string config = buildV2RayConfigJson(node);
      const V2RaySubProtocol subProtocol = subProtocolOf(node.v2raySubProtocol);
      if (stale(ticket)) co_return false;
      if (!v2ray) throw EngineException("V2Ray engine is gone");
      Future<void> request = async::timeout(v2ray->connect(config, node.name, subProtocol),
                                            ConnectionTimeouts::forProtocol(node.vpnProtocolType),
                                            "V2Ray did not answer");
      co_await request;
      if (stale(ticket)) co_return false;
      startConnectionTimer();
      co_return true;
    } catch (...) {
      failure = std::current_exception();
    }
    co_return connectorFailed("V2Ray", failure, ticket);
  }

  static std::optional<std::string> present(const std::optional<std::string>& value) {
    return value && !value->empty() ? value : std::nullopt;
  }

  Future<bool> connectOpenConnect(VpnServer node, TicketPtr ticket) {
    auto keep = shared_from_this();
    std::exception_ptr failure;
    std::optional<async::Completer<bool>> mine;
    int serial = -1;
    try {
      beginConnect(node);
      if (openConnectResult) openConnectResult->tryComplete(false);
      openConnectResult.reset();
      if (!openConnect) makeOpenConnect();
      co_await bounded(openConnect->initialize(), "OpenConnect did not initialize");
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
      if (!openConnect) throw EngineException("OpenConnect engine is gone");
      Future<void> request =
          async::timeout(openConnect->connect(url, node.name, username, password, node.ocAuthGroup, node.ocServercert),
                         VpnService::kOpenConnectTimeout, "OpenConnect did not answer");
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
    } catch (...) {
      failure = std::current_exception();
    }
    clearOpenConnectResult(serial);
    co_return connectorFailed("OpenConnect", failure, ticket);
  }

  // Clears the OpenConnect result when it is still this connect's own.
  void clearOpenConnectResult(int serial) {
    if (serial == openConnectSerial) openConnectResult.reset();
  }

  Future<bool> connectMobileAdaptive(VpnServer node, TicketPtr ticket) {
    auto keep = shared_from_this();
    if (stale(ticket)) co_return false;
    const int generation = ticket->generation;
    std::exception_ptr failure;
    try {
      currentServer = node;
      adaptiveActive = true;
      lastStatus.reset();
      updateVpnState(VpnState::connecting);
      Future<void> saving = persistence.saveVpnState(false, node, DateTime::now(), std::chrono::milliseconds(0));
      co_await saving;
      if (stale(ticket)) co_return false;
      const std::string document = buildV2RayConfigJson(node);
      if (!adaptiveTunnel) co_return false;
      std::weak_ptr<Core> weak = weak_from_this();
      MobileAdaptiveTunnel::StatusCallback callback = [weak, generation](const std::string& word) {
        if (auto core = weak.lock()) core->onMobileAdaptiveStatus(word, generation);
      };
      Future<bool> starting =
          adaptiveTunnel->start(document, node.ip, node.adaptiveBackups, node.adaptivePolicy, std::move(callback));
      co_return co_await starting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!stale(ticket)) {
      platform::logError("Adaptive tunnel connect failed: " + textOf(failure));
      bridgeWindowsState(VpnState::error);
      async::unawaited(clearSavedStateQuietly());
    }
    co_return false;
  }

  void onMobileAdaptiveStatus(const std::string& word, int generation) {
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
      bridgeWindowsState(VpnState::error);
      async::unawaited(clearSavedStateQuietly());
    }
  }

  void reportAdaptiveStatus() {
    if (!currentServer || !adaptiveActive || !adaptiveTunnel || !deviceId) return;
    const auto& protocol = adaptiveTunnel->activeProtocol();
    if (!protocol) return;
    const auto& transition = adaptiveTunnel->latestTransition();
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
    sent.onComplete([](const Future<void>& done) {
      if (done.hasError()) noteFailure("The adaptive status report failed", done.error());
    });
  }

  // ---- OpenVPN road -------------------------------------------------------------

  Future<bool> connectOpenVpn(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> relay, int retryCount) {
    auto keep = shared_from_this();
    if (state != VpnState::disconnected && state != VpnState::denied) {
      if (!relayServer) {
        Future<void> ending = disconnect();
        // The disconnect raised the generation for this road's own sake.
        ticket->generation = connectGeneration;
        co_await ending;
      } else {
        co_await teardownRelayEngines();
      }
      co_await async::delay(2s);
      if (stale(ticket)) co_return false;
    }
    currentServer = node;
    updateVpnState(VpnState::connecting);
    co_await ensureOpenVPNReady();
    if (!openVpn) throw EngineException("OpenVPN initialization failed - cannot connect");
    if (retryCount == 1) co_await reconfigureVpn();
    std::string config = co_await fetchServerConfig(node);
    if (relay) config = RelayRoute::rewriteOpenVpn(config, *relay);
    if (stale(ticket)) co_return false;
    startConnectionTimer();
    co_return co_await simpleConnect(config, node, ticket);
  }

  Future<void> ensureOpenVPNReady() {
    auto keep = shared_from_this();
    if (openVpn) co_return;
    makeOpenVpn();
    std::exception_ptr failure;
    try {
      co_await bounded(openVpn->initialize(), "OpenVPN did not initialize");
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) throw EngineException("Failed to initialize OpenVPN: " + textOf(failure));
  }

  Future<bool> reconfigureVpn() {
    auto keep = shared_from_this();
    if (disposed) co_return false;
    makeOpenVpn();
    try {
      co_await bounded(openVpn->initialize(), "OpenVPN did not initialize");
      co_return true;
    } catch (...) {
      noteFailure("OpenVPN could not be initialized again", std::current_exception());
    }
    co_return false;
  }

  Future<std::string> fetchServerConfig(VpnServer node) {
    if (node.isOneConnect()) {
      const Json* embedded = nullptr;
      if (node.providerPayload && node.providerPayload->is_object() &&
          node.providerPayload->contains("ovpnConfiguration")) {
        embedded = &(*node.providerPayload)["ovpnConfiguration"];
      }
      if (embedded && embedded->is_string() && !embedded->get<std::string>().empty()) {
        co_return embedded->get<std::string>();
      }
      throw EngineException("OneConnect server has no embedded OVPN configuration");
    }
    if (const auto id = connect_support::numericNodeId(node.id)) {
      try {
        std::string text = co_await backend.getServerConfig(*id);
        if (!text.empty()) co_return text;
      } catch (...) {
        noteFailure("The node's configuration could not be fetched", std::current_exception());
      }
    }
    // The minimal configuration made from the node's fields would name no
    // certificate authority and accept any server; it is never used.
    throw EngineException("Configuration error - server config may be invalid");
  }

  Future<bool> simpleConnect(std::string config, VpnServer node, TicketPtr ticket) {
    auto keep = shared_from_this();
    std::exception_ptr failure;
    try {
      if (!openVpn) throw EngineException("OpenVPN not initialized");
      if (config.find("client") == std::string::npos || config.find("remote") == std::string::npos) {
        throw EngineException("Invalid OpenVPN configuration - missing required directives");
      }
      const bool needsCredentials = connect_support::needsCredentials(config);
      const bool inlineBlock = config.find("<auth-user-pass>") != std::string::npos;
      const std::string username =
          node.isOneConnect() ? connect_support::decryptOneConnect(node.vpnUsername) : node.vpnUsername;
      const std::string password =
          node.isOneConnect() ? connect_support::decryptOneConnect(node.vpnPassword) : node.vpnPassword;
      const bool hasCredentials = !username.empty() && !password.empty();
      const bool hasCertificate = config.find("<cert>") != std::string::npos ||
                                  config.find("<ca>") != std::string::npos ||
                                  config.find("<key>") != std::string::npos;
      if (inlineBlock) config = connect_support::replaceInlineCredentialBlocks(std::move(config));
      if (needsCredentials && !hasCredentials) {
        throw EngineException(hasCertificate
                                  ? "Server requires username/password authentication but credentials are missing"
                                  : "Server requires authentication but no credentials or certificates available");
      }
      if (stale(ticket)) co_return false;
      // The request is made before the wait: GCC 12 mishandles temporaries of
      // a coroutine call inside co_await.
      std::optional<std::string> user;
      std::optional<std::string> secret;
      if (hasCredentials) {
        user = username;
        secret = password;
      }
      std::vector<std::string> bypassPackages;
      Future<void> request = async::timeout(
          openVpn->connect(config, node.name, std::move(user), std::move(secret), std::move(bypassPackages),
                           hasCertificate),
          ConnectionTimeouts::forProtocol(node.vpnProtocolType), "OpenVPN did not answer");
      co_await request;
      std::weak_ptr<Core> weak = weak_from_this();
      async::Timer::run(5s, [weak] {
        auto core = weak.lock();
        if (core && !core->disposed && isConnecting(core->state)) core->startStatusCheckTimer();
      });
      co_return true;
    } catch (...) {
      failure = std::current_exception();
    }
    throw EngineException(connect_support::openVpnFailureMessage(textOf(failure)));
  }

  void startStatusCheckTimer() {
    if (statusCheckTimer) statusCheckTimer->cancel();
    std::weak_ptr<Core> weak = weak_from_this();
    statusCheckTimer = async::Timer::periodic(2s, [weak](async::Timer& timer) {
      auto core = weak.lock();
      if (!core || !isConnecting(core->state) || timer.tick() >= 25) timer.cancel();
    });
  }

  // ---- time-outs and retries ---------------------------------------------------

  void startConnectionTimer() {
    if (connectionTimer) connectionTimer->cancel();
    const std::optional<std::string> protocol =
        currentServer ? std::optional(currentServer->vpnProtocolType) : std::nullopt;
    const std::optional<Road> road = currentServer ? std::optional(roadOf(*currentServer)) : std::nullopt;
    std::weak_ptr<Core> weak = weak_from_this();
    connectionTimer = async::Timer::run(ConnectionTimeouts::forProtocol(protocol), [weak, road] {
      auto core = weak.lock();
      if (!core || core->disposed) return;
      if (!isConnecting(core->state) && core->state != VpnState::waitConnection) return;
      platform::logWarn("The connection did not come up in time");
      core->stopEngineUnawaited(road.value_or(Road::openVpn));
      core->currentServer.reset();
      core->connectedAt.reset();
      core->updateVpnState(VpnState::error);
    });
  }

  void cancelConnectionTimer() {
    if (connectionTimer) connectionTimer->cancel();
    connectionTimer.reset();
    if (statusCheckTimer) statusCheckTimer->cancel();
    statusCheckTimer.reset();
  }

  // Stops the engine of `road` without waiting for it.
  void stopEngineUnawaited(Road road) {
    const auto note = [](const char* what) {
      return [what](const Future<void>& done) {
        if (done.hasError()) noteFailure(what, done.error());
      };
    };
    switch (road) {
      case Road::wireGuard:
        if (wireGuard) bounded(wireGuard->disconnect(), "WireGuard did not stop").onComplete(note("WireGuard stop"));
        return;
      case Road::openConnect:
        if (openConnect) {
          bounded(openConnect->disconnect(), "OpenConnect did not stop").onComplete(note("OpenConnect stop"));
        }
        return;
      case Road::v2ray:
        if (v2ray) bounded(v2ray->disconnect(), "V2Ray did not stop").onComplete(note("V2Ray stop"));
        return;
      default:
        if (openVpn) openVpn->disconnect();
        return;
    }
  }

  Future<bool> handleConnectFailure(std::exception_ptr failure, VpnServer node, int retryCount, TicketPtr ticket) {
    auto keep = shared_from_this();
    if (stale(ticket)) co_return false;
    platform::logError("Connect failed: " + textOf(failure));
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

  // ---- stages -------------------------------------------------------------------

  void onVpnStatusChanged(const VpnStatus& status) { lastStatus = status; }

  Future<void> onVpnStageChanged(VPNStage stage, std::string word) {
    auto keep = shared_from_this();
    if (disposed || adaptiveActive) co_return;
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
          try {
            Future<void> saving =
                persistence.saveVpnState(true, currentServer, connectedAt, millisSince(*connectedAt));
            co_await saving;
          } catch (...) {
            noteFailure("The connection could not be saved", std::current_exception());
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
        const std::string lower = lowerCase(word);
        if (lower.find("wait") != std::string::npos) {
          updateVpnState(VpnState::waitConnection);
        } else if (lower.find("reconnect") != std::string::npos) {
          updateVpnState(VpnState::reconnecting);
        }
        break;
      }
    }
  }

  void stopBundle(VpnState next) {
    cancelConnectionTimer();
    stopStatusUpdater();
    connectedAt.reset();
    currentServer.reset();
    updateVpnState(next);
  }

  void engineConnected(bool resetStart) {
    cancelConnectionTimer();
    if (resetStart || !connectedAt) connectedAt = DateTime::now();
    updateVpnState(VpnState::connected);
    async::unawaited(logConnection(), "connection log");
    startStatusUpdater();
  }

  // The stages WireGuard, OpenConnect and V2Ray have in common, onto the VPN
  // state. `resetStart` restarts the connection clock on every "connected".
  template <typename Stage>
  void applyEngineStage(Stage stage, bool resetStart) {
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

  void onWireGuardStageChanged(WGStage stage, const std::string&) {
    if (disposed) return;
    applyEngineStage(stage, false);
  }

  void completeOpenConnect(bool value) {
    if (openConnectResult) openConnectResult->tryComplete(value);
  }

  void onOpenConnectStageChanged(OCStage stage, const std::string&) {
    if (disposed) return;
    if (stage == OCStage::authenticating) {
      updateVpnState(VpnState::connecting);
    } else {
      applyEngineStage(stage, true);
    }
    if (stage == OCStage::connected) {
      completeOpenConnect(true);
    } else if (stage == OCStage::disconnected || stage == OCStage::error || stage == OCStage::denied) {
      completeOpenConnect(false);
    }
  }

  void onV2RayStageChanged(V2RayStage stage, const std::string&) {
    if (disposed) return;
    applyEngineStage(stage, true);
  }

  // ---- status samples, logs, notifications -----------------------------------------

  void startStatusUpdater() {
    stopStatusUpdater();
    std::weak_ptr<Core> weak = weak_from_this();
    statusUpdater = async::Timer::periodic(1s, [weak](async::Timer&) {
      auto core = weak.lock();
      if (!core || core->disposed || core->state != VpnState::connected || !core->connectedAt) return;
      VpnStatus sample;
      sample.connectedOn = *core->connectedAt;
      sample.duration = formatHms(DateTime::now().difference(*core->connectedAt));
      if (core->lastStatus) {
        sample.byteIn = core->lastStatus->byteIn;
        sample.byteOut = core->lastStatus->byteOut;
        sample.packetsIn = core->lastStatus->packetsIn;
        sample.packetsOut = core->lastStatus->packetsOut;
      }
      core->statusController.add(sample);
    });
  }

  void stopStatusUpdater() {
    if (statusUpdater) statusUpdater->cancel();
    statusUpdater.reset();
  }

  Future<void> logConnection() {
    auto keep = shared_from_this();
    if (!currentServer || !deviceId) co_return;
    try {
      Future<void> logging = backend.logConnect(currentServer->id, *deviceId);
      co_await logging;
    } catch (...) {
      noteFailure("The connection log failed", std::current_exception());
    }
  }

  Future<void> logDisconnection() {
    auto keep = shared_from_this();
    if (currentServer && deviceId && connectedAt) {
      // Read before the wait: callers clear these fields right after starting the log.
      const std::string id = currentServer->id;
      const std::string device = *deviceId;
      const DateTime start = *connectedAt;
      try {
        Future<void> logging = backend.logDisconnect(id, device, millisSince(start));
        co_await logging;
      } catch (...) {
        noteFailure("The disconnection log failed", std::current_exception());
      }
      // A connection that has come up meanwhile keeps its own start.
      if (connectedAt && *connectedAt == start) connectedAt.reset();
      co_return;
    }
    connectedAt.reset();
  }

  Future<void> showVpnDisconnectedNotification() {
    auto keep = shared_from_this();
    if (!notifications) co_return;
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
    try {
      Future<void> showing = notifications->show(0, std::string("🔓 VPN Disconnected"), body, details,
                                                 std::string("vpn_disconnected"));
      co_await showing;
    } catch (...) {
      noteFailure("The disconnected notification failed", std::current_exception());
    }
  }

  Future<void> clearPersistentNotification() {
    auto keep = shared_from_this();
    if (!notifications) co_return;
    try {
      co_await notifications->cancel(0);
      co_await notifications->cancel(1);
    } catch (...) {
      noteFailure("The notifications could not be withdrawn", std::current_exception());
    }
  }

  // ---- disconnect ---------------------------------------------------------------

  Future<void> disconnect() {
    auto keep = shared_from_this();
    endRelaySession();
    ++connectGeneration;
    if (adaptiveActive) {
      bool failed = false;
      try {
        updateVpnState(VpnState::disconnecting);
        if (adaptiveTunnel) co_await adaptiveTunnel->stop();
        adaptiveActive = false;
        bridgeWindowsState(VpnState::disconnected);
        co_await persistence.clearVpnState();
      } catch (...) {
        noteFailure("The adaptive tunnel did not stop", std::current_exception());
        failed = true;
      }
      if (failed) updateVpnState(VpnState::error);
      co_return;
    }
    disconnecting = true;
    bool failed = false;
    try {
      const std::optional<std::string> protocol =
          currentServer ? std::optional(lowerCase(currentServer->vpnProtocolType)) : std::nullopt;
      const bool v2rayFamily = currentServer && currentServer->isV2Ray();
      updateVpnState(VpnState::disconnecting);
      cancelConnectionTimer();
      if (protocol == "wireguard" && wireGuard) {
        try {
          co_await bounded(wireGuard->disconnect(), "WireGuard did not stop");
        } catch (...) {
          noteFailure("WireGuard stop", std::current_exception());
        }
      }
      if (v2rayFamily && v2ray) {
        try {
          co_await bounded(v2ray->disconnect(), "V2Ray did not stop");
        } catch (...) {
          noteFailure("V2Ray stop", std::current_exception());
        }
      }
      if (protocol == "openconnect" || state != VpnState::disconnected) {
        try {
          if (!openConnect) makeOpenConnect();
          const bool running = co_await bounded(openConnect->isServiceRunning(), "OpenConnect did not answer");
          if ((running || protocol == "openconnect") && openConnect) {
            co_await bounded(openConnect->disconnect(), "OpenConnect did not stop");
          }
        } catch (...) {
          noteFailure("OpenConnect stop", std::current_exception());
        }
      }
      try {
        if (!openVpn) makeOpenVpn();
        co_await bounded(openVpn->initialize(), "OpenVPN did not initialize");
        if (openVpn) openVpn->disconnect();
        for (int i = 0; i < 30; ++i) {
          co_await async::delay(100ms);
          if (state == VpnState::disconnected) break;
        }
      } catch (...) {
        noteFailure("OpenVPN stop", std::current_exception());
      }
      currentServer.reset();
      connectedAt.reset();
      if (state != VpnState::disconnected) {
        stopStatusUpdater();
        async::unawaited(clearPersistentNotification(), "notification clearing");
        updateVpnState(VpnState::disconnected);
      }
      co_await persistence.clearVpnState();
    } catch (...) {
      noteFailure("The disconnect failed", std::current_exception());
      failed = true;
    }
    if (failed) updateVpnState(VpnState::error);
    disconnecting = false;
  }

  Future<void> teardownRelayEngines() {
    auto keep = shared_from_this();
    if (adaptiveActive) {
      try {
        if (adaptiveTunnel) co_await adaptiveTunnel->stop();
      } catch (...) {
        noteFailure("The adaptive tunnel did not stop", std::current_exception());
      }
      adaptiveActive = false;
    }
    if (wireGuard) {
      try {
        co_await bounded(wireGuard->disconnect(), "WireGuard did not stop");
      } catch (...) {
        noteFailure("WireGuard stop", std::current_exception());
      }
    }
    if (v2ray) {
      try {
        co_await bounded(v2ray->disconnect(), "V2Ray did not stop");
      } catch (...) {
        noteFailure("V2Ray stop", std::current_exception());
      }
    }
    if (openConnect) {
      try {
        co_await bounded(openConnect->disconnect(), "OpenConnect did not stop");
      } catch (...) {
        noteFailure("OpenConnect stop", std::current_exception());
      }
    }
    if (openVpn) openVpn->disconnect();
  }

  void bridgeWindowsState(VpnState next) {
    updateVpnState(next);
    if (next == VpnState::connected) {
      if (!connectedAt) connectedAt = DateTime::now();
      cancelConnectionTimer();
      async::unawaited(logConnection(), "connection log");
      startStatusUpdater();
    } else if (next == VpnState::disconnected || next == VpnState::error) {
      cancelConnectionTimer();
      stopStatusUpdater();
      async::unawaited(logDisconnection(), "disconnection log");
      currentServer.reset();
      connectedAt.reset();
    }
  }

  // ---- relay road ---------------------------------------------------------------

  void record(std::string result, std::optional<std::string> errorCode = std::nullopt) {
    auto written = AdaptiveDiagnosticStore::record(std::move(result), "relay_failover", std::move(errorCode));
    written.onComplete([](const Future<void>& done) {
      if (done.hasError()) noteFailure("A diagnostic record could not be written", done.error());
    });
  }

  void sendRelayNotice() {
    const DateTime now = DateTime::now();
    if (lastRelayNoticeAt && now.difference(*lastRelayNoticeAt) < VpnService::kRelayNoticeInterval) return;
    lastRelayNoticeAt = now;
    emitNotice();
  }

  void emitNotice() {
    if (!noticeController.isClosed()) noticeController.add(VpnService::kRelaySwitchNotice);
  }

  void endRelaySession() {
    ++relayRunId;
    relayServer.reset();
    relayRoutes.clear();
    relayRouteIndex = 0;
    relayEndpoint.reset();
    relayAttemptActive = false;
    relayRecoveryPending = false;
    relayRecoveryAttempts = 0;
    lastRelayNoticeAt.reset();
    std::optional<async::Completer<std::string>> taken = std::move(relayOutcome);
    relayOutcome.reset();
    if (taken) taken->tryComplete(std::string("cancelled"));
  }

  void scheduleRelayRecovery() {
    if (relayRecoveryPending || !relayServer) return;
    if (relayRecoveryAttempts >= VpnService::kMaxRelayRecoveries) {
      endRelaySession();
      updateVpnState(VpnState::error);
      return;
    }
    relayRecoveryPending = true;
    const VpnServer server = *relayServer;
    const int runId = relayRunId;
    sendRelayNotice();
    record("tunnel_dropped");
    const int seconds = std::min(30, 2 << std::min(relayRecoveryAttempts, 4));
    ++relayRecoveryAttempts;
    std::weak_ptr<Core> weak = weak_from_this();
    async::Timer::run(std::chrono::seconds(seconds), [weak, server, runId] {
      auto core = weak.lock();
      if (!core || core->disposed || core->relayRunId != runId) return;
      core->relayRecoveryPending = false;
      if (core->relayServer) async::unawaited(core->connectToServer(server, 0), "relay recovery");
    });
  }

  Future<bool> connectRelay(VpnServer node, TicketPtr ticket) {
    auto keep = shared_from_this();
    const int runId = ++relayRunId;
    const auto current = [this, runId] { return !disposed && relayRunId == runId; };
    // On every way out: the attempt fields of a run that is still current.
    const auto leave = [this, current] {
      if (!current()) return;
      relayAttemptActive = false;
      relayOutcome.reset();
    };
    std::exception_ptr unexpected;
    try {
      relayServer = node;
      relayAttemptActive = true;
      std::set<std::string> tried = {node.id};
      std::optional<std::vector<VpnServer>> candidates;
      int backoff = 2;
      std::optional<VpnServer> at = node;
      while (at && current()) {
        relayServer = *at;
        relayRoutes = RelayRoute::routesOf(*at);
        relayRouteIndex = 0;
        while (relayRouteIndex < relayRoutes.size() && current()) {
          const std::optional<RelayEndpoint> route = relayRoutes[relayRouteIndex];
          relayEndpoint = route;
          const VpnServer routed = RelayRoute::apply(*at, route);
          async::Completer<std::string> outcome;
          relayOutcome = outcome;
          bool started = false;
          try {
            started = co_await connectRouted(routed, ticket, route, 0);
          } catch (...) {
            noteFailure("A relay route could not be started", std::current_exception());
            started = false;
          }
          std::string word;
          if (started) {
            try {
              Future<std::string> waiting = async::timeout(outcome.future(), VpnService::kRelayRouteTimeout);
              word = co_await waiting;
            } catch (const async::TimeoutException&) {
              word = "timeout";
            }
          } else {
            word = outcome.isCompleted() ? outcome.future().get() : std::string("start_failed");
          }
          if (!current()) {
            leave();
            co_return false;
          }
          if (word == "connected") {
            leave();
            co_return true;
          }
          if (word == "denied") {
            endRelaySession();
            updateVpnState(VpnState::denied);
            co_return false;
          }
          record("route_failed", "route_" + std::to_string(relayRouteIndex) + "_" + word);
          co_await teardownRelayEngines();
          if (!current()) co_return false;
          ++relayRouteIndex;
          if (relayRouteIndex < relayRoutes.size()) {
            sendRelayNotice();
            co_await async::delay(std::chrono::seconds(backoff));
            backoff = std::min(backoff * 2, 30);
            if (!current()) co_return false;
          }
        }
        if (!current()) co_return false;
        if (int(tried.size()) >= VpnService::kMaxRelayNodes) break;
        if (!candidates) {
          try {
            candidates = co_await backend.getServers();
          } catch (...) {
            noteFailure("The catalogue could not be loaded for relay fallback", std::current_exception());
            candidates = std::vector<VpnServer>{};
          }
          if (!current()) co_return false;
        }
        std::vector<VpnServer> usable;
        for (const auto& candidate : *candidates) {
          if (candidate.isActive && !tried.contains(candidate.id)) usable.push_back(candidate);
        }
        if (usable.empty()) break;
        const VpnServer next = ServerSelection::sortByScore(usable).front();
        tried.insert(next.id);
        sendRelayNotice();
        record("fallback_server", "server_" + next.id);
        co_await async::delay(std::chrono::seconds(backoff));
        backoff = std::min(backoff * 2, 30);
        if (!current()) co_return false;
        at = co_await refreshConnectionInfo(next);
        if (!current()) co_return false;
      }
      // Give up.
      if (current()) {
        endRelaySession();
        updateVpnState(VpnState::error);
      }
      co_return false;
    } catch (...) {
      unexpected = std::current_exception();
    }
    // An unexpected failure ends the run before the retry rules go straight to the node.
    if (current()) endRelaySession();
    std::rethrow_exception(unexpected);
  }
};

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
      listener->cancelled = true;
      upstream.cancel();
    }
  };

  std::weak_ptr<VpnService::Core> core_;
  async::Stream<VpnState> upstream_;
};

}  // namespace

std::shared_ptr<async::detail::SubscriptionCore> StateStreamSource::subscribe(
    std::shared_ptr<async::detail::StreamListener<VpnState>> listener) {
  auto core = core_.lock();
  const VpnState current = core ? core->state : VpnState::disconnected;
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
    NetworkSpeedService::instance().setStatusSource([] { return VpnService::instance().vpnStatusStream(); });
    return made.release();
  }();
  return *service;
}

VpnService::VpnService() : VpnService(Dependencies{}) {}

VpnService::VpnService(Dependencies dependencies) : core_(std::make_shared<Core>(dependencies)) {}

VpnService::~VpnService() {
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
  return core_->state;
}
bool VpnService::isInitialized() const {
  return core_->initialized;
}
const std::optional<VpnServer>& VpnService::currentServer() const {
  return core_->currentServer;
}
const std::optional<VpnServer>& VpnService::relayServer() const {
  return core_->relayServer;
}
const std::optional<RelayEndpoint>& VpnService::relayEndpoint() const {
  return core_->relayEndpoint;
}
bool VpnService::adaptiveActive() const {
  return core_->adaptiveActive;
}
MobileAdaptiveTunnel& VpnService::adaptiveTunnel() {
  return *core_->adaptiveTunnel;
}
std::optional<std::string> VpnService::adaptiveTunnelError() const {
  return core_->adaptiveTunnel ? core_->adaptiveTunnel->lastError() : std::nullopt;
}
std::optional<platform::DateTime> VpnService::connectedAt() const {
  return core_->connectedAt;
}
const std::optional<std::string>& VpnService::deviceId() const {
  return core_->deviceId;
}
int VpnService::connectGeneration() const {
  return core_->connectGeneration;
}

}  // namespace selvane::app
