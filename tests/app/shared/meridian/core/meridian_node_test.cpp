/*
 * Follows a server record on its way to display data: meridianNodesOf turns servers and a latency
 * map into nodes with name, region, load, status and score, and further functions rank those
 * nodes, group them by country and make map pins from them. The tests set the few server fields
 * that matter and compare the derived values, in part through tables of cases. Scores decide the
 * best node, with usable nodes ahead of those in maintenance, a rule the group and pin tests build
 * on. Link states and the text helpers are checked here as well.
 */
#include "app/shared/meridian/core/meridian_node.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/core/text_case.h"
#include "tests/app/shared/node_servers.h"

namespace selvane::app::meridian {
namespace {

using fixtures::serverIn;

// Makes a single node the way a whole list is made, so these tests run through the same
// derivation. The node is returned by value out of a temporary list and stays usable because it
// keeps its server record alive.
MeridianNode nodeOf(const VpnServer& server, std::optional<int> latency = std::nullopt,
                    std::string_view language = "en") {
  NodeLatencies latencies;
  // An unknown latency gets no entry at all; 0 is a value and is entered.
  if (latency) latencies[server.id] = latency;
  return meridianNodesOf(std::vector<VpnServer>{server}, language, latencies).at(0);
}

// Ids in list order with repeats kept, so one comparison checks both order and membership.
std::vector<std::string> idsOf(const std::vector<MeridianNode>& nodes) {
  std::vector<std::string> ids;
  for (const MeridianNode& node : nodes) ids.push_back(node.id());
  return ids;
}

std::vector<std::string> codesOf(const std::vector<MeridianCountryGroup>& groups) {
  std::vector<std::string> codes;
  for (const MeridianCountryGroup& group : groups) codes.push_back(group.code);
  return codes;
}

// --- load, status and score -------------------------------------------------

struct StatusCase {
  // The defaults describe an active OpenVPN server without load. The cases use designated
  // initializers, which C++ requires in declaration order, so moving a field here can break the
  // table below.
  const char* what;
  bool isActive = true;
  double load = 0;
  // On a scale of 0 to 100, unlike load, where 1.0 is full.
  double loadPercentage = 0;
  bool isFull = false;
  const char* protocolType = "openvpn";
  // No value stands for a missing list; the type and the provider then decide whether the server
  // is supported.
  std::optional<std::vector<std::string>> protocols = std::nullopt;
  const char* provider = "manual";
  std::optional<int> latency = std::nullopt;
  int expectedLoad = 0;
  MeridianNodeStatus expectedStatus = MeridianNodeStatus::online;
  // The latency, or 9999 when it is unknown, plus three tenths of the rounded load, rounded again.
  int expectedScore = 0;
};

class NodeStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NodeStatusTest, LoadStatusAndScoreFollowTheServerRecord) {
  const StatusCase& c = GetParam();
  VpnServer server = serverIn("1", "DE");
  server.isActive = c.isActive;
  server.load = c.load;
  server.loadPercentage = c.loadPercentage;
  server.isFull = c.isFull;
  server.vpnProtocolType = c.protocolType;
  server.protocols = c.protocols;
  server.provider = c.provider;
  const MeridianNode node = nodeOf(server, c.latency);
  EXPECT_EQ(node.load(), c.expectedLoad);
  // Compared as text, so that a failure names the two statuses.
  EXPECT_EQ(toString(node.status()), toString(c.expectedStatus));
  // Busy nodes remain usable; maintenance is the one status that is not.
  EXPECT_EQ(node.usable(), c.expectedStatus != MeridianNodeStatus::maintenance);
  EXPECT_EQ(node.score(), c.expectedScore);
  EXPECT_EQ(node.latency(), c.latency);
}

using S = MeridianNodeStatus;
using Protocols = std::vector<std::string>;

// Load 42 adds 12.6, rounded to 13, and load 15 adds 4.5, rounded to 5, which with 40 ms makes 45.
// Busy starts at a rounded load of 70, so 69.5 reaches it and 69.4 does not. Maintenance goes
// before busy but leaves the score alone: the inactive server with 20 ms and load 10 still scores
// 23. A percentage of 150 is cut to 100 and counts as busy, whereas a fraction of 1.0 means full
// and so maintenance.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeStatusTest,
    ::testing::Values(
        // Load: the percentage when above 0, else the fraction; rounded half away from zero, clamped.
        StatusCase{.what = "fraction", .load = 0.42, .expectedLoad = 42, .expectedScore = 9999 + 13},
        StatusCase{.what = "percentage wins",
                   .load = 0.9,
                   .loadPercentage = 12,
                   .expectedLoad = 12,
                   .expectedScore = 9999 + 4},
        StatusCase{.what = "69.5 rounds up to busy",
                   .loadPercentage = 69.5,
                   .expectedLoad = 70,
                   .expectedStatus = S::busy,
                   .expectedScore = 9999 + 21},
        StatusCase{.what = "just below busy", .loadPercentage = 69.4, .expectedLoad = 69, .expectedScore = 9999 + 21},
        StatusCase{.what = "above 100 clamps",
                   .loadPercentage = 150,
                   .expectedLoad = 100,
                   .expectedStatus = S::busy,
                   .expectedScore = 9999 + 30},
        StatusCase{.what = "negative fraction", .load = -0.3, .expectedLoad = 0, .expectedScore = 9999},
        StatusCase{.what = "score rounds 4.5 up",
                   .loadPercentage = 15,
                   .latency = 40,
                   .expectedLoad = 15,
                   .expectedScore = 45},
        StatusCase{.what = "zero latency counts", .latency = 0, .expectedScore = 0},
        // Maintenance: inactive, full, or no supported protocol.
        StatusCase{.what = "full by fraction",
                   .load = 1.0,
                   .expectedLoad = 100,
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999 + 30},
        StatusCase{.what = "full by flag",
                   .load = 0.1,
                   .isFull = true,
                   .expectedLoad = 10,
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999 + 3},
        StatusCase{.what = "inactive",
                   .isActive = false,
                   .load = 0.1,
                   .latency = 20,
                   .expectedLoad = 10,
                   .expectedStatus = S::maintenance,
                   .expectedScore = 23},
        StatusCase{.what = "unsupported",
                   .protocolType = "shadowsocks",
                   .protocols = Protocols{"shadowsocks"},
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999},
        StatusCase{.what = "unsupported, no list",
                   .protocolType = "shadowsocks",
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999},
        StatusCase{.what = "wireguard in the list",
                   .protocolType = "shadowsocks",
                   .protocols = Protocols{"shadowsocks", "wireguard"},
                   .expectedScore = 9999},
        StatusCase{.what = "openvpn in the list",
                   .protocolType = "ikev2",
                   .protocols = Protocols{"openvpn"},
                   .expectedScore = 9999},
        StatusCase{.what = "only two names are looked for in the list",
                   .protocolType = "shadowsocks",
                   .protocols = Protocols{"vless"},
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999},
        StatusCase{.what = "types match exactly",
                   .protocolType = "OpenVPN",
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999},
        StatusCase{.what = "wireguard", .protocolType = "wireguard", .expectedScore = 9999},
        StatusCase{.what = "v2ray family", .protocolType = "trojan", .expectedScore = 9999},
        StatusCase{.what = "vmess", .protocolType = "vmess", .expectedScore = 9999},
        StatusCase{.what = "oneconnect type", .protocolType = "oneconnect", .expectedScore = 9999},
        // The connection core connects OpenConnect nodes on a road of their own.
        StatusCase{.what = "openconnect type", .protocolType = "openconnect", .expectedScore = 9999},
        StatusCase{.what = "openconnect, busy",
                   .loadPercentage = 80,
                   .protocolType = "openconnect",
                   .expectedLoad = 80,
                   .expectedStatus = S::busy,
                   .expectedScore = 9999 + 24},
        StatusCase{.what = "openconnect, inactive",
                   .isActive = false,
                   .protocolType = "openconnect",
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999},
        StatusCase{.what = "openconnect only in the list",
                   .protocolType = "shadowsocks",
                   .protocols = Protocols{"openconnect"},
                   .expectedStatus = S::maintenance,
                   .expectedScore = 9999},
        StatusCase{.what = "oneconnect provider",
                   .protocolType = "shadowsocks",
                   .provider = "oneconnect",
                   .expectedScore = 9999}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return "case" + std::to_string(info.index); });

