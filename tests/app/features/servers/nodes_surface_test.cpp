// The nodes surface as a user drives it: filters, search, favourites, the
// smart pick, selection, switching (also while a connection is being made)
// and its toast, on the desktop and the phone frame.
#include <QSizeF>

#include "tests/app/features/servers/servers_test_fixture.h"
#include "tests/support/window_sizes.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::app::testing {
namespace {

using namespace std::chrono_literals;
using meridian::MeridianNode;

std::vector<std::string> filteredIds(MeridianNodesSurfaceState& s) {
  std::vector<std::string> ids;
  for (const MeridianNode& node : s.ledger()->filtered()) ids.push_back(node.id());
  return ids;
}

class NodesSurfaceTest : public ServersTest {
 protected:
  bool focusedField() { return ui::focusedTextInputClient(tester->root()) != nullptr; }
  // Types into the search field as a user does (each key an edit).
  void search(const std::string& text) {
    auto fields = tester->findByType("TextFieldView");
    ASSERT_FALSE(fields.empty());
    tester->tap(tester->centerOf(fields.front()));
    tester->pump(400ms);  // past the field's double-tap window
    tester->settle();
    ASSERT_TRUE(focusedField()) << "the search field has no focus " << fields.size() << " "
                                << tester->rectOf(fields.front()).x() << "," << tester->rectOf(fields.front()).y() << " "
                                << tester->rectOf(fields.front()).width() << "x" << tester->rectOf(fields.front()).height();
    for (QChar c : QString::fromStdString(text)) {
      tester->pressKey(0, 0, QString(c).toStdString());
      tester->settle();
    }
  }
};

TEST_F(NodesSurfaceTest, RegionChipsAndSidebarFilterTheListButNotTheHeadCounts) {
  open(kDesktop);
  auto& s = surface();
  EXPECT_EQ(s.ledger()->visibleCount(), 11);
  EXPECT_TRUE(shows("9 countries / regions · 11 exits"));
  EXPECT_TRUE(shows("All regions"));

  tapButton("Asia Pacific, 3");  // the chip: label and node count
  EXPECT_EQ(s.region(), std::optional<std::string>("apac"));
  EXPECT_EQ(filteredIds(s), (std::vector<std::string>{"jp1", "jp2", "sg1"}));
  EXPECT_TRUE(shows("9 countries / regions · 11 exits"));  // the head counts all nodes
  EXPECT_TRUE(shows("2 countries · 3 nodes"));              // the block's own tally
  EXPECT_TRUE(shows("best 38 ms"));

  // "Other" has no node: its chip and sidebar row still stand, with 0 and "—".
  ASSERT_TRUE(semanticsNode("Other, 0"));
  ASSERT_TRUE(semanticsNode("Other, 0 / 0"));
  tapButton("Other, 0 / 0");
  EXPECT_TRUE(s.ledger()->filtered().empty());
  EXPECT_TRUE(shows("No matching nodes"));
  tapText("Clear filters");
  EXPECT_EQ(s.region(), std::nullopt);
  EXPECT_EQ(s.ledger()->visibleCount(), 11);
  EXPECT_TRUE(s.autoMode());  // clearing the filters leaves the pick alone
}

TEST_F(NodesSurfaceTest, SearchComparesUnicodeTextCaseFoldedAndCodesWhole) {
  open(kDesktop);
  auto& s = surface();
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {"   ", {"jp1", "jp2", "sg1", "us1", "us2", "de1", "fr1", "ch1", "br1", "za1", "au1"}},
      {"jp", {"jp1", "jp2"}},           // the code, whole, even though no name holds it
      {"JP", {"jp1", "jp2"}},
      {"j", {"jp1", "jp2", "za1"}},     // one letter: only inside names and ids
      {"zürich", {"ch1"}},              // "ZÜRICH" folded, not compared as bytes
      {"SÃO", {"br1"}},
      {"tokyo 2", {"jp2"}},
      {"france", {"fr1"}},              // the display name (the country's)
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    s.setQuery(c.query);
    tester->settle();
    EXPECT_EQ(filteredIds(s), c.ids) << c.query;
  }
  // Spaces only: no query at all, and no clear button.
  s.setQuery("  ");
  tester->settle();
  EXPECT_EQ(s.query(), "");
  EXPECT_FALSE(semanticsNode("Clear search"));
}

