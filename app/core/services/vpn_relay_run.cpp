#include <algorithm>
#include <set>
#include <string>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/server_selection.h"
#include "app/core/services/vpn_service_core.h"

// The relay run: a node's relay routes one after the other, then fallback
// nodes from the catalogue, recovery after a drop, and the switch notices.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using namespace service_core;

void VpnService::Core::record(std::string result, std::optional<std::string> errorCode) {
  auto written = AdaptiveDiagnosticStore::record(std::move(result), "relay_failover", std::move(errorCode));
  written.onComplete(noteOnFailure("A diagnostic record could not be written"));
}

void VpnService::Core::sendRelayNotice() {
  const DateTime now = DateTime::now();
  if (lastRelayNoticeAt && now.difference(*lastRelayNoticeAt) < VpnService::kRelayNoticeInterval) return;
  lastRelayNoticeAt = now;
  emitNotice();
}

void VpnService::Core::emitNotice() {
  if (!noticeController.isClosed()) noticeController.add(VpnService::kRelaySwitchNotice);
}

void VpnService::Core::endRelaySession() {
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

void VpnService::Core::scheduleRelayRecovery() {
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

Future<bool> VpnService::Core::connectRelay(VpnServer node, TicketPtr ticket) {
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
      // A candidate whose material cannot be refreshed (an adaptive node) is
      // tried with its record as the catalogue gave it.
      Future<VpnServer> refreshing = refreshConnectionInfo(next);
      auto refreshed = co_await async::settled(refreshing);
      if (!refreshed) noteFailure("The fallback node's connection material could not be refreshed", refreshed.error);
      at = refreshed ? std::move(*refreshed) : next;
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

}  // namespace selvane::app
