/*
 * Checks how VPN nodes are scored from measured latency, loss and load, and how a list is ranked
 * by that score, lowest first. Measurements and the user's country are shared static state, which
 * the fixture clears around each test. A test feeds in measurements, then scores or sorts nodes
 * built by a small helper and compares scores or ids.
 */
#include "app/core/services/server_selection.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace selvane::app;

namespace {

VpnServer node(const std::string& id, double load = 0.0, std::int64_t order = 0, const std::string& country = "") {
  VpnServer s;
  s.id = id;
  s.load = load;
  s.order = order;
  s.countryCode = country;
  return s;
}

std::vector<std::string> ids(const std::vector<VpnServer>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

class ServerSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ServerSelection::reset(); }
  void TearDown() override { ServerSelection::reset(); }
};

}  // namespace

TEST_F(ServerSelectionTest, ScoreTable) {
  ServerSelection::updateMeasurements({{"a", 40}, {"b", 240}, {"dead", std::nullopt}, {"lossy", 40}},
                                      {{"dead", 1.0}, {"lossy", 0.5}});
  struct Case {
    VpnServer node;
    double expected;
  };
  // The weights follow from the rows: 0.5 for latency, 0.3 for loss, 0.2 for load. Node b has a
  // latency but no loss entry, so its loss counts as 0; a node with neither gets 0.5 + 0.3 = 0.8.
  const std::vector<Case> cases = {
      {node("a", 0.5), 0.1},               // fastest, half loaded
      {node("b", 0.0), 0.5},               // slowest
      {node("unmeasured", 0.0), 0.8},      // latency term 1, loss term 1
      {node("dead", 0.0), 0.8},            // unreachable with full loss
      {node("lossy", 0.0), 0.15},          // loss counts unclamped
      {node("a", 7.0), 0.2},               // load clamped to 1
      {node("a", -1.0), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ServerSelection::score(c.node, 240, 40), c.expected, 1e-12) << c.node.id << " load " << c.node.load;
  }
  // Equal latencies: the latency term is 0 for each.
  EXPECT_NEAR(ServerSelection::score(node("a"), 40, 40), 0.0, 1e-12);
}

TEST_F(ServerSelectionTest, SortingRanksBestFirstWithTheCountryBonusAndOrderForTies) {
  ServerSelection::updateMeasurements({{"fast", 40}, {"slow", 240}}, {});
  EXPECT_EQ(ids(ServerSelection::sortByScore({node("slow"), node("fast", 0.5)})),
            (std::vector<std::string>{"fast", "slow"}));

  // A home node scoring 0.5 (0.45 with the bonus) beats a foreign one at 0.46.
  ServerSelection::updateMeasurements({{"home", 240}, {"abroad", 40}, {"ref", 240}}, {{"abroad", 1.2}});
  // Abroad scores 0 for latency, 1.2 * 0.3 = 0.36 for loss and 0.5 * 0.2 = 0.1 for load. Clamping
  // its loss to 1 would give 0.40 and put it ahead of home.
  ServerSelection::updateUserCountry("de");
  EXPECT_EQ(ServerSelection::userCountry(), "DE");
  const auto ranked = ServerSelection::sortByScore({node("abroad", 0.5, 0, "FR"), node("home", 0.0, 0, "de")});
  EXPECT_EQ(ids(ranked), (std::vector<std::string>{"home", "abroad"}));
  EXPECT_NEAR(ServerSelection::score(node("home", 0, 0, "de"), 240, 40), 0.45, 1e-12);
  EXPECT_NEAR(ServerSelection::score(node("abroad", 0.5, 0, "FR"), 240, 40), 0.46, 1e-12);

  // Equal scores: the smaller order first.
  ServerSelection::reset();
  // No measurements are left after the reset, so all three score 0.8 and only the order decides.
  EXPECT_EQ(ids(ServerSelection::sortByScore({node("x", 0, 5), node("y", 0, 2), node("z", 0, 9)})),
            (std::vector<std::string>{"y", "x", "z"}));
}

TEST_F(ServerSelectionTest, SmallListsCopiesAndTheUserCountry) {
  EXPECT_TRUE(ServerSelection::sortByScore({}).empty());
  const std::vector<VpnServer> one = {node("only")};
  EXPECT_EQ(ids(ServerSelection::sortByScore(one)), std::vector<std::string>{"only"});

  const std::vector<VpnServer> list = {node("b", 0.9), node("a", 0.1)};
  const auto sorted = ServerSelection::sortByScore(list);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "a"})) << "the given list is not changed";
  EXPECT_EQ(ids(sorted), (std::vector<std::string>{"a", "b"}));

  // An empty or absent country keeps the last known one.
  ServerSelection::updateUserCountry("de");
  ServerSelection::updateUserCountry("");
  ServerSelection::updateUserCountry(std::nullopt);
  EXPECT_EQ(ServerSelection::userCountry(), "DE");
  ServerSelection::updateUserCountry("jp");
  EXPECT_EQ(ServerSelection::userCountry(), "JP");
}

TEST_F(ServerSelectionTest, BrokenMeasurementsNeverBreakTheOrdering) {
  // Load is NaN on every node, but only a has a NaN loss as well. Were all scores tied, the order
  // would decide and put i = 49, a b, last; an a at the back shows that a ranks behind b on score.
  ServerSelection::updateMeasurements({{"a", 10}, {"b", 10}, {"c", 20}}, {{"a", NAN}, {"c", -3}});
  std::vector<VpnServer> list;
  for (int i = 0; i < 50; ++i) list.push_back(node(std::string(1, char('a' + i % 3)), NAN, i));
  const auto sorted = ServerSelection::sortByScore(list);
  ASSERT_EQ(sorted.size(), list.size());
  EXPECT_EQ(sorted.back().id, "a");  // not-a-number scores rank last
}
