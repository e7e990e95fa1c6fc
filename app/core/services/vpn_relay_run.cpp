/*
 * Walks a node through its routes until one connects, and keeps the run going across later drops.
 * connect() starts one route at a time and waits on outcome_; the answer comes from filter(),
 * which sees each state the core is about to publish and completes outcome_ with a word. Once
 * connected, the same filter() turns a drop into a delayed reconnect through scheduleRecovery(). A
 * set server_ marks a run as under way, and raising runId_ makes older waits and timers give up.
 */
#include "app/core/services/vpn_relay_run.h"

#include <algorithm>
#include <set>
#include <string>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/relay_route.h"
#include "app/core/services/server_selection.h"
#include "app/core/services/vpn_service_core.h"

// The relay run: a node's relay routes one after the other, then fallback
// nodes from the catalogue, recovery after a drop, and the switch notices.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using namespace service_core;

void RelayRun::record(std::string result, std::optional<std::string> errorCode) {
  auto written = AdaptiveDiagnosticStore::record(std::move(result), "relay_failover", std::move(errorCode));
  written.onComplete(noteOnFailure("A diagnostic record could not be written"));
}

void RelayRun::sendNotice() {
  const DateTime now = DateTime::now();
  // Only a notice that passes the interval moves lastNoticeAt_, so a burst of switches gives its
  // first notice and the rest of it can't push the next one further away.
  if (lastNoticeAt_ && now.difference(*lastNoticeAt_) < VpnService::kRelayNoticeInterval) return;
  lastNoticeAt_ = now;
  if (!core_.noticeController.isClosed()) core_.noticeController.add(VpnService::kRelaySwitchNotice);
}

void RelayRun::end() {
  ++runId_;
  server_.reset();
  routes_.clear();
  routeIndex_ = 0;
  endpoint_.reset();
  attemptActive_ = false;
  recoveryPending_ = false;
  recoveryAttempts_ = 0;
  lastNoticeAt_.reset();
  // A moved-from optional stays engaged, so the explicit reset is needed. Completing comes last,
  // when the fields are already cleared, so a continuation it wakes finds no run.
  std::optional<async::Completer<std::string>> taken = std::move(outcome_);
  outcome_.reset();
  if (taken) taken->tryComplete(std::string("cancelled"));
}

void RelayRun::cancel() {
  ++runId_;
  if (outcome_) outcome_->tryComplete(std::string("cancelled"));
  outcome_.reset();
}

std::optional<VpnState> RelayRun::filter(VpnState next, VpnState current) {
  if (!server_) return next;
  if (next == VpnState::connected) {
    // A connect wipes the count, so the limit applies to recoveries in a row with no connect
    // between them.
    recoveryAttempts_ = 0;
    if (outcome_) outcome_->tryComplete(std::string("connected"));
  } else if (next == VpnState::denied) {
    if (outcome_) outcome_->tryComplete(std::string("denied"));
  } else if (next == VpnState::error ||
             (next == VpnState::disconnected && current != VpnState::disconnecting &&
              current != VpnState::disconnected)) {
    // While connect() is trying routes, a failure only answers its wait and the loop moves on; a
    // recovery timer beside it would start a second connect. After a connect nobody waits, so the
    // drop is handled here.
    if (attemptActive_) {
      if (outcome_) outcome_->tryComplete(std::string("failed"));
    } else {
      scheduleRecovery();
      // The recovery may have ended the run and published `error` itself.
      if (!server_) return std::nullopt;
    }
    return VpnState::reconnecting;
  }
  return next;
}

void RelayRun::scheduleRecovery() {
  if (recoveryPending_ || !server_) return;
  if (recoveryAttempts_ >= VpnService::kMaxRelayRecoveries) {
    // The run must be over before error is published: with server_ still set, filter() would turn
    // this error into reconnecting and come back here.
    end();
    core_.updateVpnState(VpnState::error);
    return;
  }
  recoveryPending_ = true;
  const VpnServer server = *server_;
  const int runId = runId_;
  sendNotice();
  record("tunnel_dropped");
  // Counts 0 to 4 give 2, 4, 8, 16 and 30 seconds: 2 << 4 is 32 and is cut to 30. The inner bound
  // keeps the shift from growing with higher counts.
  const int seconds = std::min(30, 2 << std::min(recoveryAttempts_, 4));
  ++recoveryAttempts_;
  std::weak_ptr<VpnService::Core> weak = core_.weak_from_this();
  async::Timer::run(std::chrono::seconds(seconds), [weak, this, server, runId] {
    auto core = weak.lock();
    // The weak pointer is tested first because runId_ is read through the captured raw this, which
    // is valid only as long as the core lives.
    if (!core || core->disposed || runId_ != runId) return;
    recoveryPending_ = false;
    if (server_) async::unawaited(core->connectToServer(server, 0), "relay recovery");
  });
}

