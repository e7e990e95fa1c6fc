// The latency probe: candidate ports, the mean and the loss per node, batches
// of ten, the per-probe bound and disposal, on a scripted probe; and one real
// loopback listener and one closed port through the system's sockets.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "app/core/providers/server_latency_notifier.h"
#include "app/core/services/server_selection.h"
#include "platform/net/tcp_probe.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using platform::ScriptedTcpProbe;
using platform::TcpProbeOutcome;
using std::chrono::milliseconds;
using Step = ScriptedTcpProbe::Step;

// The TCP port is text and the other port a number, because the probe falls back to the number
// when the text is not one. The name is derived from the id and differs from the address, so a
// test can tell which of them was probed.
VpnServer node(std::string id, std::string ip, std::string tcpPort, std::int64_t port = 1194) {
  VpnServer server;
  server.id = std::move(id);
  server.name = "node-" + server.id;
  server.ip = std::move(ip);
  server.tcpPort = std::move(tcpPort);
  server.port = port;
  return server;
}

// A step is one scripted outcome and the delay after which it arrives on the virtual clock.
Step connected(int ms) { return {TcpProbeOutcome::connected, milliseconds(ms)}; }
Step refused(int ms) { return {TcpProbeOutcome::refused, milliseconds(ms)}; }
Step failed(int ms) { return {TcpProbeOutcome::failed, milliseconds(ms)}; }

class ServerLatencyNotifierTest : public ::testing::Test {
 protected:
  // ServerSelection holds static tables that outlive a test, so without the reset one test could
  // see the figures of another.
  void SetUp() override { ServerSelection::reset(); }
  async::VirtualScheduler loop;
  ScriptedTcpProbe probe;
  // The notifier keeps a raw pointer to the probe. Being declared last it is destroyed first,
  // while the probe still exists.
  std::shared_ptr<ServerLatencyNotifier> notifier = std::make_shared<ServerLatencyNotifier>(&probe);
};

TEST_F(ServerLatencyNotifierTest, CandidatePortsComeInOrderWithoutRepeatsOrImpossiblePorts) {
  struct Case {
    std::string tcpPort;
    std::int64_t port;
    std::vector<int> expected;
  };
  // The node's own port comes first, then 80 and 443, without repeats: "443" gives 443, 80. Text
  // that is not a plain number, such as "udp" or " 80", falls back to the numeric port. A number
  // outside 1 to 65535 does not fall back: "70000" is dropped and only 80 and 443 remain, although
  // 1194 was available.
  for (const Case& c : std::vector<Case>{{"1194", 1194, {1194, 80, 443}},
                                         {"80", 1194, {80, 443}},
                                         {"443", 1194, {443, 80}},
                                         {"udp", 1194, {1194, 80, 443}},
                                         {"", 51820, {51820, 80, 443}},
                                         {" 80", 1194, {1194, 80, 443}},
                                         {"70000", 1194, {80, 443}},
                                         {"0", 1194, {80, 443}},
                                         {"-5", 1194, {80, 443}},
                                         {"x", 0, {80, 443}},
                                         {"x", 65536, {80, 443}},
                                         {"65535", 1, {65535, 80, 443}}}) {
    EXPECT_EQ(ServerLatencyNotifier::candidatePorts(node("1", "h", c.tcpPort, c.port)), c.expected)
        << '"' << c.tcpPort << "\" / " << c.port;
  }
}

TEST_F(ServerLatencyNotifierTest, TheMeanIsTruncatedAndEveryMissedRepeatCountsAsLoss) {
  // Each node is probed three times on the port that answered, and only the answers enter the
  // mean. Node a: (100 + 50) / 2 = 75 with one loss in three. Node b: 302 / 3 = 100.67, cut to
  // 100. Node c: 40 alone, with two losses in three.
  probe.script("10.0.0.1", 1194, {connected(100), connected(50), failed(2500)});
  probe.script("10.0.0.2", 1194, {connected(100), connected(101), connected(101)});
  probe.script("10.0.0.3", 1194, {connected(40), failed(10), failed(10)});
  loop.run(notifier->measureLatencies(
      {node("a", "10.0.0.1", "1194"), node("b", "10.0.0.2", "1194"), node("c", "10.0.0.3", "1194")}));
  EXPECT_EQ(notifier->state().at("a"), 75);
  EXPECT_DOUBLE_EQ(notifier->lossRates().at("a"), 1.0 / 3);
  EXPECT_EQ(notifier->state().at("b"), 100);
  EXPECT_DOUBLE_EQ(notifier->lossRates().at("b"), 0.0);
  EXPECT_EQ(notifier->state().at("c"), 40);
  EXPECT_DOUBLE_EQ(notifier->lossRates().at("c"), 2.0 / 3);
  // The connection core's scoring sees the same tables.
  EXPECT_EQ(ServerSelection::latencies(), notifier->state());
  EXPECT_EQ(ServerSelection::lossRates(), notifier->lossRates());
}