TEST_F(NodesSurfaceTest, TypingFiltersAndTheClearButtonEmptiesTheField) {
  open(kDesktop);
  auto& s = surface();
  search("sing");
  EXPECT_EQ(s.query(), "sing");
  EXPECT_EQ(filteredIds(s), (std::vector<std::string>{"sg1"}));
  tapButton("Clear search");
  EXPECT_EQ(s.query(), "");
  EXPECT_EQ(s.ledger()->visibleCount(), 11);
  // Ctrl+F gives the field the focus again.
  tester->pressKey(Qt::Key_F, Qt::ControlModifier);
  tester->settle();
  tester->pressKey(0, 0, "z");
  tester->settle();
  EXPECT_EQ(s.query(), "z");
}

// The grid under the list is painted once: a keystroke changes the list
// over it, not the grid.
TEST_F(NodesSurfaceTest, TypingInTheSearchLeavesTheGridAsPainted) {
  for (const QSizeF size : {kDesktop, kPhone}) {
    SCOPED_TRACE(size.width());
    open(size);
    const ui::RenderBox& grid = tester->renderOf(tester->one(tester->findByType("GraticuleBackdrop")));
    const int paints = grid.paintCount();
    ASSERT_GT(paints, 0);
    search("sing");
    EXPECT_EQ(filteredIds(surface()), (std::vector<std::string>{"sg1"}));
    EXPECT_EQ(grid.paintCount(), paints);
  }
}

TEST_F(NodesSurfaceTest, FavouritesToggleFromTheStarWithoutSelectingTheRow) {
  open(kDesktop);
  auto& s = surface();
  tapButton("Add Singapore to favorites");
  EXPECT_EQ(container->read(favoriteServersProvider), (std::vector<std::string>{"sg1"}));
  EXPECT_TRUE(s.autoMode());  // the row was not selected
  EXPECT_EQ(s.pendingId(), std::nullopt);
  ASSERT_TRUE(semanticsNode("Remove Singapore from favorites"));

  // A favourite of a node not in the list does not count.
  tester->scheduler().run(container->read(favoriteServersProvider.notifier())->toggleFavorite("gone"));
  tester->settle();
  ASSERT_TRUE(semanticsNode("Favorites only, 1 nodes"));
  tapButton("Favorites only, 1 nodes");
  EXPECT_TRUE(s.favoritesOnly());
  EXPECT_EQ(filteredIds(s), (std::vector<std::string>{"sg1"}));
}

