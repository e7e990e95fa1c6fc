// The node list the home and nodes pages share: made once per catalogue,
// language and latency table, patched for new latencies, made afresh for a
// new catalogue or language.
#include "app/shared/providers/node_list_provider.h"

#include <gtest/gtest.h>

#include "tests/app/shared/node_servers.h"

namespace selvane::app {
namespace {

using meridian::MeridianNodeList;

using fixtures::serverIn;

std::shared_ptr<const std::vector<VpnServer>> catalogue() {
  return std::make_shared<const std::vector<VpnServer>>(
      std::vector<VpnServer>{serverIn("a", "DE"), serverIn("b", "JP"), serverIn("c", "DE")});
}

TEST(SharedNodeList, PagesAskingWithTheSameStateGetOneListAndANewOneAfterAnyChange) {
  state::ProviderContainer container;
  SharedNodeList& lists = *container.read(sharedNodeListProvider);
  EXPECT_EQ(container.read(sharedNodeListProvider).get(), &lists);
  const auto servers = catalogue();
  const LatencyTable first{{"a", 30}, {"b", 90}};

  const MeridianNodeList home = lists.listFor(servers, "en", first);
  const MeridianNodeList nodes = lists.listFor(servers, "en", LatencyTable(first));
  EXPECT_TRUE(nodes.sharesWith(home));
  ASSERT_EQ(home.size(), 3u);
  EXPECT_EQ(&home[0].server(), &(*servers)[0]);
  EXPECT_EQ(home[0].latency(), 30);
  EXPECT_EQ(home[2].latency(), std::nullopt);
  const auto* keys = &home.searchKeys();

  // New latencies: the nodes they name change, the search keys stay, and the
  // list made before keeps what it showed.
  LatencyTable second = first;
  second["a"] = 25;
  second["c"] = 40;
  const MeridianNodeList patched = lists.listFor(servers, "en", second);
  EXPECT_FALSE(patched.sharesWith(home));
  EXPECT_EQ(patched[0].latency(), 25);
  EXPECT_EQ(patched[1].latency(), 90);
  EXPECT_EQ(patched[2].latency(), 40);
  EXPECT_EQ(&patched.searchKeys(), keys);
  EXPECT_EQ(home[0].latency(), 30);
  EXPECT_TRUE(lists.listFor(servers, "en", second).sharesWith(patched));

  // Another language or another catalogue: made afresh.
  const MeridianNodeList chinese = lists.listFor(servers, "zh", second);
  EXPECT_EQ(chinese[0].name(), "德国");
  EXPECT_EQ(chinese[2].latency(), 40);
  const auto reloaded = catalogue();
  const MeridianNodeList fresh = lists.listFor(reloaded, "zh", second);
  EXPECT_EQ(&fresh[1].server(), &(*reloaded)[1]);
  EXPECT_EQ(fresh[1].latency(), 90);
  EXPECT_TRUE(lists.listFor(nullptr, "zh", second).empty());
}

}  // namespace
}  // namespace selvane::app
