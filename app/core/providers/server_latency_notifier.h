#pragma once

// Measures how fast each node answers by timing TCP connection set-ups, and
// publishes the average per node (none: no port answered) node by node. The
// share of lost probes goes with every publication to the node scoring of the
// connection core.
//
// A node is tried on its TCP port (else its port), then 80, then 443, without
// repeats and without ports outside 1..65535; the first port that answers is
// probed twice more. A connection made, or a refusal or reset within 2 s,
// counts as an answer; anything else (no such host, unreachable, no outcome
// within 5 s) does not. Nodes run in batches of ten, a batch after the
// slowest node of the one before.
//
// Results are gathered for one frame (kPublishInterval) and published
// together, the map changed where it lies: a catalogue of thousands of nodes
// answers far faster than a window can show it, and a publication per node
// would copy the whole map and rebuild every page that shows it each time.
// The run's last results are published as it ends.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/latency_table.h"
#include "app/core/api/server_list.h"
#include "app/core/api/vpn_server.h"
#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"
#include "toolkit/async/timer.h"
#include "toolkit/state/provider.h"

namespace selvane::platform {
class TcpProbe;
struct TcpProbeResult;
}

namespace selvane::app {

class ServerLatencyNotifier : public state::StateNotifier<LatencyTable> {
 public:
  using LatencyMap = LatencyTable;

  static constexpr std::size_t kBatchSize = 10;
  static constexpr int kProbesPerNode = 3;
  static constexpr auto kProbeBound = std::chrono::seconds(5);
  static constexpr auto kFastAnswer = std::chrono::milliseconds(2000);
  static constexpr auto kPublishInterval = std::chrono::milliseconds(16);

  // On the process-wide probe, or on `probe` (which must outlive the notifier).
  explicit ServerLatencyNotifier(platform::TcpProbe* probe = nullptr);

  // Measures every node; completes when the run ended or was stopped by
  // dispose(). Virtual so a table held fixed (for a screenshot, say) can
  // decline to measure. The run shares the list's records.
  virtual async::Future<void> measureLatencies(ServerList servers);

  // Loss ratio per measured node (0, 1/3, 2/3 or 1).
  const LossTable& lossRates() const { return loss_; }

  // The nodes whose entry the last publication added or changed, in the
  // order their results came: what a listener needs to look at again.
  const std::vector<std::string>& changedIds() const { return changed_; }

  // The ports tried for a node, in order.
  static std::vector<int> candidatePorts(const VpnServer& server);

  void dispose() override;

  // Probes waiting on the network now; none once a run has ended.
  std::size_t waitingProbeCount() const { return waiting_.size(); }

 private:
  static async::Future<void> measureOne(std::weak_ptr<ServerLatencyNotifier> weak, VpnServer server);
  // Whole milliseconds, or none for no answer.
  async::Future<std::optional<int>> probe(std::string host, int port);
  static std::optional<int> latencyOf(const platform::TcpProbeResult& result);
  void publish(const std::string& id, std::optional<int> latency, double loss);
  // Publishes the gathered results, if any changed an entry.
  void flush();

  struct Result {
    std::string id;
    std::optional<int> latency;
    double loss;
  };

  platform::TcpProbe* probe_;
  LossTable loss_;
  std::vector<Result> pending_;
  std::vector<std::string> changed_;
  async::Timer flushTimer_;
  bool disposed_ = false;
  std::uint64_t nextProbeId_ = 0;
  std::map<std::uint64_t, async::Completer<std::optional<int>>> waiting_;
};

extern const state::StateNotifierProvider<ServerLatencyNotifier> serverLatencyProvider;

}  // namespace selvane::app
