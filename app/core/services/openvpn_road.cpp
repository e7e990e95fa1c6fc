/*
 * Takes a connection attempt from the service to a request the native bridge has accepted, and
 * turns the stage words that follow into the core's connection state. An attempt clears what ran
 * before, readies the engine, obtains a configuration and hands it over; its true result means
 * only that the bridge took the request. Whether the tunnel is up is learned later, when
 * stageChanged() receives the connected stage. The steps share the core's state, server and
 * failure text, and test the ticket after long waits, so that an overtaken attempt ends with
 * false.
 */
#include <string>

#include "app/core/config/connection_timeouts.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/polled_road.h"
#include "app/core/services/relay_route.h"
#include "platform/logging/log.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/text.h"

// The OpenVPN road: replacing a running connection, fetching the node's
// configuration, the simple connect with its credential checks, and the
// extension's stage words. A disconnect always asks this engine, also when
// another road carried the connection, and waits for its own report.

namespace selvane::app {

using namespace service_core;

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::ordered_json;

class OpenVpnRoad final : public PolledRoad<OpenVPN> {
 public:
  using PolledRoad::PolledRoad;

  Road road() const override { return Road::openVpn; }
  const char* name() const override { return "OpenVPN"; }
  // With no engine held this does nothing and still succeeds. The ready future says only that the
  // request was passed on; the tunnel's end arrives later as a stage word.
  async::Future<void> disconnect() override {
    if (engine_) engine_->disconnect();
    return async::makeReadyFuture();
  }
  async::Future<bool> connect(RoadAttempt attempt) override;
  // The retry rules take an OpenVPN failure: it passes on as it is.
  bool settleFailure(std::exception_ptr error, const TicketPtr&) override { std::rethrow_exception(error); }
  async::Future<void> stopForDisconnect(std::optional<VpnServer> ending) override;
  // Only an engine made by the service is asked: the service makes it at start.
  async::Future<bool> reportsRunning() override {
    if (!made()) return async::makeReadyFuture(false);
    return Core::bounded(stageConnected(), "The engine did not report its stage");
  }
  void connectionTimerCancelled() override {
    if (statusCheckTimer_) statusCheckTimer_->cancel();
    statusCheckTimer_.reset();
  }

 private:
  // Replaces the base's conversion to EngineCounters: the sample is kept whole, and takeCounters()
  // is not involved.
  void onSample(Core& core, const VpnStatus& sample) override { core.lastStatus = sample; }
  // The engine's callback cannot wait, so the handler runs on by itself. A later stage word can
  // therefore be handled while an earlier one is still waiting.
  void onStage(VPNStage stage, const std::string& word) override {
    async::unawaited(stageChanged(stage, word), "OpenVPN stage");
  }
  // The word is taken by value because the coroutine can outlive the callback's reference.
  async::Future<void> stageChanged(VPNStage stage, std::string word);
  async::Future<void> ensureReady();
  async::Future<std::string> fetchServerConfig(VpnServer node);
  async::Future<bool> simpleConnect(std::string config, VpnServer node, TicketPtr ticket);
  // The extension's last error (its diagnostics) as the failure reason.
  async::Future<void> readLastError();
  void startStatusCheckTimer();

