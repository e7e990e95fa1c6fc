#pragma once

// The home tab's automatic connection: one run walks a list of candidate
// nodes (the persisted node first, then the active, not-full nodes best score
// first), each candidate but the persisted one under a 10-second watchdog.
//
// Runs and attempts carry tokens. Each run and each connect attempt of a run
// takes a new number; an outcome (a connect's answer, the watchdog's
// disconnect, an error state) only moves the run on when it belongs to the
// current attempt of the current run, and the first outcome of an attempt
// settles it, so two paths never advance the same run. Every way out of a run
// clears the in-progress flag and the fallback list; a connection that comes
// up ends the run, so a later, unrelated error never resumes its candidates.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "app/core/services/vpn_state.h"
#include "toolkit/async/future.h"
#include "toolkit/async/timer.h"

namespace selvane::app {

// What the run talks to: the node list, the current-node setting, the
// connection core and the screen's failure message.
struct HomeAutoConnectPorts {
  // The catalogue of the run (ApiService.getServers, the legacy list).
  std::function<async::Future<std::vector<VpnServer>>()> loadServers;
  std::function<async::Future<std::optional<std::string>>()> persistedServerId;
  std::function<std::optional<VpnServer>()> currentServer;
  std::function<async::Future<void>(std::optional<VpnServer>)> setServer;
  std::function<async::Future<bool>(VpnServer)> connect;
  std::function<async::Future<void>()> disconnect;
  // The connection state as currently known (none before the first).
  std::function<std::optional<VpnState>()> state;
  // The adaptive tunnel is the road and reported its failure.
  std::function<bool()> adaptiveTunnelFailed;
  // Best first (ServerSelection.sortByScore).
  std::function<std::vector<VpnServer>(const std::vector<VpnServer>&)> sortByScore;
  // "connection_failed" in red for 3 s, while the screen is shown.
  std::function<void()> showFailure;
};

class HomeAutoConnect : public std::enable_shared_from_this<HomeAutoConnect> {
  struct Token {};

 public:
  static constexpr std::chrono::seconds kWatchdog{10};

  static std::shared_ptr<HomeAutoConnect> create(HomeAutoConnectPorts ports);
  HomeAutoConnect(Token, HomeAutoConnectPorts ports);
  ~HomeAutoConnect();
  HomeAutoConnect(const HomeAutoConnect&) = delete;
  HomeAutoConnect& operator=(const HomeAutoConnect&) = delete;

  // A full run: the persisted node, then the candidates. Never fails.
  async::Future<void> connectToBestServer();

  // The state listener's part: an error moves the run to its next candidate
  // (or ends it); connected ends it.
  void onState(VpnState state);

  // The user took over (toggle, exit selection, a reconnect of their own):
  // the run ends without a message. Also when the screen goes.
  void endRun();

  bool inProgress() const { return inProgress_; }
  const std::vector<VpnServer>& fallback() const { return fallback_; }
  bool watchdogArmed() const { return watchdog_.isActive(); }

  // Whether the watchdog acts in `state`: still on the way up, not reconnecting.
  static bool watchdogActsIn(std::optional<VpnState> state);
  // The candidates of a run: active, not full, best first, without the persisted node.
  static std::vector<VpnServer> candidatesOf(const std::vector<VpnServer>& servers,
                                             const std::optional<std::string>& persistedId,
                                             const std::function<std::vector<VpnServer>(const std::vector<VpnServer>&)>& sort);

 private:
  async::Future<void> run(std::uint64_t run);
  // Connects the next candidate of the run, or ends the run when none is left.
  async::Future<void> tryNext(std::uint64_t run);
  // One connect of the run; true when it is still the current attempt and
  // the answer was false (the caller moves on).
  async::Future<bool> attempt(std::uint64_t run, VpnServer node, bool watchdog);
  void armWatchdog(std::uint64_t run, std::uint64_t attempt);
  void onWatchdog(std::uint64_t run, std::uint64_t attempt);
  // Clears the current node when it is still `node` (a connect that was
  // superseded by the user's choice leaves theirs alone).
  void clearIfStill(const VpnServer& node);
  bool current(std::uint64_t run, std::uint64_t attempt) const {
    return inProgress_ && run == run_ && attempt == attempt_ && !settled_;
  }

  HomeAutoConnectPorts ports_;
  std::uint64_t run_ = 0;
  std::uint64_t attempt_ = 0;
  bool settled_ = true;  // the current attempt already had its outcome
  bool inProgress_ = false;
  std::vector<VpnServer> fallback_;
  async::Timer watchdog_;
};

}  // namespace selvane::app