// --- name, region and coordinates ---------------------------------------------

struct PlaceCase {
  // Input as it stands in the server record; upperCode below is what the node makes of it.
  const char* code;
  const char* country;
  const char* language;
  const char* name;
  const char* region;
  const char* upperCode;
  // The label also tells whether a point is expected: "--" stands for a place without coordinates.
  const char* coords;
};

class NodePlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(NodePlaceTest, NameRegionAndPointComeFromTheCountryTable) {
  const PlaceCase& c = GetParam();
  VpnServer server = serverIn("1", c.code);
  server.country = c.country;
  const MeridianNode node = nodeOf(server, std::nullopt, c.language);
  EXPECT_EQ(node.name(), c.name);
  EXPECT_EQ(node.region(), c.region);
  EXPECT_EQ(node.countryCode(), c.upperCode);
  EXPECT_EQ(node.coords(), c.coords);
  // The std::string is needed, as two const char* would be compared by address. The next line
  // rules out a node with just one of its coordinates.
  EXPECT_EQ(node.lat().has_value(), std::string(c.coords) != "--");
  EXPECT_EQ(node.lon().has_value(), node.lat().has_value());
}

// The country text is ignored when the code has a table row, so "jp" with "Tokyo" is named Japan.
// Otherwise the name is the country text or, if that is empty, the upper-cased code. The last two
// codes become "IT" and "SS" through case mapping and still get no point; looking up the mapped
// text would turn the first one into Italy.
INSTANTIATE_TEST_SUITE_P(Cases, NodePlaceTest,
                         ::testing::Values(PlaceCase{"jp", "Tokyo", "en", "Japan", "apac", "JP", "36.14°N 138.44°E"},
                                           PlaceCase{"DE", "Frankfurt", "zh", "德国", "eu", "DE", "50.96°N 9.68°E"},
                                           PlaceCase{"De", "", "fr", "Allemagne", "eu", "DE", "50.96°N 9.68°E"},
                                           PlaceCase{"JP", "", "ru", "Japan", "apac", "JP",
                                                     "36.14°N 138.44°E"},  // unknown language
                                           PlaceCase{"AR", "", "en", "Argentina", "sa", "AR", "33.50°S 64.17°W"},
                                           // Outside the table: still a node, named after its country or its code.
                                           PlaceCase{"XX", "Atlantis", "zh", "Atlantis", "other", "XX", "--"},
                                           PlaceCase{"xx", "", "en", "XX", "other", "XX", "--"},
                                           PlaceCase{"usa", "", "en", "USA", "other", "USA", "--"},
                                           PlaceCase{"", "", "en", "", "other", "", "--"},
                                           PlaceCase{"é1", "", "en", "É1", "other", "É1", "--"},
                                           PlaceCase{"../etc", "", "en", "../ETC", "other", "../ETC", "--"},
                                           // A key only when two ASCII letters before any case mapping.
                                           PlaceCase{"\u0131t", "", "en", "IT", "other", "IT", "--"},
                                           PlaceCase{"\u00df", "", "en", "SS", "other", "SS", "--"}));