TEST_F(ServerLatencyNotifierTest, OnlyAQuickRefusalOrResetCountsAsAnAnswer) {
  struct Case {
    Step first;
    std::optional<int> latency;
  };
  const std::vector<Case> cases = {
      {refused(30), 30},
      {{TcpProbeOutcome::reset, milliseconds(45)}, 45},
      {refused(1999), 1999},
      {refused(2000), std::nullopt},     // slow refusal: no answer
      {failed(5), std::nullopt},         // unreachable, no such host: no answer however quick
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case has its own host, so neither its script nor its recorded attempts mix with those
    // of another case.
    const std::string host = "10.1.0." + std::to_string(i);
    // One scripted step is enough for all three probes of the port, as the last step goes on
    // repeating.
    probe.script(host, 1194, {cases[i].first});
    // 80 and 443 stay silent, so only the first port can answer.
    auto n = std::make_shared<ServerLatencyNotifier>(&probe);
    // The id "x" is used in every case, so a fresh notifier is needed to keep an earlier case's
    // entry from passing for this one's.
    loop.run(n->measureLatencies({node("x", host, "1194")}));
    EXPECT_EQ(n->state().at("x"), cases[i].latency) << i;
  }
  // The refused port is probed three times; the port that would accept is never tried.
  EXPECT_EQ(std::count(probe.attempts().begin(), probe.attempts().end(), "10.1.0.0:1194"), 3);
  EXPECT_EQ(std::count(probe.attempts().begin(), probe.attempts().end(), "10.1.0.0:80"), 0);
}

TEST_F(ServerLatencyNotifierTest, ASilentNodeIsBoundedPerProbeAndPublishedAsNone) {
  const auto start = loop.now();
  // Nothing is scripted for this host, so no probe gets an answer and only the bound can end each
  // wait.
  loop.run(notifier->measureLatencies({node("quiet", "10.2.0.1", "1194")}));
  // The entry exists but holds no value; at() would throw if the node had been left out. Measured
  // without an answer is thus distinct from not yet measured.
  EXPECT_EQ(notifier->state().at("quiet"), std::nullopt);
  EXPECT_DOUBLE_EQ(notifier->lossRates().at("quiet"), 1.0);
  // Each candidate is tried once only. The two repeats are spent on a port that has answered,
  // which keeps the wait for a dead node to three bounds instead of nine.
  EXPECT_EQ(probe.attempts(), (std::vector<std::string>{"10.2.0.1:1194", "10.2.0.1:80", "10.2.0.1:443"}));
  // Three candidates, each given up after its bound.
  EXPECT_EQ(loop.now() - start, 3 * std::chrono::duration_cast<async::Duration>(ServerLatencyNotifier::kProbeBound));
}

TEST_F(ServerLatencyNotifierTest, AnEmptyIpIsProbedAtTheNodeName) {
  auto n = node("named", "", "8443");
  // The helper has already given the node a name, so it is replaced here by the host that the
  // script answers for.
  n.name = "edge.example.test";
  probe.script("edge.example.test", 8443, {connected(20)});
  loop.run(notifier->measureLatencies({n}));
  EXPECT_EQ(notifier->state().at("named"), 20);
}