// A screen reader meets each row and its star as two controls side by side:
// neither holds the other, each has its own part of the row, and Tab moves
// from the row to its star, where Space stars the node without selecting it.
TEST_F(NodesSurfaceTest, EachRowAndItsStarAreSiblingControlsReachedByTab) {
  for (const QSizeF size : {kDesktop, kPhone}) {
    SCOPED_TRACE(size.width());
    open(size);
    const ui::SemanticsNode tree = tester->root().semantics();
    // The parent of the node labelled `label`, searched from `node`.
    std::function<const ui::SemanticsNode*(const ui::SemanticsNode&, const std::string&)> parentOf =
        [&](const ui::SemanticsNode& node, const std::string& label) -> const ui::SemanticsNode* {
      for (const auto& child : node.children) {
        if (child.data.label == label) return &node;
        if (const ui::SemanticsNode* hit = parentOf(child, label)) return hit;
      }
      return nullptr;
    };
    const std::string rowLabel = "Singapore, Singapore, latency 45 ms";
    const std::string starLabel = "Add Singapore to favorites";
    const ui::SemanticsNode* row = tree.findByLabel(rowLabel);
    const ui::SemanticsNode* star = tree.findByLabel(starLabel);
    ASSERT_TRUE(row && star);
    EXPECT_TRUE(row->data.button);
    EXPECT_TRUE(star->data.button);
    EXPECT_EQ(parentOf(tree, rowLabel), parentOf(tree, starLabel));
    EXPECT_FALSE(row->rect.intersects(star->rect));
    EXPECT_NEAR(row->rect.right(), star->rect.left(), 0.5);
    EXPECT_EQ(row->rect.height(), star->rect.height());
    // No control anywhere on the page holds another (maintenance rows too).
    std::function<void(const ui::SemanticsNode&, const ui::SemanticsNode*)> noNesting =
        [&](const ui::SemanticsNode& node, const ui::SemanticsNode* button) {
          if (node.data.button && button) {
            ADD_FAILURE() << "\"" << node.data.label << "\" inside \"" << button->data.label << "\"";
          }
          for (const auto& child : node.children) noNesting(child, node.data.button ? &node : button);
        };
    noNesting(tree, nullptr);

    ui::FocusManager& focus = tester->root().focusManager();
    bool onRow = false;
    for (int i = 0; i < 200 && !onRow; ++i) {
      tester->pressKey(Qt::Key_Tab);
      tester->settle();
      onRow = focus.primaryFocus() && focus.primaryFocus()->debugLabel == rowLabel;
    }
    ASSERT_TRUE(onRow);
    tester->pressKey(Qt::Key_Tab);
    tester->settle();
    ASSERT_TRUE(focus.primaryFocus());
    EXPECT_EQ(focus.primaryFocus()->debugLabel, starLabel);
    tester->pressKey(Qt::Key_Space);
    tester->settle();
    EXPECT_EQ(container->read(favoriteServersProvider), (std::vector<std::string>{"sg1"}));
    EXPECT_TRUE(surface().autoMode());
    EXPECT_EQ(surface().pendingId(), std::nullopt);
    tester->scheduler().run(container->read(favoriteServersProvider.notifier())->toggleFavorite("sg1"));
    tester->settle();

    // A long press on the star opens the node's details, as on the rest of its row.
    ASSERT_FALSE(buttons(starLabel).empty());
    tester->longPress(buttons(starLabel).front().rect.center());
    tester->settle();
    EXPECT_TRUE(shows("Connect to Node"));
    EXPECT_TRUE(container->read(favoriteServersProvider).empty());
    stop();
  }
}

TEST_F(NodesSurfaceTest, RowsSelectUsableNodesOnlyAndAutoTogglesBack) {
  open(kDesktop);
  auto& s = surface();
  // The smart pick: de1 is busy (30 + 24), jp1 has 38 + 6: jp1 wins.
  EXPECT_EQ(s.ledger()->target()->id(), "jp1");
  const std::string paris = "Paris, under maintenance, not selectable";
  s.setRegion("eu");  // Europe's block into view
  tester->settle();
  ASSERT_TRUE(semanticsNode(paris));
  EXPECT_TRUE(semanticsNode(paris)->data.disabled);
  tapButton(paris);
  EXPECT_TRUE(s.autoMode());
  s.select("no-such-node");
  EXPECT_TRUE(s.autoMode());

  s.setRegion("oc");
  tester->settle();
  tapButton("Sydney, Australia, latency 140 ms");
  EXPECT_FALSE(s.autoMode());
  EXPECT_EQ(s.pendingId(), std::optional<std::string>("au1"));
  EXPECT_TRUE(semanticsNode("Sydney, Australia, latency 140 ms, selected")->data.selected.value_or(false));
  EXPECT_TRUE(connects.empty());  // selecting never connects

  s.toggleAuto();
  tester->settle();
  EXPECT_TRUE(s.autoMode());
  EXPECT_EQ(s.pendingId(), std::nullopt);
  // A node chosen elsewhere in the app is the page's choice too: auto off,
  // the effective node the current one; auto on again offers the smart pick.
  setCurrent(catalogue[3]);
  EXPECT_FALSE(s.autoMode());
  EXPECT_EQ(s.ledger()->effectiveId(), std::optional<std::string>("us1"));
  EXPECT_FALSE(s.ledger()->hasPendingSwitch());
  s.toggleAuto();
  tester->settle();
  EXPECT_EQ(s.ledger()->effectiveId(), std::optional<std::string>("jp1"));
  // A preview picked here gives way when the app's choice changes (a
  // disconnect forgets it): the page shows the smart pick, as home does.
  tapButton("Sydney, Australia, latency 140 ms");
  EXPECT_EQ(s.pendingId(), std::optional<std::string>("au1"));
  setCurrent(std::nullopt);
  EXPECT_TRUE(s.autoMode());
  EXPECT_EQ(s.pendingId(), std::nullopt);
  EXPECT_EQ(s.ledger()->effectiveId(), std::optional<std::string>("jp1"));

  // A long press on a maintenance row still opens the details sheet.
  s.setRegion("eu");
  tester->settle();
  tester->longPress(tester->centerOf(tester->one(tester->findBySemanticsLabel(paris))));
  tester->settle();
  EXPECT_TRUE(shows("Connect to Node"));
}