TEST(MeridianNode, CoordinateLabelsUseHemisphereLettersAndTwoDecimals) {
  struct Case {
    std::optional<double> lat, lon;
    const char* label;
  };
  // 12.125 and 0.375 have exact binary forms, so they are true ties. 12.13 shows that ties round
  // away from zero, where rounding to even would give 12.12. The letter comes from the sign before
  // rounding: -0.001 prints as 0.00 but stays S, while 0.0 counts as N and E. If either coordinate
  // is missing, the whole label is "--".
  const Case cases[] = {
      {-33.5, -64.17, "33.50°S 64.17°W"}, {0.0, 0.0, "0.00°N 0.00°E"}, {35.685, 139.69, "35.69°N 139.69°E"},
      {12.125, -0.375, "12.13°N 0.38°W"}, {1.0, std::nullopt, "--"},   {std::nullopt, 1.0, "--"},
      {-0.001, 180.0, "0.00°S 180.00°E"},
  };
  for (const Case& c : cases) {
    // Built directly, past the country table, so that the coordinates can be chosen freely. The
    // empty record is there because the constructor refuses a null server.
    const MeridianNode node(std::make_shared<const VpnServer>(), "x", "other", std::nullopt, 0,
                            MeridianNodeStatus::online, c.lat, c.lon);
    EXPECT_EQ(node.coords(), c.label);
  }
}

