#pragma once

// A relay run: a node's relay routes tried one after the other, then up to
// kMaxRelayNodes - 1 fallback nodes from the catalogue, each route connected
// through the core's roads. While a run lasts, a drop of its tunnel becomes
// `reconnecting` and a recovery (with back-off, at most kMaxRelayRecoveries
// times), and switches are announced on the notice stream (at most every
// kRelayNoticeInterval).
//
// The run id is raised when a run starts or ends; a run's waits compare it
// and end without effect when it changed. Loop thread only; owned by the core.

#include <optional>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "app/core/services/tunnel_engine.h"
#include "app/core/services/vpn_state.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"

namespace selvane::app {

class RelayRun {
 public:
  explicit RelayRun(VpnService::Core& core) : core_(core) {}
  RelayRun(const RelayRun&) = delete;
  RelayRun& operator=(const RelayRun&) = delete;

  // The node and route of the run under way (none outside one).
  const std::optional<VpnServer>& server() const { return server_; }
  const std::optional<RelayEndpoint>& endpoint() const { return endpoint_; }
  int id() const { return runId_; }

  // Runs the node's routes and the fallbacks; true once a route connected,
  // false when the run gave up (the error state), was denied or was
  // overtaken. An unexpected failure ends the run and fails the future.
  async::Future<bool> connect(VpnServer node, TicketPtr ticket);
  // Ends the run: its waits find themselves overtaken.
  void end();
  // The service goes: the run's waits end.
  void cancel();
  // A state the core is about to publish while a run lasts: an attempt's
  // outcome, or a drop that becomes `reconnecting` and a recovery. Gives the
  // state to publish, or nothing when the recovery ended the run and
  // published `error` itself.
  std::optional<VpnState> filter(VpnState next, VpnState current);

 private:
  void record(std::string result, std::optional<std::string> errorCode = std::nullopt);
  void sendNotice();
  void scheduleRecovery();

  VpnService::Core& core_;
  std::optional<VpnServer> server_;
  std::vector<std::optional<RelayEndpoint>> routes_;
  std::size_t routeIndex_ = 0;
  bool attemptActive_ = false;
  bool recoveryPending_ = false;
  int recoveryAttempts_ = 0;
  std::optional<platform::DateTime> lastNoticeAt_;
  int runId_ = 0;
  std::optional<async::Completer<std::string>> outcome_;
  std::optional<RelayEndpoint> endpoint_;
};

}  // namespace selvane::app