TEST_F(ServerLatencyNotifierTest, TwentyFiveNodesRunInBatchesOfTenTenAndFive) {
  std::vector<VpnServer> nodes;
  // The batches are nodes 0 to 9, 10 to 19 and 20 to 24, so the slow ones are 0, 10 and 20.
  for (int i = 0; i < 25; ++i) {
    const std::string host = "10.3.0." + std::to_string(i);
    // Node 0 of each batch is the slow one; the next batch waits for it.
    probe.script(host, 1194, {connected(i % 10 == 0 ? 900 : 10 + i)});
    nodes.push_back(node(std::to_string(i), host, "1194"));
  }
  auto run = notifier->measureLatencies(nodes);
  // The slow node of the first batch holds back the second one.
  loop.advance(milliseconds(2000));
  // At 2000 ms node 0 is still busy, since its three probes take 3 × 900 = 2700 ms. The other nine
  // needed at most 3 × 19 = 57 ms and are published.
  EXPECT_EQ(notifier->state().size(), 9u);
  for (const auto& attempt : probe.attempts()) {
    const int index = std::stoi(attempt.substr(7, attempt.find(':') - 7));
    EXPECT_LT(index, 10) << attempt;
  }
  loop.run(run);
  EXPECT_EQ(notifier->state().size(), 25u);
  // The probes of one node follow each other, so a full batch of ten has at most ten under way.
  EXPECT_EQ(probe.mostInFlight(), 10);
}

TEST_F(ServerLatencyNotifierTest, DisposingMidBatchStopsItsNodesAndEveryLaterBatch) {
  std::vector<VpnServer> nodes;
  for (int i = 0; i < 12; ++i) {
    const std::string host = "10.4.0." + std::to_string(i);
    // Nodes 0 to 4 finish their three probes after 30 ms, while nodes 5 to 9 are still in their
    // first at 100 ms, when the notifier is disposed. Nodes 10 and 11 belong to the second batch.
    probe.script(host, 1194, {connected(i < 5 ? 10 : 400)});
    nodes.push_back(node(std::to_string(i), host, "1194"));
  }
  auto run = notifier->measureLatencies(nodes);
  loop.advance(milliseconds(100));
  EXPECT_EQ(notifier->state().size(), 5u);  // the quick five are done
  notifier->dispose();
  // The run must still complete after disposal; a caller waiting for it would otherwise hang.
  loop.run(run);
  // Draining the remaining timers gives any late result its chance to appear, so the unchanged
  // count below means that results were discarded and not merely pending.
  loop.runUntilIdle();
  EXPECT_EQ(notifier->state().size(), 5u);
  // The recorded attempts show that the second batch was never started, which the table's size
  // alone could not prove.
  for (const auto& attempt : probe.attempts()) {
    EXPECT_NE(attempt, "10.4.0.10:1194");
    EXPECT_NE(attempt, "10.4.0.11:1194");
  }
}

// The screens start a run for every node list; a run holds its probes only
// while they wait, so round after round leaves nothing behind.
TEST_F(ServerLatencyNotifierTest, ManyRoundsHoldNothingOnceEachRoundHasEnded) {
  std::vector<VpnServer> nodes;
  for (int i = 0; i < 12; ++i) {
    const std::string host = "10.6.0." + std::to_string(i);
    probe.script(host, 1194, {connected(5 + i)});
    nodes.push_back(node(std::to_string(i), host, "1194"));
  }
  // All three candidates fail outright, so this node takes the path without an answer in every
  // round and ends quickly, without waiting for the bound.
  probe.script("10.6.0.99", 1194, {failed(30)});
  probe.script("10.6.0.99", 80, {failed(30)});
  probe.script("10.6.0.99", 443, {failed(30)});
  nodes.push_back(node("silent", "10.6.0.99", "1194"));
  for (int round = 0; round < 50; ++round) {
    auto run = notifier->measureLatencies(nodes);
    // The shortest scripted delay is 5 ms, so after 1 ms the first batch is still waiting and the
    // count cannot be zero.
    loop.advance(milliseconds(1));
    EXPECT_GT(notifier->waitingProbeCount(), 0u);
    // There are 13 nodes, but only one batch may be in flight, so the count stays within the batch
    // size.
    EXPECT_LE(notifier->waitingProbeCount(), ServerLatencyNotifier::kBatchSize);
    loop.run(run);
    // Fatal, so the first round that leaves a probe behind is the one reported.
    ASSERT_EQ(notifier->waitingProbeCount(), 0u) << "round " << round;
  }
  // Repeated rounds overwrite entries by id: 13 nodes give 13 entries after fifty rounds.
  EXPECT_EQ(notifier->state().size(), nodes.size());
  EXPECT_EQ(notifier->state().at("silent"), std::nullopt);
  // Disposal still ends the probes of a run under way.
  auto last = notifier->measureLatencies(nodes);
  loop.advance(milliseconds(1));
  notifier->dispose();
  // Checked before the loop runs again: disposal itself lets go of the waiting probes, not their
  // later completion.
  EXPECT_EQ(notifier->waitingProbeCount(), 0u);
  loop.run(last);
}