TEST(MeridianNode, KeepsListOrderAndSharesTheServerRecords) {
  // The id "b" occurs twice and both nodes stay: there is one node per list entry, not one per id.
  auto servers = std::make_shared<const std::vector<VpnServer>>(
      std::vector<VpnServer>{serverIn("b", "DE"), serverIn("a", "US"), serverIn("b", "FR")});
  const std::vector<MeridianNode> nodes = meridianNodesOf(servers, "en", {{"a", 12}, {"b", std::nullopt}});
  EXPECT_EQ(idsOf(nodes), (std::vector<std::string>{"b", "a", "b"}));
  // Equal addresses show that the node refers into the shared list instead of holding a copy.
  EXPECT_EQ(&nodes[0].server(), &(*servers)[0]);
  EXPECT_EQ(nodes[1].latency(), 12);
  EXPECT_EQ(nodes[0].latency(), std::nullopt);  // a null entry is unknown
  EXPECT_TRUE(meridianNodesOf(std::vector<VpnServer>{}, "en", {}).empty());

  // The nodes keep the list alive after the caller lets go of it.
  const VpnServer* first = &(*servers)[0];
  // Gives up the test's own reference. If the nodes held bare pointers, the reads below would
  // touch freed memory.
  servers.reset();
  EXPECT_EQ(&nodes[0].server(), first);
  EXPECT_EQ(nodes[0].server().countryCode, "DE");
  // A null record is refused at construction, so a node that exists has a server to refer to.
  EXPECT_THROW(MeridianNode(nullptr, "x", "other", std::nullopt, 0, MeridianNodeStatus::online, 0.0, 0.0),
               std::invalid_argument);
}

// The nodes made from one list share a place per country code and country
// text; nodes that differ in either keep their own names and points.
TEST(MeridianNode, NodesOfOneCountryShareTheirPlaceAndNoOtherNodesDo) {
  auto in = [](std::string id, std::string code, std::string country) {
    VpnServer server = serverIn(std::move(id), std::move(code));
    server.country = std::move(country);
    return server;
  };
  // "a" and "f" agree in code and country, "b" differs from them in the case of its code, and "d"
  // has the code "ZZ" in common with "c" and "e" but not the country. "g" has neither code nor
  // country and must still become a node, with an empty name.
  auto servers = std::make_shared<const std::vector<VpnServer>>(std::vector<VpnServer>{
      in("a", "DE", "Berlin"), in("b", "de", "Berlin"), in("c", "ZZ", "Atlantis"), in("d", "ZZ", "Lemuria"),
      in("e", "ZZ", "Atlantis"), in("f", "DE", "Berlin"), in("g", "", "")});
  const std::vector<MeridianNode> nodes = meridianNodesOf(servers, "en", {});
  const std::vector<std::string> names{"Germany", "Germany", "Atlantis", "Lemuria", "Atlantis", "Germany", ""};
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].name(), names[i]) << i;
  EXPECT_EQ(nodes[1].countryCode(), "DE");
  EXPECT_EQ(nodes[3].region(), "other");
  EXPECT_FALSE(nodes[3].lat());
  EXPECT_EQ(nodes[1].lat(), nodes[0].lat());
  // The same string object, not just equal text. This is asked of "a" and "f", which are written
  // alike; "b" with its lower-case code is held to equal values alone.
  EXPECT_EQ(&nodes[0].name(), &nodes[5].name());
  EXPECT_EQ(&nodes[2].name(), &nodes[4].name());
  // Sharing by code alone would give "d" the name Atlantis.
  EXPECT_NE(&nodes[2].name(), &nodes[3].name());
  // Each node still names its own record.
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(&nodes[i].server(), &(*servers)[i]);
}

