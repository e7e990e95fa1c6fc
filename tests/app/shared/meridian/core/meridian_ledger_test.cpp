/*
 * Exercises MeridianLedger, which holds a node list together with the user's choices (automatic
 * mode, active and pending ids, search text, region, favourites) and derives its answers from
 * them. Rows of test data become servers and a latency map, meridianNodesOf turns those into
 * nodes, and a test sets the ledger's fields directly before asking for the target node, the
 * filtered list, the region blocks or the counts. The filters shape filtered() and blocks(), while
 * the counts per region and country ignore them. The last tests cover labels and city markers.
 */
#include "app/shared/meridian/core/meridian_ledger.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/shared/meridian/core/meridian_cities.h"

namespace selvane::app::meridian {
namespace {

// One server in short form. The defaults describe an active server without country text, so a row
// spells out just what its test depends on. The country text becomes the node's name when the code
// has no table row, as with "XX" and "Atlantis".
struct LedgerRow {
  const char* id;
  const char* name;
  const char* code;
  std::optional<int> latency;
  bool active = true;
  const char* country = "";
};

std::vector<MeridianNode> ledgerNodesOf(const std::vector<LedgerRow>& rows) {
  std::vector<VpnServer> servers;
  NodeLatencies latencies;
  for (const LedgerRow& row : rows) {
    VpnServer server;
    server.id = row.id;
    server.name = row.name;
    server.countryCode = row.code;
    server.country = row.country;
    server.isActive = row.active;
    // The map is keyed by id, so rows with the same id share one entry and the later row wins: "9"
    // with 50 and then "9" with 10 leaves 10. The condition asks whether a value is present, so 0
    // ms would still be entered.
    if (row.latency) latencies[server.id] = row.latency;
    servers.push_back(server);
  }
  return meridianNodesOf(servers, "en", latencies);
}

// Seven nodes over six countries and five regions (no "mea", no "sa"); the automatic node is "3"
// (lowest usable latency: "44" is lower but in maintenance).
std::vector<MeridianNode> sampleNodes() {
  return ledgerNodesOf({
      {"1", "US East", "us", 50},                                 // na, "United States of America"
      {"2", "Tokyo 1", "JP", 30},                                 // apac, "Japan"
      {"3", "Moscow", "RU", 20},                                  // eu, "Russia"
      {"4", "Sydney", "AU", 80},                                  // oc, "Australia"
      {"44", "Frankfurt", "de", 5, false},                        // eu, "Germany", maintenance
      {"6", "Atlantis 1", "XX", std::nullopt, true, "Atlantis"},  // other
      {"7", "ÜBERLINGEN", "DE", 60},                              // eu, "Germany"
  });
}

// Reduces a node to its id, so that a missing node and an expected id compare as plain optionals
// and a failure prints ids instead of whole nodes.
std::optional<std::string> idOf(const std::optional<MeridianNode>& node) {
  if (!node) return std::nullopt;
  return node->id();
}

std::vector<std::string> ledgerIdsOf(const std::vector<MeridianNode>& nodes) {
  std::vector<std::string> ids;
  for (const MeridianNode& node : nodes) ids.push_back(node.id());
  return ids;
}

using Id = std::optional<std::string>;

// --- effective node, target and pending switch ----------------------------------

struct SwitchCase {
  const char* what;
  // When false, the ledger keeps the empty list it starts with.
  bool withNodes;
  bool autoOn;
  // Inputs: ids as the ledger stores them, which may name a node that is not in the list, such as
  // "gone".
  Id activeId, pendingId;
  // Expected answers. effectiveId is a bare id that may belong to no node, while the other four
  // are ids of nodes found in the list, or none.
  Id active, pending, effectiveId, effective, target;
  bool hasPendingSwitch;
};

class LedgerSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(LedgerSwitchTest, ResolvesEffectiveAndTargetNodes) {
  const SwitchCase& c = GetParam();
  MeridianLedger ledger;
  if (c.withNodes) ledger.nodes = sampleNodes();
  ledger.auto_ = c.autoOn;
  ledger.activeId = c.activeId;
  ledger.pendingId = c.pendingId;
  // The automatic node depends on the list alone, not on the auto_ flag or the two ids, so it is
  // "3" in each case that has nodes.
  EXPECT_EQ(idOf(ledger.autoNode()), c.withNodes ? Id("3") : std::nullopt);
  EXPECT_EQ(idOf(ledger.active()), c.active);
  EXPECT_EQ(idOf(ledger.pending()), c.pending);
  EXPECT_EQ(ledger.effectiveId(), c.effectiveId);
  EXPECT_EQ(idOf(ledger.effective()), c.effective);
  EXPECT_EQ(idOf(ledger.target()), c.target);
  EXPECT_EQ(ledger.hasPendingSwitch(), c.hasPendingSwitch);
}

const std::nullopt_t none = std::nullopt;

// A switch is pending when there is a target and it is not the active node. In "stale pending",
// effectiveId stays "gone", no node has that id, and so effective and target fall back to the
// automatic node "3": with "1" active that is a switch, with "3" active it is not. A pending node
// in maintenance stays the target, since the fallback is for missing nodes and not for unusable
// ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerSwitchTest,
    ::testing::Values(
        // Auto on: the automatic node, whatever is active or pending.
        SwitchCase{"auto, nothing active", true, true, none, none, none, none, "3", "3", "3", true},
        SwitchCase{"auto, on the automatic node", true, true, "3", none, "3", none, "3", "3", "3", false},
        SwitchCase{"auto ignores pending", true, true, "1", "2", "1", "2", "3", "3", "3", true},
        SwitchCase{"auto, stale active", true, true, "gone", none, none, none, "3", "3", "3", true},
        // Auto off: pending, else active, else the automatic node.
        SwitchCase{"manual, nothing set", true, false, none, none, none, none, "3", "3", "3", true},
        SwitchCase{"manual, active only", true, false, "1", none, "1", none, "1", "1", "1", false},
        SwitchCase{"manual, pending differs", true, false, "1", "2", "1", "2", "2", "2", "2", true},
        SwitchCase{"manual, pending is active", true, false, "1", "1", "1", "1", "1", "1", "1", false},
        SwitchCase{"manual, pending in maintenance", true, false, "1", "44", "1", "44", "44", "44", "44", true},
        SwitchCase{"manual, pending without active", true, false, none, "4", none, "4", "4", "4", "4", true},
        SwitchCase{"manual, stale pending", true, false, "1", "gone", "1", none, "gone", "3", "3", true},
        SwitchCase{"manual, stale pending on auto", true, false, "3", "gone", "3", none, "gone", "3", "3", false},
        SwitchCase{"manual, stale active", true, false, "gone", none, none, none, "gone", "3", "3", true},
        // No nodes: nothing to switch to; only manual ids survive in effectiveId.
        SwitchCase{"empty, auto", false, true, "1", "2", none, none, none, none, none, false},
        SwitchCase{"empty, manual, pending", false, false, "1", "2", none, none, "2", none, none, false},
        SwitchCase{"empty, manual, active", false, false, "1", none, none, none, "1", none, none, false},
        SwitchCase{"empty, manual, nothing", false, false, none, none, none, none, none, none, none, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return "case" + std::to_string(info.index); });

// Ids may repeat in a list. Both lookups stop at the first "9", so node "B" cannot be reached by
// id, and as target and active are the same node there is nothing to switch.
TEST(MeridianLedger, LooksNodesUpByTheFirstMatchingId) {
  MeridianLedger ledger;
  ledger.nodes = ledgerNodesOf({{"9", "A", "JP", 50}, {"9", "B", "DE", 10}});
  ledger.activeId = "9";
  ledger.pendingId = "9";
  EXPECT_EQ(ledger.active()->server().name, "A");
  EXPECT_EQ(ledger.pending()->server().name, "A");
  EXPECT_EQ(ledger.target()->server().name, "A");
  EXPECT_FALSE(ledger.hasPendingSwitch());
}

// --- filters ------------------------------------------------------------------

struct FilterCase {
  const char* what;
  const char* query;
  // No value means no region filter, unlike "mea", which is a filter that leaves nothing of the
  // sample.
  std::optional<std::string> region;
  bool favoritesOnly;
  std::vector<std::string> favorites;
  // Ids in the order of the node list; filtering must not sort by latency or country.
  std::vector<std::string> expected;
};

class LedgerFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LedgerFilterTest, FiltersByFavouritesRegionAndSearchInNodeOrder) {
  const FilterCase& c = GetParam();
  MeridianLedger ledger;
  ledger.nodes = sampleNodes();
  ledger.query = c.query;
  ledger.regionFilter = c.region;
  ledger.favoritesOnly = c.favoritesOnly;
  ledger.favorites.insert(c.favorites.begin(), c.favorites.end());
  EXPECT_EQ(ledgerIdsOf(ledger.filtered()), c.expected);
  EXPECT_EQ(ledger.visibleCount(), static_cast<int>(c.expected.size()));
  // Adds up the nodes of the region blocks, which must follow the same filters. A node lost or
  // counted twice in the grouping shows up as a different sum.
  int inBlocks = 0;
  for (const MeridianRegionBlock& block : ledger.blocks()) inBlocks += block.nodeCount();
  EXPECT_EQ(inBlocks, static_cast<int>(c.expected.size()));
}

using Ids = std::vector<std::string>;
const Ids kAll{"1", "2", "3", "4", "44", "6", "7"};

// The search text is trimmed and case-folded, then compared with the country code and looked for
// inside the id, the server name and the display name. "US" finds "1" by its code, "3" through
// "Russia" and "4" through "Australia". The conditions combine: region "eu" keeps 3, 44 and 7, and
// "moscow" on top of it leaves 3. A favourite id without a node, like "zz", adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerFilterTest,
    ::testing::Values(FilterCase{"no filter", "", none, false, {}, kAll},
                      FilterCase{"blanks only", "  \t ", none, false, {}, kAll},
                      FilterCase{"favourites do not filter by themselves", "", none, false, {"2"}, kAll},
                      FilterCase{
                          "code or a part of a name", "US", none, false, {}, {"1", "3", "4"}},  // us, Russia, Australia
                      FilterCase{"code equality", "jp", none, false, {}, {"2"}},
                      FilterCase{"code of two spellings", "de", none, false, {}, {"44", "7"}},
                      FilterCase{"part of an id", "4", none, false, {}, {"4", "44"}},
                      FilterCase{"server name, trimmed and folded", "  ToKyO ", none, false, {}, {"2"}},
                      FilterCase{"display name", "germ", none, false, {}, {"44", "7"}},
                      FilterCase{"non-ASCII folding", "über", none, false, {}, {"7"}},
                      FilterCase{"nothing matches", "zzz", none, false, {}, {}},
                      FilterCase{"region", "", "eu", false, {}, {"3", "44", "7"}},
                      FilterCase{"region and search", "moscow", "eu", false, {}, {"3"}},
                      FilterCase{"region without nodes", "", "mea", false, {}, {}},
                      FilterCase{"favourites", "", none, true, {"2", "44", "zz"}, {"2", "44"}},
                      FilterCase{"favourites and region", "", "apac", true, {"2", "44"}, {"2"}},
                      FilterCase{"favourites and search", "frank", none, true, {"2", "44"}, {"44"}},
                      FilterCase{"no favourites", "", none, true, {}, {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return "case" + std::to_string(info.index); });

// A list remade for new latencies shares the search keys already folded for
// the old one, and works out its own automatic node.
TEST(MeridianLedger, ListWithNewLatenciesSearchesAsBeforeAndPicksItsOwnAutomaticNode) {
  // Kept in a variable of its own, since it fills the first ledger and is also handed over when
  // the second list is made.
  const MeridianNodeList before(sampleNodes());
  MeridianLedger first;
  first.nodes = before;
  first.query = "  überlingen ";
  EXPECT_EQ(ledgerIdsOf(first.filtered()), std::vector<std::string>{"7"});
  EXPECT_EQ(idOf(first.autoNode()), "3");

  std::vector<MeridianNode> remeasured;
  // Just "2" gets a new value, 1 ms instead of 30. That puts it ahead of "3" at 20 ms, while "44"
  // with 5 ms stays out because it is in maintenance.
  for (const MeridianNode& node : before) remeasured.push_back(node.withLatency(node.id() == "2" ? 1 : node.latency()));
  MeridianLedger second;
  second.nodes = MeridianNodeList(std::move(remeasured), before);
  for (const auto& [query, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"ÜBERLINGEN", {"7"}}, {"tokyo", {"2"}}, {"de", {"44", "7"}}, {"4", {"4", "44"}}, {"", {"1", "2", "3", "4", "44", "6", "7"}}}) {
    SCOPED_TRACE(query);
    // The same ledger gets one query after another, so an answer remembered from an earlier query
    // would fail here. The empty query at the end must bring the full list back.
    second.query = query;
    EXPECT_EQ(ledgerIdsOf(second.filtered()), ids);
    EXPECT_EQ(second.visibleCount(), static_cast<int>(ids.size()));
  }
  EXPECT_EQ(idOf(second.autoNode()), "2");
  // Making and searching the second list must leave the first one as it was.
  EXPECT_EQ(idOf(first.autoNode()), "3");
}

// --- blocks and counts ---------------------------------------------------------

TEST(MeridianLedger, SplitsNodesIntoRegionBlocksOfSortedCountries) {
  MeridianLedger ledger;
  ledger.nodes = sampleNodes();
  const std::vector<MeridianRegionBlock> blocks = ledger.blocks();
  struct Expected {
    std::string_view region;
    std::vector<std::string> codes;
    int nodeCount;
    std::optional<int> bestLatency;
  };
  // Blocks come in the order of the region table, and regions without nodes are left out. Within
  // "eu", RU goes first with 20 ms: DE ranks with the 60 ms of "7", because the 5 ms of "44"
  // belong to a node in maintenance. That node still belongs to the node count of 3.
  const std::vector<Expected> expected{
      {"apac", {"JP"}, 1, 30},
      {"na", {"US"}, 1, 50},
      {"oc", {"AU"}, 1, 80},
      {"eu", {"RU", "DE"}, 3, 20},
      {"other", {"XX"}, 1, std::nullopt},
  };
  // Has to stop the test on a mismatch, as the loop reads both lists with one index.
  ASSERT_EQ(blocks.size(), expected.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(expected[i].region);
    EXPECT_EQ(blocks[i].region.key, expected[i].region);
    std::vector<std::string> codes;
    for (const MeridianCountryGroup& group : blocks[i].countries) codes.push_back(group.code);
    EXPECT_EQ(codes, expected[i].codes);
    EXPECT_EQ(blocks[i].nodeCount(), expected[i].nodeCount);
    EXPECT_EQ(blocks[i].bestLatency(), expected[i].bestLatency);
  }
}

TEST(MeridianLedger, CountsAllNodesWhateverTheFilters) {
  struct Filter {
    const char* what;
    bool favoritesOnly;
    const char* query;
    std::optional<std::string> region;
  };
  for (const Filter& filter : {Filter{"none", false, "", none}, Filter{"no favourite set", true, "", none},
                               Filter{"search and region", false, "tokyo", "apac"}}) {
    SCOPED_TRACE(filter.what);
    MeridianLedger ledger;
    ledger.nodes = sampleNodes();
    ledger.favoritesOnly = filter.favoritesOnly;
    ledger.query = filter.query;
    ledger.regionFilter = filter.region;
    // In the favourites-only run the set stays empty, so filtered() would have no node to give,
    // while the region and country counts below must not change.
    if (!filter.favoritesOnly) ledger.favorites = {"2", "44", "zz"};

    EXPECT_EQ(ledger.countryCount(), 6);  // US JP RU AU DE XX
    EXPECT_EQ(ledger.countIn("eu"), 3);
    // RU and DE: the spellings "de" and "DE" make one country.
    EXPECT_EQ(ledger.countryCountIn("eu"), 2);
    EXPECT_EQ(ledger.countIn("sa"), 0);
    EXPECT_EQ(ledger.countryCountIn("other"), 1);
    // Region keys are matched exactly, so the upper-case form finds nothing.
    EXPECT_EQ(ledger.countIn("EU"), 0);
    EXPECT_EQ(ledger.bestIn("eu"), 20);  // "44" has 5 but is in maintenance
    EXPECT_EQ(ledger.bestIn("apac"), 30);
    EXPECT_EQ(ledger.bestIn("other"), std::nullopt);  // its node has no latency
    EXPECT_EQ(ledger.bestIn("sa"), std::nullopt);
    // This counts nodes, so "zz", which has none, is not included and three stored ids give 2.
    // isFavorite looks at the set alone and does say yes to "zz".
    EXPECT_EQ(ledger.favoriteCount(), filter.favoritesOnly ? 0 : 2);
    EXPECT_EQ(ledger.isFavorite("zz"), !filter.favoritesOnly);
    EXPECT_FALSE(ledger.isFavorite("3"));
  }

  // A ledger with nothing set is a valid state: the queries must answer with an empty list, zero
  // or no value. The object is const, so they also have to remain const member functions.
  const MeridianLedger empty;
  EXPECT_TRUE(empty.filtered().empty());
  EXPECT_TRUE(empty.blocks().empty());
  EXPECT_EQ(empty.countryCount(), 0);
  EXPECT_EQ(empty.countIn("eu"), 0);
  EXPECT_EQ(empty.favoriteCount(), 0);
  EXPECT_EQ(empty.bestIn("eu"), std::nullopt);
}

// --- labels -------------------------------------------------------------------

TEST(MeridianLabels, LatencyAndRegionLabels) {
  EXPECT_EQ(msLabel(std::nullopt), "--");
  // Zero is a measured value and must not be taken for a missing one.
  EXPECT_EQ(msLabel(0), "0 ms");
  EXPECT_EQ(msLabel(38), "38 ms");

  const AppLocalizations en(Locale("en"));
  const AppLocalizations zh(Locale("zh"));
  const AppLocalizations de(Locale("de"));
  // Both arrays follow the order of kMeridianRegions, because the loop pairs them by index.
  const char* english[] = {"Asia Pacific", "Middle East & Africa", "North America", "Oceania",
                           "Europe",       "South America",        "Other"};
  const char* chinese[] = {"亚太", "中东非", "北美", "大洋洲", "欧洲", "南美", "其他"};
  for (std::size_t i = 0; i < kMeridianRegions.size(); ++i) {
    EXPECT_EQ(kMeridianRegions[i].label(en), english[i]);
    EXPECT_EQ(kMeridianRegions[i].label(zh), chinese[i]);
    // Looking a label up by region key has to give the same text as asking the region entry
    // itself.
    EXPECT_EQ(regionLabel(kMeridianRegions[i].key, en), english[i]);
  }
  EXPECT_EQ(regionLabel("other", de), "Sonstige");
  EXPECT_EQ(regionLabel("arctic", en), "m_region_arctic");  // no text: the key itself
}

// Order and positions stay the same while the labels follow the language: index 0 is "Seoul" in
// one list and "首尔" in the other. The labels are resolved when the list is made, so a change of
// language calls for a new list.
TEST(MeridianCities, FourCityMarkersInTheLocalizationsLanguage) {
  const std::vector<GeoPoint> en = meridianCities(AppLocalizations(Locale("en")));
  EXPECT_EQ(en, (std::vector<GeoPoint>{{37.57, 126.98, "Seoul", ""},
                                       {25.03, 121.57, "Taipei", ""},
                                       {22.54, 114.06, "Hong Kong", ""},
                                       {34.69, 135.5, "Osaka", ""}}));
  const std::vector<GeoPoint> zh = meridianCities(AppLocalizations(Locale("zh")));
  // The lines below index up to 3, so a shorter list must end the test here.
  ASSERT_EQ(zh.size(), 4u);
  EXPECT_EQ(zh[0].label, "首尔");
  EXPECT_EQ(zh[2].label, "香港");
  EXPECT_EQ(zh[3].lon, 135.5);
}

}  // namespace
}  // namespace selvane::app::meridian