TEST_F(ServerLatencyNotifierTest, EveryPublicationIsANewMapAndOldEntriesStay) {
  probe.script("10.5.0.1", 1194, {connected(10)});
  probe.script("10.5.0.2", 1194, {connected(20)});
  // The override makes the container build its notifier on the scripted probe; the default
  // provider would not know about it.
  state::ProviderContainer container({serverLatencyProvider.overrideWith(
      [this](state::Ref) { return std::make_shared<ServerLatencyNotifier>(&probe); })});
  std::vector<std::size_t> sizes;
  auto sub = container.listen(serverLatencyProvider,
                              [&](const auto&, const ServerLatencyNotifier::LatencyMap& next) { sizes.push_back(next.size()); });
  auto latency = container.read(serverLatencyProvider.notifier());
  loop.run(latency->measureLatencies({node("1", "10.5.0.1", "1194"), node("2", "10.5.0.2", "1194")}));
  // The nodes finish at 3 × 10 = 30 ms and 3 × 20 = 60 ms, far enough apart to be published
  // separately, so the listener sees one entry and then two.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
  // A run over part of the nodes merges its results into the table and does not replace it.
  loop.run(latency->measureLatencies({node("2", "10.5.0.2", "1194")}));
  EXPECT_EQ(container.read(serverLatencyProvider).size(), 2u);  // node 1 keeps its entry
}

// The provider's readers and the node scoring hold the notifier's tables, not
// copies of them; a table read before a publication keeps what it held.
TEST_F(ServerLatencyNotifierTest, ReadersShareOneTableAndKeepWhatTheyRead) {
  probe.script("10.5.0.1", 1194, {connected(10)});
  probe.script("10.5.0.2", 1194, {connected(20)});
  state::ProviderContainer container({serverLatencyProvider.overrideWith(
      [this](state::Ref) { return std::make_shared<ServerLatencyNotifier>(&probe); })});
  auto latency = container.read(serverLatencyProvider.notifier());
  const std::vector<VpnServer> nodes{node("1", "10.5.0.1", "1194"), node("2", "10.5.0.2", "1194")};
  loop.run(latency->measureLatencies(nodes));
  // This copy is only a handle to the shared table, which is why it must be taken before the
  // second run: it stands for a reader who still holds the old figures.
  const LatencyTable kept = container.read(serverLatencyProvider);
  // sharesWith asks whether both handles refer to the same storage, which equality of contents
  // would not show.
  EXPECT_TRUE(kept.sharesWith(latency->state()));
  EXPECT_TRUE(ServerSelection::latencies().sharesWith(kept));
  EXPECT_TRUE(ServerSelection::lossRates().sharesWith(latency->lossRates()));

  // Node 1 answers slower and node 2 loses two of its three probes.
  probe.script("10.5.0.1", 1194, {connected(40)});
  // Node 2 keeps its mean of 20, since only the first probe counts, while its loss rises from 0 to
  // 2/3. Latency and loss must therefore be followed separately.
  probe.script("10.5.0.2", 1194, {connected(20), failed(10), failed(10)});
  const LossTable keptLoss = latency->lossRates();
  loop.run(latency->measureLatencies(nodes));
  // The second run must publish new tables and leave the old ones untouched; writing in place
  // would change what this reader holds.
  EXPECT_EQ(kept, (LatencyTable{{"1", 10}, {"2", 20}}));
  EXPECT_EQ(keptLoss, (LossTable{{"1", 0.0}, {"2", 0.0}}));
  EXPECT_EQ(container.read(serverLatencyProvider), (LatencyTable{{"1", 40}, {"2", 20}}));
  EXPECT_DOUBLE_EQ(latency->lossRates().at("2"), 2.0 / 3);
  // Checked again after the second run, because the scoring has to be handed the new tables too,
  // or it would go on using the old ones.
  EXPECT_TRUE(ServerSelection::latencies().sharesWith(container.read(serverLatencyProvider)));
  EXPECT_TRUE(ServerSelection::lossRates().sharesWith(latency->lossRates()));
}