// New measurements applied to nodes already made give what making them afresh
// gives: entries added, changed, set to none and dropped, a repeated id.
TEST(MeridianNode, NewLatenciesAppliedToMadeNodesMatchNodesMadeAfresh) {
  auto servers = std::make_shared<const std::vector<VpnServer>>(std::vector<VpnServer>{
      serverIn("a", "DE"), serverIn("b", "US"), serverIn("c", "FR"), serverIn("b", "JP"), serverIn("d", "ZZ")});
  // "x" belongs to no server, and the server "d" has no entry.
  const NodeLatencies before{{"a", 12}, {"b", 40}, {"c", 7}, {"x", 3}};
  // In turn: nothing changed; everything dropped; "b" going from 40 to 41, "c" set to none and "d"
  // added; "a" and "c" dropped, with an "e" that no server has. Two servers carry the id "b", so
  // its new value must reach both nodes.
  const std::vector<NodeLatencies> afters{
      before, {}, {{"a", 12}, {"b", 41}, {"c", std::nullopt}, {"d", 90}}, {{"b", 40}, {"e", 5}}};
  const std::vector<MeridianNode> made = meridianNodesOf(servers, "en", before);
  for (const NodeLatencies& after : afters) {
    // The second argument is the map the nodes were made with. Any other map there would not
    // describe the latencies they hold now.
    const std::vector<MeridianNode> patched = withLatencies(made, before, after);
    // The result to match, made from the servers with no use of the earlier nodes.
    const std::vector<MeridianNode> fresh = meridianNodesOf(servers, "en", after);
    ASSERT_EQ(patched.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(patched[i].id(), fresh[i].id());
      EXPECT_EQ(patched[i].latency(), fresh[i].latency()) << i;
      EXPECT_EQ(patched[i].name(), fresh[i].name());
      EXPECT_EQ(patched[i].status(), fresh[i].status());
      // Patching must go on sharing the original records, not copy them.
      EXPECT_EQ(&patched[i].server(), &(*servers)[i]);
    }
  }
}

TEST(MeridianNode, MapPinsCarryTheNodeAndTheMapStatusOfTheSameName) {
  VpnServer server = serverIn("7", "jp");
  // A load of 80 makes the node busy, and the pin takes that status over. The id, point and name
  // come from the node, the second label from the caller.
  server.loadPercentage = 80;
  const MapNode pin = nodeOf(server).toMapNode("2 nodes");
  EXPECT_EQ(pin, (MapNode{"7", 36.143, 138.442, "Japan", "2 nodes", MapNodeStatus::busy}));
  // "XX" has no table row and so no coordinates. Asking for a pin then throws, so a caller has to
  // make sure of a point first.
  EXPECT_THROW(nodeOf(serverIn("8", "XX")).toMapNode("x"), std::logic_error);

  EXPECT_EQ(mapStatusOf(MeridianNodeStatus::online), MapNodeStatus::online);
  EXPECT_EQ(mapStatusOf(MeridianNodeStatus::busy), MapNodeStatus::busy);
  EXPECT_EQ(mapStatusOf(MeridianNodeStatus::maintenance), MapNodeStatus::maintenance);
  // The type name is part of the text, which keeps the busy of one enum apart from the busy of the
  // other.
  EXPECT_EQ(toString(MeridianNodeStatus::maintenance), "MeridianNodeStatus.maintenance");
  EXPECT_EQ(toString(MapNodeStatus::busy), "MapNodeStatus.busy");
  EXPECT_EQ(toString(LinkState::disconnecting), "LinkState.disconnecting");
}

// Every connection state, and none yet, lands on the link state the surfaces draw.
TEST(LinkStateOf, MapsEveryConnectionState) {
  const struct {
    std::optional<VpnState> state;
    LinkState link;
  } cases[] = {
      {std::nullopt, LinkState::idle},
      {VpnState::disconnected, LinkState::idle},
      {VpnState::connecting, LinkState::connecting},
      {VpnState::connected, LinkState::connected},
      {VpnState::disconnecting, LinkState::disconnecting},
      {VpnState::error, LinkState::failed},
      {VpnState::reconnecting, LinkState::connecting},
      {VpnState::preparing, LinkState::connecting},
      {VpnState::authenticating, LinkState::connecting},
      {VpnState::denied, LinkState::failed},
      {VpnState::waitConnection, LinkState::connecting},
  };
  // The rows are written by hand, so a state added to VpnState is covered once it gets a row. The
  // stages on the way to a connection, reconnecting included, share one link state, and denied
  // counts as a failure just like error.
  for (const auto& c : cases) {
    EXPECT_EQ(linkStateOf(c.state), c.link) << (c.state ? toString(*c.state) : std::string("no state"));
  }
}