  std::optional<async::Timer> statusCheckTimer_;
};

async::Future<bool> OpenVpnRoad::connect(RoadAttempt attempt) {
  // Held in the coroutine's frame, this keeps the core alive across the waits, after which core_
  // is used again.
  auto keep = core_.shared_from_this();
  const VpnServer& node = attempt.node;
  const TicketPtr& ticket = attempt.ticket;
  // Every other state counts as something to clear, error included, so a new attempt after an
  // error also takes the teardown and the two seconds. With a relay server set, only the relay
  // engines are torn down instead of a full disconnect.
  if (core_.state != VpnState::disconnected && core_.state != VpnState::denied) {
    if (!core_.relay.server()) {
      // The new generation is copied before the wait. Without the copy this attempt would count as
      // stale; copied after the wait, it could take over the generation of a newer attempt.
      async::Future<void> ending = core_.disconnect();
      // The disconnect raised the generation for this road's own sake.
      ticket->generation = core_.connectGeneration;
      co_await ending;
    } else {
      co_await core_.teardownRelayEngines();
    }
    co_await async::delay(2s);
    if (core_.stale(ticket)) co_return false;
  }
  // Both are set before the engine is asked: stageChanged() saves currentServer on connected, and
  // reads a disconnected stage as a failure only while the state is a connecting one.
  core_.currentServer = node;
  core_.updateVpnState(VpnState::connecting);
  co_await ensureReady();
  // The engine can be released during the wait above, so it is looked for again.
  if (!made()) throw EngineException("OpenVPN initialization failed - cannot connect");
  // Runs for retryCount 1 alone; later retries do not repeat it.
  if (attempt.retryCount == 1) co_await core_.reconfigureVpn();
  std::string config = co_await fetchServerConfig(node);
  // Rewritten before simpleConnect(), so its checks and filters see the text that will be used.
  if (attempt.relay) config = RelayRoute::rewriteOpenVpn(config, *attempt.relay);
  if (core_.stale(ticket)) co_return false;
  core_.startConnectionTimer();
  async::Future<bool> handing = simpleConnect(config, node, ticket);
  auto handed = co_await async::settled(std::move(handing));
  // Failures of the hand-over are reworded here; those of ensureReady() and fetchServerConfig()
  // leave connect() with their own messages.
  if (!handed) throw EngineException(connect_support::openVpnFailureMessage(describeException(handed.error)));
  co_return *handed;
}

async::Future<void> OpenVpnRoad::ensureReady() {
  auto keep = core_.shared_from_this();
  if (made()) co_return;
  make();
  async::Future<void> initializing = Core::bounded(initialize(), "OpenVPN did not initialize");
  if (auto ready = co_await async::settled(initializing); !ready) {
    throw EngineException("Failed to initialize OpenVPN: " + describeException(ready.error));
  }
}

// A OneConnect node uses only its embedded configuration and never asks the backend. Other nodes
// need a numeric id; a non-numeric id, a failed fetch and an empty answer all end in the same
// configuration error.
async::Future<std::string> OpenVpnRoad::fetchServerConfig(VpnServer node) {
  auto keep = core_.shared_from_this();
  if (node.isOneConnect()) {
    const Json* embedded = nullptr;
    // The key is tested before it is read, because [] on a missing key would insert a null or, on
    // a const object, be undefined.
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
    async::Future<std::string> fetching = core_.backend.getServerConfig(*id);
    auto fetched = co_await async::settled(std::move(fetching));
    if (!fetched) {
      noteFailure("The node's configuration could not be fetched", fetched.error);
    } else if (!fetched->empty()) {
      co_return std::move(*fetched);
    }
  }
  // The minimal configuration made from the node's fields would name no
  // certificate authority and accept any server; it is never used.
  throw EngineException("Configuration error - server config may be invalid");
}

async::Future<bool> OpenVpnRoad::simpleConnect(std::string config, VpnServer node, TicketPtr ticket) {
  auto keep = core_.shared_from_this();
  if (!engine_) throw EngineException("OpenVPN not initialized");
  // A plain text search, not a parse: it turns away an empty text or one lacking either word.
  if (config.find("client") == std::string::npos || config.find("remote") == std::string::npos) {
    throw EngineException("Invalid OpenVPN configuration - missing required directives");
  }
  // Both flags are read before the inline blocks are replaced, so they describe the configuration
  // as it came.
  const bool needsCredentials = connect_support::needsCredentials(config);
  const bool inlineBlock = config.find("<auth-user-pass>") != std::string::npos;
  const std::string username =
      node.isOneConnect() ? connect_support::decryptOneConnect(node.vpnUsername) : node.vpnUsername;
  const std::string password =
      node.isOneConnect() ? connect_support::decryptOneConnect(node.vpnPassword) : node.vpnPassword;
  // Both parts are needed: a user name with an empty password counts as no credentials, and
  // neither is sent.
  const bool hasCredentials = !username.empty() && !password.empty();
  const bool hasCertificate = config.find("<cert>") != std::string::npos ||
                              config.find("<ca>") != std::string::npos ||
                              config.find("<key>") != std::string::npos;
  if (inlineBlock) config = connect_support::replaceInlineCredentialBlocks(std::move(config));
  // A certificate does not stand in for missing credentials; it only changes the message.
  // Credentials that are present but not required are still passed on below.
  if (needsCredentials && !hasCredentials) {
    throw EngineException(hasCertificate
                              ? "Server requires username/password authentication but credentials are missing"
                              : "Server requires authentication but no credentials or certificates available");
  }
  // The filters run after the relay and credential rewrites, so they cover the final text.
  config = connect_support::dropHooks(connect_support::withoutOpenVpnHooks(config), "OpenVPN");
  if (core_.stale(ticket)) co_return false;
  // The request is made before the wait: GCC 12 mishandles temporaries of
  // a coroutine call inside co_await.
  std::optional<std::string> user;
  std::optional<std::string> secret;
  if (hasCredentials) {
    user = username;
    secret = password;
  }
  async::Future<void> request =
      async::timeout(engine_->connect(std::move(config), node.name, std::move(user), std::move(secret), {},
                                      hasCertificate),
                     ConnectionTimeouts::forProtocol(node.vpnProtocolType), "OpenVPN did not answer");
  // A bridge error or the time limit throws here, and the check below is then not scheduled.
  co_await request;
  // The weak reference lets the pending timer outlive the core without keeping it alive; `this` is
  // used only once the lock has succeeded.
  std::weak_ptr<Core> weak = core_.weak_from_this();
  async::Timer::run(5s, [weak, this] {
    auto core = weak.lock();
    if (core && !core->disposed && service_core::isConnecting(core->state)) startStatusCheckTimer();
  });
  co_return true;
}

void OpenVpnRoad::startStatusCheckTimer() {
  if (statusCheckTimer_) statusCheckTimer_->cancel();
  std::weak_ptr<Core> weak = core_.weak_from_this();
  // Ends after 25 ticks of 2 seconds, about 50 seconds, or at the first tick that finds the core
  // gone or no longer connecting.
  statusCheckTimer_ = async::Timer::periodic(2s, [weak](async::Timer& timer) {
    auto core = weak.lock();
    if (!core || !service_core::isConnecting(core->state) || timer.tick() >= 25) timer.cancel();
  });
}

// The OpenVPN engine is always asked, also when it did not carry the
// connection, and then given up to 3 seconds for its own report.
async::Future<void> OpenVpnRoad::stopForDisconnect(std::optional<VpnServer>) {
  auto keep = core_.shared_from_this();
  try {
    ensureMade();
    // Initializing subscribes to the stage words. Without that subscription a fresh engine's
    // disconnected report could not reach stageChanged(), and the loop below would not see it in
    // the state.
    co_await Core::bounded(initialize(), "OpenVPN did not initialize");
    if (engine_) engine_->disconnect();
    // 30 waits of 100 ms make the 3 seconds. Running out is not an error: the stop simply returns.
    for (int i = 0; i < 30; ++i) {
      co_await async::delay(100ms);
      if (core_.state == VpnState::disconnected) break;
    }
  } catch (...) {
    noteFailure("OpenVPN stop", std::current_exception());
  }
}

// Asks over its own channel object, so it needs no engine. A missing or empty lastError leaves the
// earlier lastFailure in place, and a failed read is only noted.
async::Future<void> OpenVpnRoad::readLastError() {
  auto keep = core_.shared_from_this();
  try {
    const channels::MethodChannel control(core_.messenger, OpenVPN::kControlChannel);
    async::Future<channels::EncodableValue> asking = async::timeout(
        control.invokeMethod("diagnostics"), std::chrono::seconds(2), "OpenVPN's diagnostics did not come");
    const channels::EncodableValue answer = co_await asking;
    if (auto error = channels::getText(answer, "lastError"); error && !error->empty()) {
      core_.lastFailure = std::move(*error);
    }
  } catch (...) {
    noteFailure("OpenVPN's last error was not read", std::current_exception());
  }
}

async::Future<void> OpenVpnRoad::stageChanged(VPNStage stage, std::string word) {
  auto keep = core_.shared_from_this();
  Core& core = core_;
  if (core.disposed || core.adaptiveActive()) co_return;
  // The end of an OpenVPN tunnel a road switch stopped is not the end of the
  // connection that replaced it.
  if (core.foreignStage(Road::openVpn) && stage != VPNStage::connected) {
    // Only a final word clears the marker; a word such as exiting is dropped and leaves it set.
    if (core.retiredRoad == Road::openVpn && (stage == VPNStage::disconnected || stage == VPNStage::error)) {
      core.retiredRoad.reset();
    }
    co_return;
  }
  // A tunnel that failed or ended while coming up left its reason with the
  // extension (a missing privilege, AUTH_FAILED): read before the state.
  if (stage == VPNStage::error || (stage == VPNStage::disconnected && service_core::isConnecting(core.state))) {
    co_await readLastError();
    // The read can take up to 2 seconds, so the conditions from the top are tested again.
    if (core.disposed || core.adaptiveActive()) co_return;
  }
  switch (stage) {
    case VPNStage::prepare:
    case VPNStage::connecting:
      core.updateVpnState(VpnState::connecting);
      break;
    case VPNStage::authenticating:
      core.updateVpnState(VpnState::authenticating);
      break;
    case VPNStage::connected: {
      // A connected that arrives during a disconnect must not bring the connection back.
      if (core.disconnecting) co_return;
      core.updateVpnState(VpnState::connected);
      // A repeated connected, as after a reconnect, keeps the first start time, so the duration
      // runs on.
      if (!core.connectedAt) core.connectedAt = platform::DateTime::now();
      core.cancelConnectionTimer();
      async::unawaited(core.logConnection(), "connection log");
      core.startStatusUpdater();
      if (core.currentServer) {
        async::Future<void> saving = core.persistence.saveVpnState(true, core.currentServer, core.connectedAt,
                                                                   service_core::millisSince(*core.connectedAt));
        if (auto saved = co_await async::settled(saving); !saved) {
          noteFailure("The connection could not be saved", saved.error);
        }
      }
      break;
    }
    case VPNStage::disconnected:
      // While connecting this is a failed attempt and becomes error; from connected it becomes
      // disconnected.
      core.updateVpnState(service_core::isConnecting(core.state) ? VpnState::error : VpnState::disconnected);
      core.cancelConnectionTimer();
      core.stopStatusUpdater();
      async::unawaited(core.logDisconnection(), "disconnection log");
      async::unawaited(core.showVpnDisconnectedNotification(), "disconnected notification");
      async::unawaited(core.clearPersistentNotification(), "notification clearing");
      co_await core.clearSavedStateQuietly();
      break;
    case VPNStage::denied:
      // From denied, the next connect() goes ahead without the teardown and its pause.
      core.updateVpnState(VpnState::denied);
      core.cancelConnectionTimer();
      break;
    case VPNStage::error:
      core.cancelConnectionTimer();
      core.updateVpnState(VpnState::error);
      break;
    // VPNStage has no value for reconnecting, so the word itself is searched, in any letter case.
    // wait_connection gives waitConnection, while assign_ip matches neither test and leaves the
    // state as it was.
    default: {
      const std::string lower = ascii::toLower(word);
      if (lower.find("wait") != std::string::npos) {
        core.updateVpnState(VpnState::waitConnection);
      } else if (lower.find("reconnect") != std::string::npos) {
        core.updateVpnState(VpnState::reconnecting);
      }
      break;
    }
  }
}

}  // namespace

// Makes only the road; its engine comes later, through make().
std::unique_ptr<TunnelEngine> makeOpenVpnRoad(VpnService::Core& core, const VpnService::Dependencies&) {
  return std::make_unique<OpenVpnRoad>(core);
}

}  // namespace selvane::app