TEST_F(ServerLatencyNotifierTest, ResultsOfOneFrameArePublishedTogetherNamingWhatChanged) {
  std::vector<VpnServer> nodes;
  for (int i = 0; i < 10; ++i) {
    const std::string host = "10.6.0." + std::to_string(i);
    // Nine answer within a frame of each other; the last one much later.
    probe.script(host, 1194, {connected(i < 9 ? 3 : 200)});
    nodes.push_back(node(std::to_string(i), host, "1194"));
  }
  state::ProviderContainer container({serverLatencyProvider.overrideWith(
      [this](state::Ref) { return std::make_shared<ServerLatencyNotifier>(&probe); })});
  std::vector<std::size_t> sizes;
  std::vector<std::vector<std::string>> changed;
  auto latency = container.read(serverLatencyProvider.notifier());
  auto sub = container.listen(serverLatencyProvider, [&](const auto&, const ServerLatencyNotifier::LatencyMap& next) {
    sizes.push_back(next.size());
    // Read inside the listener, because the list describes the publication under way and the next
    // one replaces it.
    changed.push_back(latency->changedIds());
  });
  loop.run(latency->measureLatencies(nodes));
  // Nine nodes finish together after 3 × 3 = 9 ms and cause one notification, not nine; the last
  // follows after 600 ms.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{9, 10}));
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].size(), 9u);
  EXPECT_EQ(changed[1], std::vector<std::string>{"9"});
  // The scoring's tables follow every publication.
  EXPECT_EQ(ServerSelection::latencies(), latency->state());

  // Measured again with the same figures: nothing new, nothing published.
  loop.run(latency->measureLatencies(nodes));
  // A repeated measurement with equal figures must not wake the listeners, so the count stays at
  // two.
  EXPECT_EQ(sizes.size(), 2u);
  // One node changes: it alone is named.
  probe.script("10.6.0.4", 1194, {connected(40)});
  // Only node 4 is measured, yet the table keeps all ten entries. The changed list has to hold
  // this one id, not the ids of the whole table.
  loop.run(latency->measureLatencies({nodes[4]}));
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(changed.back(), std::vector<std::string>{"4"});
  EXPECT_EQ(latency->state().at("4"), 40);
}

// ---- the system's sockets on loopback -----------------------------------------

TEST(TcpProbeLoopbackTest, AListenerAnswersAndAClosedPortIsRefusedBothCounting) {
  async::VirtualScheduler loop;
  QTcpServer listener;
  // Port 0 lets the system choose a free port, so the test cannot collide with another program.
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int closedPort = closed.serverPort();
  // Listening first and closing again yields a port number that was free a moment ago and now has
  // no listener, so a connection to it is refused.
  closed.close();

  platform::QtTcpProbe system;
  auto open = loop.run(system.connect("127.0.0.1", listener.serverPort(), std::chrono::seconds(5)));
  EXPECT_EQ(open.outcome, TcpProbeOutcome::connected) << open.error;
  auto refusedPort = loop.run(system.connect("127.0.0.1", closedPort, std::chrono::seconds(5)));
  EXPECT_EQ(refusedPort.outcome, TcpProbeOutcome::refused) << refusedPort.error;
  // Port 0 is no valid target and must be reported as failed, not refused, since a quick refusal
  // would count as an answer.
  auto impossible = loop.run(system.connect("127.0.0.1", 0, std::chrono::seconds(5)));
  EXPECT_EQ(impossible.outcome, TcpProbeOutcome::failed);

  auto notifier = std::make_shared<ServerLatencyNotifier>(&system);
  loop.run(notifier->measureLatencies({node("open", "127.0.0.1", std::to_string(listener.serverPort())),
                                       node("closed", "127.0.0.1", std::to_string(closedPort))}));
  // Fatal, because the value is dereferenced on the next line.
  ASSERT_TRUE(notifier->state().at("open").has_value());
  // A loopback connection can take less than a millisecond, so zero is a valid figure and only a
  // negative one is ruled out.
  EXPECT_GE(*notifier->state().at("open"), 0);
  EXPECT_DOUBLE_EQ(notifier->lossRates().at("open"), 0.0);
  ASSERT_TRUE(notifier->state().at("closed").has_value());
  // Refusals count as answers, so a closed port on a reachable host has a latency and no loss.
  EXPECT_DOUBLE_EQ(notifier->lossRates().at("closed"), 0.0);
}

}  // namespace
}  // namespace selvane::app