// --- best node and automatic node ---------------------------------------------

struct Candidate {
  // The position in the list becomes the server id, so a case can name its winner by index.
  std::optional<int> latency;
  double loadPercentage = 0;
  bool active = true;
};

struct PickCase {
  const char* what;
  std::vector<Candidate> nodes;
  int best;  // index, -1: none
  // Can differ from best when no node is usable, because the first node of the list is then taken
  // whatever its score.
  int autoPick;
};

class BestNodeTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(BestNodeTest, BestOfListAndAutomaticPick) {
  const PickCase& c = GetParam();
  std::vector<VpnServer> servers;
  NodeLatencies latencies;
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    VpnServer server = serverIn(std::to_string(i), "DE");
    server.loadPercentage = c.nodes[i].loadPercentage;
    server.isActive = c.nodes[i].active;
    if (c.nodes[i].latency) latencies[server.id] = c.nodes[i].latency;
    servers.push_back(server);
  }
  const std::vector<MeridianNode> nodes = meridianNodesOf(servers, "en", latencies);
  // For bestNodeOf an empty list is an invalid argument, while autoNodeOf answers it with no
  // value. Callers that may have no nodes need the second, or a check of their own.
  if (c.best < 0) {
    EXPECT_THROW(bestNodeOf(nodes), std::invalid_argument);
  } else {
    EXPECT_EQ(bestNodeOf(nodes).id(), std::to_string(c.best));
  }
  const std::optional<MeridianNode> pick = autoNodeOf(nodes);
  if (c.autoPick < 0) {
    EXPECT_FALSE(pick);
  } else {
    // Has to hold before pick is dereferenced.
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->id(), std::to_string(c.autoPick));
  }
}

// 40 ms at load 20 scores 40 + 6 = 46 and beats 38 + 9 = 47, although the second node answers
// faster. The tie is between 50, 41 + 9 and 47 + 3. An unknown latency loses to 5000 + 27. The
// node in maintenance at 1 ms loses to usable ones at 200 and 300. When none is usable, bestNodeOf
// takes the lowest score, here the earlier of the two at 100, whereas autoNodeOf takes index 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BestNodeTest,
    ::testing::Values(PickCase{"scores 46 and 47", {{40, 20}, {38, 30}}, 0, 0},
                      PickCase{"lower score later", {{40, 30}, {38, 20}}, 1, 1},
                      PickCase{"equal scores keep the earliest", {{50, 0}, {41, 30}, {47, 10}}, 0, 0},
                      PickCase{"unknown latency scores 9999", {{std::nullopt, 0}, {5000, 90}}, 1, 1},
                      PickCase{"maintenance never beats a usable node", {{1, 0, false}, {300, 0}, {200, 0}}, 2, 2},
                      PickCase{"all in maintenance", {{300, 0, false}, {100, 0, false}, {100, 0, false}}, 1, 0},
                      PickCase{"one node", {{std::nullopt, 0, false}}, 0, 0}, PickCase{"empty", {}, -1, -1}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return "case" + std::to_string(info.index); });

// --- groups -------------------------------------------------------------------

struct Row {
  // Ids are strings chosen by the test, and the expected lists below refer to them.
  const char* id;
  const char* code;
  std::optional<int> latency;
  bool active = true;
  const char* country = "";
};

// Goes through meridianNodesOf, so the groups are tested on derived names, regions and statuses
// rather than on values set by hand. Latencies are entered by id, so rows meant to differ in
// latency need different ids.
std::vector<MeridianNode> nodesOf(const std::vector<Row>& rows) {
  std::vector<VpnServer> servers;
  NodeLatencies latencies;
  for (const Row& row : rows) {
    VpnServer server = serverIn(row.id, row.code);
    server.isActive = row.active;
    server.country = row.country;
    if (row.latency) latencies[server.id] = row.latency;
    servers.push_back(server);
  }
  return meridianNodesOf(servers, "en", latencies);
}

