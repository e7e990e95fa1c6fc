/*
 * Takes an OpenVPN node from request to engine: end what is running, get the configuration,
 * reroute it through a relay if given, check credentials, strip hooks and hand it over. The steps
 * suspend often, so the ticket is checked again after waits; a superseded attempt returns false,
 * while a real failure throws. True means the engine accepted the request, not that the tunnel is
 * connected.
 */
#include <string>

#include "app/core/config/connection_timeouts.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/vpn_service_core.h"
#include "toolkit/async/settled.h"

// The OpenVPN road: replacing a running connection, fetching the node's
// configuration and the simple connect with its credential checks.

namespace selvane::app {

using async::Future;
using Json = nlohmann::ordered_json;
using namespace service_core;
using namespace std::chrono_literals;

Future<bool> VpnService::Core::connectOpenVpn(VpnServer node, TicketPtr ticket, std::optional<RelayEndpoint> relay, int retryCount) {
  // Keeps the core alive across every suspension below, even if its owner lets go of it.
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
  if (!engine(Road::openVpn)) throw EngineException("OpenVPN initialization failed - cannot connect");
  // Only the first retry reconfigures; the initial attempt (0) and later retries skip it.
  if (retryCount == 1) co_await reconfigureVpn();
  std::string config = co_await fetchServerConfig(node);
  if (relay) config = RelayRoute::rewriteOpenVpn(config, *relay);
  // Checked before the timer starts, so an abandoned attempt does not start one.
  if (stale(ticket)) co_return false;
  startConnectionTimer();
  Future<bool> handing = simpleConnect(config, node, ticket);
  // Only failures of the handover are reworded for the user; those thrown earlier, such as by
  // fetchServerConfig, leave with their own text.
  auto handed = co_await async::settled(std::move(handing));
  if (!handed) throw EngineException(connect_support::openVpnFailureMessage(describeException(handed.error)));
  co_return *handed;
}

// A OneConnect node must carry its configuration and never falls back to the backend. Other nodes
// are looked up by number: id "42" is asked for, "node-7" goes straight to the final error.
Future<std::string> VpnService::Core::fetchServerConfig(VpnServer node) {
  if (node.isOneConnect()) {
    const Json* embedded = nullptr;
    // The key is tested before indexing, since operator[] on a JSON object would insert a missing
    // one.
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
    Future<std::string> fetching = backend.getServerConfig(*id);
    auto fetched = co_await async::settled(std::move(fetching));
    if (!fetched) {
      // Recorded but not rethrown: a failed fetch and an empty answer end in the same error below.
      noteFailure("The node's configuration could not be fetched", fetched.error);
    } else if (!fetched->empty()) {
      co_return std::move(*fetched);
    }
  }
  // The minimal configuration made from the node's fields would name no
  // certificate authority and accept any server; it is never used.
  throw EngineException("Configuration error - server config may be invalid");
}

Future<bool> VpnService::Core::simpleConnect(std::string config, VpnServer node, TicketPtr ticket) {
  auto keep = shared_from_this();
  auto* openVpn = engine(Road::openVpn);
  if (!openVpn) throw EngineException("OpenVPN not initialized");
  if (config.find("client") == std::string::npos || config.find("remote") == std::string::npos) {
    throw EngineException("Invalid OpenVPN configuration - missing required directives");
  }
  const bool needsCredentials = connect_support::needsCredentials(config);
  const bool inlineBlock = config.find("<auth-user-pass>") != std::string::npos;
  // Unscrambled before the emptiness test: "x1y2z3" gives "321", while a single character has no
  // odd position and gives an empty text, which counts as missing.
  const std::string username =
      node.isOneConnect() ? connect_support::decryptOneConnect(node.vpnUsername) : node.vpnUsername;
  const std::string password =
      node.isOneConnect() ? connect_support::decryptOneConnect(node.vpnPassword) : node.vpnPassword;
  // Both are needed; a name without a password counts as no credentials, and neither is then sent.
  const bool hasCredentials = !username.empty() && !password.empty();
  const bool hasCertificate = config.find("<cert>") != std::string::npos ||
                              config.find("<ca>") != std::string::npos ||
                              config.find("<key>") != std::string::npos;
  // What the block contains is not read; the credentials sent come from the node's fields.
  if (inlineBlock) config = connect_support::replaceInlineCredentialBlocks(std::move(config));
  if (needsCredentials && !hasCredentials) {
    throw EngineException(hasCertificate
                              ? "Server requires username/password authentication but credentials are missing"
                              : "Server requires authentication but no credentials or certificates available");
  }
  // Done after the last edit of the text, so what the engine receives is the filtered
  // configuration.
  config = connect_support::dropHooks(connect_support::withoutOpenVpnHooks(config), "OpenVPN");
  if (stale(ticket)) co_return false;
  // The request is made before the wait: GCC 12 mishandles temporaries of
  // a coroutine call inside co_await.
  EngineRequest wanted;
  wanted.config = config;
  wanted.name = node.name;
  if (hasCredentials) {
    wanted.username = username;
    wanted.password = password;
  }
  wanted.certIsRequired = hasCertificate;
  // The limit depends on the node's protocol. Running out of time throws, and connectOpenVpn words
  // the failure.
  Future<bool> request = async::timeout(openVpn->connect(std::move(wanted)),
                                        ConnectionTimeouts::forProtocol(node.vpnProtocolType),
                                        "OpenVPN did not answer");
  co_await request;
  // Weak, so the pending timer does not prolong the core's life; after 5 s it acts only if the
  // connection is still being made.
  std::weak_ptr<Core> weak = weak_from_this();
  async::Timer::run(5s, [weak] {
    auto core = weak.lock();
    if (core && !core->disposed && isConnecting(core->state)) core->startStatusCheckTimer();
  });
  co_return true;
}

void VpnService::Core::startStatusCheckTimer() {
  if (statusCheckTimer) statusCheckTimer->cancel();
  std::weak_ptr<Core> weak = weak_from_this();
  statusCheckTimer = async::Timer::periodic(2s, [weak](async::Timer& timer) {
    auto core = weak.lock();
    if (!core || !isConnecting(core->state) || timer.tick() >= 25) timer.cancel();
  });
}

}  // namespace selvane::app
