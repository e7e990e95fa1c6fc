// Lazily built lists, scroll views, page views and pull-to-refresh.
#include <gtest/gtest.h>

#include <set>

#include "toolkit/host/tester.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/scroll/page_view.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {
namespace {

using std::chrono::milliseconds;

// Every row is 50 px high, with its width left to the parent. The tests' arithmetic rests on that
// height: 3 rows make 150 px, 40 rows make 2000 px.
ViewPtr rowView(int i) { return sizedBox(std::nullopt, 50, text("row " + std::to_string(i))); }

TEST(ListViewTest, BuildsOnlyTheRowsInViewAndDropsThoseScrolledAway) {
  Tester t({300, 500});
  ScrollController controller;
  std::set<int> built;
  // itemExtent must match the 50 px that rowView gives, and a cacheExtent of 0 keeps rows just
  // outside the viewport from being built, so the set can be compared exactly.
  t.mount(listView(10000, [&](BuildContext&, int i) {
    built.insert(i);
    return rowView(i);
  }, {.controller = &controller, .itemExtent = 50, .cacheExtent = 0}));
  // 500 px of 50 px rows: rows 0..9.
  EXPECT_EQ(built, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(t.findByText("row 9").size(), 1u);
  EXPECT_TRUE(t.findByText("row 10").empty());

  t.drag({150, 400}, {0, -260});
  t.settle();
  // The drag's exact travel is not assumed: only a lower bound is checked, and the expected rows
  // are worked out from the offset actually reached.
  const double offset = controller.offset();
  EXPECT_GT(offset, 200);
  // Only the rows in view are alive now.
  const int first = int(offset / 50), last = int((offset + 499) / 50);
  // At an offset of 260, first is 5 and last is 759 / 50 = 15. Adding 499 rather than 500 leaves
  // out a row that starts exactly at the bottom edge: at 250, last is 14. Running to 40 checks
  // rows on both sides of the viewport.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(t.findByText("row " + std::to_string(i)).size(), i >= first && i <= last ? 1u : 0u) << i;
  }

  // A jump to the far end builds only what is shown there.
  built.clear();
  // The target lies far past the content, so the offset is clamped to the content height less the
  // viewport, 499500, which shows rows 9990 to 9999.
  controller.jumpTo(1e9);
  t.pump();
  EXPECT_DOUBLE_EQ(controller.offset(), 10000 * 50 - 500);
  EXPECT_EQ(built.size(), 10u);
  EXPECT_EQ(t.findByText("row 9999").size(), 1u);
}

// Without an itemExtent the list has to measure its rows. Heights cycle through 30, 40 and 50 px,
// each followed by a 1 px separator, so three rows take 123 px.
TEST(ListViewTest, MeasuresRowsOfVariousHeightsAndScrollsByWheel) {
  Tester t({300, 400});
  ScrollController controller;
  t.mount(listViewSeparated(
      100, [](BuildContext&, int i) { return sizedBox(std::nullopt, 30 + (i % 3) * 10, text("item " + std::to_string(i))); },
      [](BuildContext&, int) { return sizedBox(std::nullopt, 1); }, {.controller = &controller}));
  // Wheel steps: each layout measures the rows it passes.
  for (int i = 0; i < 10; ++i) t.scroll({150, 200}, {0, 100});
  EXPECT_DOUBLE_EQ(controller.offset(), 1000);
  // Row k starts at the sum of the rows and separators above it.
  double top = 0;
  int k = 0;
  // Finds the row that crosses the viewport's top. Eight cycles end at 984, and row 24 would end
  // at 1015, past 1000, so k stops at 24 and its top is expected at -16.
  while (top + 30 + (k % 3) * 10 + 1 <= 1000) {
    top += 30 + (k % 3) * 10 + 1;
    ++k;
  }
  const QRectF rect = t.rectOf(t.one(t.findByText("item " + std::to_string(k))));
  EXPECT_NEAR(rect.top(), top - 1000, 0.5);
}

TEST(ListViewTest, ShrinkWrappedListsAreAsTallAsTheirRows) {
  Tester t({300, 600});
  t.mount(column({listView(3, [](BuildContext&, int i) { return rowView(i); }, {.shrinkWrap = true}), text("below")},
                 {.crossAxisAlignment = CrossAxisAlignment::stretch}));
  EXPECT_NEAR(t.rectOf(t.one(t.findByText("below"))).top(), 150, 0.5);
}

TEST(ScrollViewTest, FlingsTravelAndStopAtTheEnd) {
  Tester t({300, 400});
  ScrollController controller;
  std::vector<ViewPtr> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(rowView(i));
  t.mount(scrollView(column(rows), {.controller = &controller}));
  t.fling({150, 350}, {0, -200}, 2000);
  // Read before settling, so the growth checked next comes from motion after the release and not
  // from the finger's own travel.
  const double afterRelease = controller.offset();
  t.settle();
  EXPECT_GT(controller.offset(), afterRelease + 100);
  t.fling({150, 350}, {0, -300}, 8000);
  t.settle();
  // The content is 2000 px and the viewport 400, so the fling must come to rest at exactly 1600.
  EXPECT_DOUBLE_EQ(controller.offset(), 40 * 50 - 400);
}

TEST(PageViewTest, TheWheelScrollsThePageUnderItNeverThePages) {
  Tester t({400, 300});
  // Starting on the middle page leaves a neighbour on either side, so a notch that reached the
  // pages could show in either direction.
  PageController pages(1);
  ScrollController inner;
  auto tall = [](const char* label) {
    return scrollView(column({sizedBox(400, 900), text(label)}));
  };
  t.mount(pageView({tall("p0"), scrollView(column({sizedBox(400, 900), text("p1")}), {.controller = &inner}), tall("p2")},
                   {.controller = &pages}));
  // Up at the top, down, sideways: the page's list moves, the pages do not.
  for (QPointF notch : {QPointF(0, 120), QPointF(0, -120), QPointF(0, 120), QPointF(0, 120), QPointF(120, 0),
                        QPointF(-120, 0)}) {
    t.wheel({200, 150}, notch);
    t.settle();
    EXPECT_DOUBLE_EQ(pages.page(), 1);
  }
  // The vertical notches before this ended with two upward ones, so a positive offset now has to
  // come from this downward notch.
  t.wheel({200, 150}, {0, -120});
  t.settle();
  EXPECT_GT(inner.offset(), 0);
  EXPECT_DOUBLE_EQ(pages.page(), 1);
}

TEST(PageViewTest, SwipesAndTheControllerMovePagesAndReportWhereTheySettle) {
  Tester t({400, 600});
  PageController pages(1);
  std::vector<int> changed;
  t.mount(pageView({center(text("p0")), center(text("p1")), center(text("p2"))},
                   {.controller = &pages, .onPageChanged = [&](int p) { changed.push_back(p); }}));
  EXPECT_TRUE(pages.hasClients());
  EXPECT_DOUBLE_EQ(pages.page(), 1);
  EXPECT_NEAR(t.rectOf(t.one(t.findByText("p1"))).center().x(), 200, 1);

  // A slow drag past half a page moves on; one short of it springs back.
  t.drag({300, 300}, {-250, 0}, 20, milliseconds(50));
  t.settle();
  // 250 px of a 400 px page is past half, while the next drag's 150 px is not.
  EXPECT_DOUBLE_EQ(pages.page(), 2);
  t.drag({100, 300}, {150, 0}, 20, milliseconds(50));
  t.settle();
  EXPECT_DOUBLE_EQ(pages.page(), 2);
  // A quick short flick moves one page.
  t.fling({100, 300}, {80, 0}, 1500);
  t.settle();
  // 80 px is only a fifth of the page, so it is the flick's speed that turns it.
  EXPECT_DOUBLE_EQ(pages.page(), 1);
  // The drag that sprang back adds no entry, because the page it settled on was already current.
  EXPECT_EQ(changed, (std::vector<int>{2, 1}));

  auto done = pages.animateToPage(0, milliseconds(300));
  t.pump(milliseconds(150));
  EXPECT_GT(pages.page(), 0);
  EXPECT_LT(pages.page(), 1);
  t.settle();
  EXPECT_TRUE(done.isCompleted());
  pages.jumpToPage(2);
  t.pump();
  // The jump from 0 to 2 reports only its destination, not page 1 on the way.
  EXPECT_EQ(changed, (std::vector<int>{2, 1, 0, 2}));

  // A new size keeps the page.
  MediaData m = t.media();
  // Page 2 starts at 800 px when pages are 400 wide and at 1400 when they are 700 wide, so keeping
  // the page means changing the pixel offset.
  m.size = {700, 600};
  t.setMedia(m);
  t.pump();
  EXPECT_DOUBLE_EQ(pages.page(), 2);
  EXPECT_NEAR(t.rectOf(t.one(t.findByText("p2"))).center().x(), 350, 1);

  t.mount(center(text("gone")));
  EXPECT_FALSE(pages.hasClients());
}

TEST(RefreshTest, PullingPastTheThresholdRefreshesUntilTheWorkIsDone) {
  Tester t({300, 500});
  int refreshes = 0;
  async::Completer<void> work;
  // Three rows fill 150 of 500 px, so there is nothing to scroll; the physics setting lets the
  // list take the pull anyway.
  t.mount(refreshIndicator(listView(3, [](BuildContext&, int i) { return rowView(i); },
                                    {.physics = ScrollPhysics::always}),
                           {.onRefresh = [&] {
                             ++refreshes;
                             // Each refresh gets a fresh completer, and its future stays pending
                             // until the test completes it, which holds the refresh open.
                             work = async::Completer<void>();
                             return work.future();
                           }}));
  t.drag({150, 50}, {0, 40});
  t.pump();
  EXPECT_EQ(refreshes, 0);
  t.drag({150, 50}, {0, 140});
  t.pump(milliseconds(100));
  EXPECT_EQ(refreshes, 1);
  EXPECT_NE(t.root().semantics().findByLabel("Refresh"), nullptr);
  work.complete();
  t.pump(milliseconds(16));
  t.settle();
  EXPECT_EQ(t.root().semantics().findByLabel("Refresh"), nullptr);
}

}  // namespace
}  // namespace selvane::ui