// The nodes of a group keep the input order 1, 3, 4, but the groups themselves are sorted: FR with
// 20 ms goes before DE, whose best is 30, although DE came first in the input.
TEST(CountryGroups, CollectNodesUnderTheUpperCasedCodeInInputOrder) {
  const auto groups = groupByCountry(nodesOf({{"1", "de", 80}, {"2", "FR", 20}, {"3", "DE", 30}, {"4", "De", 90}}));
  // ASSERT, because groups[1] is read right after it.
  ASSERT_EQ(codesOf(groups), (std::vector<std::string>{"FR", "DE"}));
  const MeridianCountryGroup& germany = groups[1];
  EXPECT_EQ(germany.name, "Germany");
  EXPECT_EQ(germany.region, "eu");
  EXPECT_EQ(idsOf(germany.nodes), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(germany.bestLatency(), 30);
  EXPECT_EQ(germany.bestNode().id(), "3");
}

TEST(CountryGroups, CountUsableNodesAndTakeTheBestLatencyFromThemOnly) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    int usable;
    std::optional<int> bestLatency;
    // Expected even for a group without a usable node, unlike bestLatency.
    const char* bestNode;
  };
  // In the first case the 5 ms belong to a node in maintenance, so "3" with 40 is best. In the
  // second, "2" wins despite its unknown latency because it is the usable one, and the group then
  // has no latency to show. In the last, bestNode still picks "2" for its 10 ms, but bestLatency
  // stays empty since no node can be used.
  const Case cases[] = {
      {"maintenance latency ignored", {{"1", "DE", 5, false}, {"2", "DE", 50}, {"3", "DE", 40}}, 2, 40, "3"},
      {"usable node without latency", {{"1", "DE", 5, false}, {"2", "DE", std::nullopt}}, 1, std::nullopt, "2"},
      {"all in maintenance", {{"1", "DE", 50, false}, {"2", "DE", 10, false}}, 0, std::nullopt, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto groups = groupByCountry(nodesOf(c.rows));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].usableCount(), c.usable);
    // allMaintenance has to agree with the count: true exactly when no node is usable.
    EXPECT_EQ(groups[0].allMaintenance(), c.usable == 0);
    EXPECT_EQ(groups[0].bestLatency(), c.bestLatency);
    EXPECT_EQ(groups[0].bestNode().id(), c.bestNode);
  }
}

TEST(CountryGroups, SortByBestLatencyThenNameAndCountriesByRegionFirst) {
  const std::vector<MeridianNode> nodes = nodesOf({
      {"1", "XX", 1, true, "Atlantis"},  // other
      {"2", "BR", 400},                  // sa
      {"3", "DE", 5},                    // eu
      {"4", "AU", 50},                   // oc
      {"5", "US", 10},                   // na
      {"6", "EG", 300},                  // mea
      {"7", "JP", 200},                  // apac
      {"8", "SG", 100},                  // apac
      {"9", "KR", std::nullopt},         // apac, latency unknown: 9999
      {"10", "CN", 9999},                // apac, equal key to KR: by name ("China" < "South Korea")
      {"11", "FR", 5},                   // eu, ties DE on latency: by name ("France" < "Germany")
  });
  // Sorted by latency with no regard to region, so XX leads with 1 ms. FR and DE tie at 5, CN and
  // KR at 9999, and the names settle both ties.
  EXPECT_EQ(codesOf(groupByCountry(nodes)),
            (std::vector<std::string>{"XX", "FR", "DE", "US", "AU", "SG", "JP", "EG", "BR", "CN", "KR"}));
  // The order of the region table comes first, and latency and name decide within a region. XX
  // therefore moves from first to last although it is the fastest.
  EXPECT_EQ(codesOf(countriesOf(nodes)),
            (std::vector<std::string>{"SG", "JP", "CN", "KR", "EG", "US", "AU", "FR", "DE", "BR", "XX"}));
  EXPECT_TRUE(countriesOf({}).empty());
}

