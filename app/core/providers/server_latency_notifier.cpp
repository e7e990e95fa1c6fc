/*
 * Times connections to the nodes in batches, turns each node's probes into an average and a loss
 * ratio, and publishes them in groups. A run starts measureOne for each node of a batch; every
 * probe leaves its answer in waiting_ until it settles, and results gather in pending_ until a
 * timer or the end of the run flushes them. flush writes the state and the loss table, then hands
 * both to the node scoring. Once disposed_ is set, coroutines that resume stop at their next check
 * and nothing more is published.
 */
#include "app/core/providers/server_latency_notifier.h"

#include <algorithm>
#include <charconv>

#include "app/core/services/server_selection.h"
#include "platform/net/tcp_probe.h"
#include "toolkit/core/freed_memory.h"

namespace selvane::app {

namespace {

// Accepts text only if all of it is one number that fits an int: "443" gives 443, while "",
// "443x", " 443" and an overflowing number give none. Negative numbers do parse, so the range
// check is left to usablePort.
std::optional<int> decimalPort(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool usablePort(std::int64_t port) { return port >= 1 && port <= 65535; }

}  // namespace

ServerLatencyNotifier::ServerLatencyNotifier(platform::TcpProbe* probe)
    : state::StateNotifier<LatencyMap>({}), probe_(probe) {}

// The flag is set before the waiting probes are ended, so code they resume finds the notifier
// disposed and does not start another probe or publish. The answers are completed from a local map
// because probe callbacks erase from waiting_.
void ServerLatencyNotifier::dispose() {
  disposed_ = true;
  flushTimer_.cancel();
  pending_.clear();
  // Probes still waiting on the network end now, so the run unwinds instead
  // of holding its nodes until the process goes.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, answer] : waiting) answer.tryComplete(std::nullopt);
  state::StateNotifier<LatencyMap>::dispose();
}

std::vector<int> ServerLatencyNotifier::candidatePorts(const VpnServer& server) {
  // Clamping keeps a huge 64-bit port from wrapping into a usable one when narrowed to int: both
  // limits, -1 and 65536, lie outside the usable range and are dropped below. A tcpPort that
  // parses but is out of range, such as "70000", is dropped too, without falling back to port.
  const std::int64_t first = decimalPort(server.tcpPort).value_or(static_cast<int>(
      std::clamp<std::int64_t>(server.port, -1, 65536)));
  std::vector<int> ports;
  for (std::int64_t port : {first, std::int64_t(80), std::int64_t(443)}) {
    if (!usablePort(port)) continue;
    // Keeps the first occurrence, so the order stays: a tcpPort of "443" gives 443, 80, and an
    // empty one with port 8443 gives 8443, 80, 443.
    if (std::find(ports.begin(), ports.end(), int(port)) == ports.end()) ports.push_back(int(port));
  }
  return ports;
}

async::Future<void> ServerLatencyNotifier::measureLatencies(ServerList servers) {
  // The coroutine holds the notifier for the whole run, since members are used after each wait.
  // With 23 servers the batches hold 10, 10 and 3 nodes.
  auto self = keepAlive(this);
  std::weak_ptr<ServerLatencyNotifier> weak = self;
  for (std::size_t start = 0; start < servers.size(); start += kBatchSize) {
    if (disposed_) co_return;
    std::vector<async::Future<void>> batch;
    const std::size_t end = std::min(servers.size(), start + kBatchSize);
    for (std::size_t i = start; i < end; ++i) batch.push_back(measureOne(weak, servers[i]));
    co_await async::waitAll(std::move(batch));
  }
  if (disposed_) co_return;
  // Publishes what is still gathered without waiting for the timer, so the results are in the
  // state when the returned future completes.
  flush();
  // The round's probes and publications leave freed pages among the live
  // ones; a connected app redraws its figures every second and may never rest
  // for the window to give them back, so the round does.
  returnFreedPages();
}

// Static, with its arguments held by value, so that the notifier and the node cannot vanish under
// a suspended coroutine. live() is asked again after each wait because dispose() may have run
// meanwhile.
async::Future<void> ServerLatencyNotifier::measureOne(std::weak_ptr<ServerLatencyNotifier> weak, VpnServer server) {
  auto live = [&weak]() -> std::shared_ptr<ServerLatencyNotifier> {
    auto self = weak.lock();
    return self && !self->disposed_ ? self : nullptr;
  };
  if (!live()) co_return;
  const std::string host = server.ip.empty() ? server.name : server.ip;
  for (int port : candidatePorts(server)) {
    auto self = live();
    if (!self) co_return;
    std::optional<int> first = co_await self->probe(host, port);
    // A port whose first probe fails is left for the next one and does not count towards the loss
    // ratio.
    if (!first) continue;
    long long sum = *first;
    int answers = 1;
    for (int i = 1; i < kProbesPerNode; ++i) {
      self = live();
      if (!self) co_return;
      const std::optional<int> ms = co_await self->probe(host, port);
      if (ms) {
        sum += *ms;
        ++answers;
      }
    }
    if (auto self2 = live()) {
      // The average covers answered probes only and drops the fraction. Answers of 30 and 51 ms
      // with one lost probe give 81 / 2 = 40 ms and a loss of 1/3.
      self2->publish(server.id, static_cast<int>(sum / answers), double(kProbesPerNode - answers) / kProbesPerNode);
    }
    co_return;
  }
  // Reached only when no candidate port answered its first probe. The empty latency is stored as
  // an entry, which tells a silent node from one not measured yet.
  if (auto self = live()) self->publish(server.id, std::nullopt, 1.0);
}

async::Future<std::optional<int>> ServerLatencyNotifier::probe(std::string host, int port) {
  platform::TcpProbe& tcp = probe_ ? *probe_ : platform::TcpProbe::instance();
  // The bound holds even for a probe that ignores its limit.
  auto connecting = async::timeout(tcp.connect(host, port, kProbeBound), kProbeBound + std::chrono::seconds(1));
  async::Completer<std::optional<int>> answer;
  // Held only while the probe waits, so dispose() can end it; every round
  // leaves nothing behind.
  const std::uint64_t id = nextProbeId_++;
  waiting_.emplace(id, answer);
  std::weak_ptr<ServerLatencyNotifier> weak = keepAlive(this);
  // Registered after the entry is in waiting_, so the erase finds it even if the connection has
  // already settled. When dispose() has answered first, the later tryComplete changes nothing. A
  // timeout or other error counts as no answer.
  connecting.onComplete([answer, weak, id](const async::Future<platform::TcpProbeResult>& done) {
    if (auto self = weak.lock()) self->waiting_.erase(id);
    answer.tryComplete(done.hasError() ? std::nullopt : latencyOf(done.get()));
  });
  co_return co_await answer.future();
}

// A connection counts however long it took, a refusal or reset only below the limit: 1999 ms is an
// answer, 2000 ms is not. Fractions are cut first, so 0.6 ms becomes 0, which is still an answer.
std::optional<int> ServerLatencyNotifier::latencyOf(const platform::TcpProbeResult& result) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed);
  switch (result.outcome) {
    case platform::TcpProbeOutcome::connected:
      return static_cast<int>(ms.count());
    case platform::TcpProbeOutcome::refused:
    case platform::TcpProbeOutcome::reset:
      // A quick refusal proves the host is there.
      if (ms < kFastAnswer) return static_cast<int>(ms.count());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void ServerLatencyNotifier::publish(const std::string& id, std::optional<int> latency, double loss) {
  if (disposed_) return;
  pending_.push_back({id, latency, loss});
  // A running timer is not restarted, so a steady stream of results cannot keep pushing the
  // publication back; the wait counts from the first result gathered.
  if (flushTimer_.isActive()) return;
  std::weak_ptr<ServerLatencyNotifier> weak = keepAlive(this);
  flushTimer_ = async::Timer::run(kPublishInterval, [weak] {
    if (auto self = weak.lock(); self && !self->disposed_) self->flush();
  });
}

void ServerLatencyNotifier::flush() {
  flushTimer_.cancel();
  if (pending_.empty()) return;
  // Takes the results out before the state changes, so anything published from then on belongs to
  // the next flush.
  std::vector<Result> results = std::exchange(pending_, {});
  std::vector<std::string> changed;
  changeState([&](LatencyMap& latencies) {
    // Entries that stay as they are are not written: a write copies a table
    // that a reader still shares.
    for (const Result& result : results) {
      if (const auto at = latencies.find(result.id); at == latencies.end() || at->second != result.latency) {
        latencies.insert_or_assign(result.id, result.latency);
        changed.push_back(result.id);
      }
      if (const auto at = loss_.find(result.id); at == loss_.end() || at->second != result.loss) {
        loss_.insert_or_assign(result.id, result.loss);
      }
    }
    // Set before the callback returns, so the ids already match the map when the change is
    // announced. If no latency differs, the list becomes empty and false reports that nothing
    // changed.
    changed_ = std::move(changed);
    return !changed_.empty();
  });
  // Runs even when no latency changed, because the loss ratios may have.
  ServerSelection::updateMeasurements(state(), loss_);
}

const state::StateNotifierProvider<ServerLatencyNotifier> serverLatencyProvider(
    [](state::Ref) { return std::make_shared<ServerLatencyNotifier>(); }, "serverLatencyProvider");

}  // namespace selvane::app