Future<bool> RelayRun::connect(VpnServer node, TicketPtr ticket) {
  auto keep = core_.shared_from_this();
  const int runId = ++runId_;
  // Asked again after a suspension before fields are written, since end(), cancel() or a newer
  // connect() may have raised runId_ meanwhile.
  const auto current = [this, runId] { return !core_.disposed && runId_ == runId; };
  // On every way out: the attempt fields of a run that is still current.
  const auto leave = [this, current] {
    if (!current()) return;
    attemptActive_ = false;
    outcome_.reset();
  };
  std::exception_ptr unexpected;
  try {
    server_ = node;
    attemptActive_ = true;
    std::set<std::string> tried = {node.id};
    std::optional<std::vector<VpnServer>> candidates;
    int backoff = 2;
    std::optional<VpnServer> at = node;
    while (at && current()) {
      server_ = *at;
      routes_ = RelayRoute::routesOf(*at);
      routeIndex_ = 0;
      while (routeIndex_ < routes_.size() && current()) {
        const std::optional<RelayEndpoint> route = routes_[routeIndex_];
        endpoint_ = route;
        const VpnServer routed = RelayRoute::apply(*at, route);
        async::Completer<std::string> outcome;
        // The local and the field share one result, so an answer given while connectRouted() is
        // still running is kept for the wait below, and that wait outlives a reset of outcome_.
        outcome_ = outcome;
        bool started = false;
        try {
          started = co_await core_.connectRouted(routed, ticket, route, 0);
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
          // A failed start keeps a word filter() has already given, so denied still ends the run;
          // otherwise it counts as start_failed and the next route is tried.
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
          end();
          core_.updateVpnState(VpnState::denied);
          co_return false;
        }
        record("route_failed", "route_" + std::to_string(routeIndex_) + "_" + word);
        // attemptActive_ is still set here, so a disconnected state caused by the teardown isn't
        // taken for a drop that needs a recovery.
        co_await core_.teardownRelayEngines();
        if (!current()) co_return false;
        ++routeIndex_;
        if (routeIndex_ < routes_.size()) {
          sendNotice();
          co_await async::delay(std::chrono::seconds(backoff));
          // The pause doubles across routes and nodes alike and isn't reset for a new node: 2, 4,
          // 8, 16, then 30 seconds.
          backoff = std::min(backoff * 2, 30);
          if (!current()) co_return false;
        }
      }
      if (!current()) co_return false;
      if (int(tried.size()) >= VpnService::kMaxRelayNodes) break;
      if (!candidates) {
        try {
          candidates = co_await core_.backend.getServers();
        } catch (...) {
          noteFailure("The catalogue could not be loaded for relay fallback", std::current_exception());
          // An empty list rather than none, so the catalogue isn't asked again and the empty
          // choice below ends the run.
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
      sendNotice();
      record("fallback_server", "server_" + next.id);
      co_await async::delay(std::chrono::seconds(backoff));
      backoff = std::min(backoff * 2, 30);
      if (!current()) co_return false;
      // A candidate whose material cannot be refreshed (an adaptive node) is
      // tried with its record as the catalogue gave it.
      Future<VpnServer> refreshing = core_.refreshConnectionInfo(next);
      auto refreshed = co_await async::settled(refreshing);
      if (!refreshed) noteFailure("The fallback node's connection material could not be refreshed", refreshed.error);
      at = refreshed ? std::move(*refreshed) : next;
      if (!current()) co_return false;
    }
    // Give up.
    if (current()) {
      end();
      core_.updateVpnState(VpnState::error);
    }
    co_return false;
  } catch (...) {
    unexpected = std::current_exception();
  }
  // An unexpected failure ends the run before the retry rules go straight to the node.
  if (current()) end();
  std::rethrow_exception(unexpected);
}

}  // namespace selvane::app