TEST(CountryGroups, QuickCountriesSkipGroupsWithoutAUsableNode) {
  const std::vector<MeridianNode> nodes = nodesOf({
      {"1", "JP", 10, false},
      {"2", "DE", 50},
      {"3", "US", 20},
      {"4", "US", 5, false},
  });
  // JP is missing because its one node is in maintenance. US goes before DE by its usable 20 ms;
  // the 5 ms of "4" do not count. The limit is an upper bound, so asking for 4 gives the 2 there
  // are.
  EXPECT_EQ(codesOf(quickCountriesOf(nodes, 4)), (std::vector<std::string>{"US", "DE"}));
  EXPECT_EQ(codesOf(quickCountriesOf(nodes, 1)), (std::vector<std::string>{"US"}));
  EXPECT_TRUE(quickCountriesOf(nodes, 0).empty());
  // A negative limit must act like zero. Converted to an unsigned size it would become a huge
  // limit and let every group through.
  EXPECT_TRUE(quickCountriesOf(nodes, -2).empty());
}

TEST(CountryGroups, PinsStandAtTheBestNodeOfEachCountryWithCoordinates) {
  const std::vector<MeridianNode> nodes = nodesOf({
      {"1", "DE", 80},
      {"2", "XX", 1, true, "Atlantis"},  // no point on the map: no pin
      {"3", "de", 30},
      {"4", "JP", std::nullopt, false},
  });
  std::vector<std::string> labelled;
  // The second label is left to the caller. The callback notes each group it is asked about, which
  // shows below that XX, having no pin, is not asked for a label either.
  const std::vector<MapNode> pins = countryPinsOf(nodes, [&](const MeridianCountryGroup& group) {
    labelled.push_back(group.code);
    return std::to_string(group.nodes.size()) + " nodes";
  });
  // JP goes first although it has no latency and DE has 30 ms, because region order comes before
  // latency. The German pin carries the id of "3", the faster of its two nodes, and the label
  // counts both. A country wholly in maintenance keeps its pin and shows that status.
  EXPECT_EQ(pins, (std::vector<MapNode>{
                      {"4", 36.143, 138.442, "Japan", "1 nodes", MapNodeStatus::maintenance},
                      {"3", 50.962, 9.678, "Germany", "2 nodes", MapNodeStatus::online},
                  }));
  EXPECT_EQ(labelled, (std::vector<std::string>{"JP", "DE"}));
}

// --- text helpers ---------------------------------------------------------------

TEST(TextCase, FoldsUnicodeAndOrdersByUtf16CodeUnits) {
  EXPECT_EQ(upperCased("de"), "DE");
  // Letters beyond ASCII are mapped too, which a byte-by-byte toupper in the C locale would not
  // do.
  EXPECT_EQ(upperCased("émile"), "ÉMILE");
  EXPECT_EQ(lowerCased("ÜBER Tokyo"), "über tokyo");
  // Text without upper and lower case comes back unchanged.
  EXPECT_EQ(lowerCased("东京"), "东京");

  EXPECT_TRUE(codeUnitLess("Chad", "China"));
  // Equal strings are not less than each other, as std::sort requires of its comparison.
  EXPECT_FALSE(codeUnitLess("China", "China"));
  // A string that is the beginning of another sorts before it.
  EXPECT_TRUE(codeUnitLess("Chin", "China"));
  EXPECT_TRUE(codeUnitLess("Zambia", "Åland"));  // plain ASCII before Latin-1
  // U+1F600 is a surrogate pair (0xD83D ...), which sorts before U+FF21 though its UTF-8 bytes sort after.
  EXPECT_TRUE(codeUnitLess("x\U0001F600", "x\uFF21"));
  EXPECT_FALSE(codeUnitLess("x\uFF21", "x\U0001F600"));
  // Both characters begin with the surrogate 0xD83D and differ in the second unit, 0xDE00 against
  // 0xDE01, so the comparison has to go on past the first.
  EXPECT_TRUE(codeUnitLess("\U0001F600", "\U0001F601"));
}

}  // namespace
}  // namespace selvane::app::meridian