TEST_F(NodesSurfaceTest, ApplyConnectsUnlessAConnectionIsBeingMade) {
  open(kDesktop);
  auto& s = surface();
  const MeridianNode sydney = *s.ledger()->nodes.rbegin();
  ASSERT_EQ(sydney.id(), "au1");

  for (VpnState busy : {VpnState::connecting, VpnState::reconnecting, VpnState::preparing, VpnState::authenticating,
                        VpnState::waitConnection}) {
    setVpnState(busy);
    s.apply(sydney);
    tester->settle();
    EXPECT_EQ(s.toast(), std::optional<std::string>("Connecting — please wait before switching"));
    EXPECT_TRUE(s.autoMode());
    EXPECT_EQ(s.pendingId(), std::nullopt);
    EXPECT_TRUE(connects.empty());
  }
  // The detail panel's button is inert meanwhile.
  ASSERT_TRUE(semanticsNode("Connecting, switching unavailable"));

  for (VpnState free : {VpnState::disconnecting, VpnState::error, VpnState::denied, VpnState::connected,
                        VpnState::disconnected}) {
    setVpnState(free);
    const std::size_t before = connects.size();
    s.apply(sydney);
    tester->settle();
    EXPECT_EQ(s.toast(), std::optional<std::string>("Switching exit to Sydney"));
    EXPECT_FALSE(s.autoMode());
    EXPECT_EQ(s.pendingId(), std::optional<std::string>("au1"));
    ASSERT_EQ(connects.size(), before + 1);
    EXPECT_EQ(connects.back().node.id, "au1");
    connects.back().answer.complete(true);
  }
}

TEST_F(NodesSurfaceTest, ANewerToastReplacesTheShownOneForAFullTwoSeconds) {
  open(kDesktop);
  auto& s = surface();
  s.showToast("first");
  tester->pump(1500ms);
  s.showToast("second");
  tester->pump(1500ms);
  EXPECT_EQ(s.toast(), std::optional<std::string>("second"));
  tester->pump(600ms);
  EXPECT_EQ(s.toast(), std::nullopt);
}

TEST_F(NodesSurfaceTest, ThePhoneOffersTheSmartPickAndRefusesToSwitchWhileBusy) {
  open(kPhone);
  auto& s = surface();
  // Auto mode and no current node: the switch bar offers the pick at once.
  EXPECT_TRUE(shows("Switch exit to"));
  EXPECT_TRUE(shows("Tokyo 1"));
  setVpnState(VpnState::connecting);
  const auto busy = semanticsNode("Connecting, switching unavailable");
  ASSERT_TRUE(busy);
  tester->tap(busy->rect.center());
  tester->settle();
  EXPECT_TRUE(connects.empty());

  setVpnState(VpnState::disconnected);
  tapButton("Switch to this node");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects.front().node.id, "jp1");
  EXPECT_EQ(currentId(), std::optional<std::string>("jp1"));
  connects.front().answer.complete(true);
  tester->settle();
  // The pending node is now the current one: no switch is pending.
  EXPECT_FALSE(shows("Switch exit to"));
  EXPECT_EQ(s.pendingId(), std::optional<std::string>("jp1"));
}

TEST_F(NodesSurfaceTest, DetailPanelFollowsTheWindowWidth) {
  open(QSizeF(1079, 800));
  EXPECT_FALSE(shows("Exit details"));
  resize(QSizeF(1080, 800));
  EXPECT_TRUE(shows("Exit details"));
}

}  // namespace
}  // namespace selvane::app::testing
