// Box-constraint layout: where each child lands for a table of layouts,
// including unbounded widths and flex.
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::ui {
namespace {

// The key lets the test find the box afterwards, and an empty width or height leaves that axis to
// the constraints from above.
ViewPtr boxOf(const char* key, std::optional<double> w, std::optional<double> h) {
  return keyed(key, sizedBox(w, h));
}

// The view is a function, so each case builds its tree only when its turn comes. Keys left out of
// expected go unchecked, as "a" does in the flex case.
struct LayoutCase {
  const char* name;
  std::function<ViewPtr()> view;
  std::vector<std::pair<const char*, QRectF>> expected;
};

TEST(LayoutTest, ChildrenLandWhereTheConstraintsPutThem) {
  const LayoutCase cases[] = {
      {"row start, centred cross",
       [] {
         return row({boxOf("a", 50, 20), boxOf("b", 30, 40)});
       },
       {{"a", {0, 290, 50, 20}}, {"b", {50, 280, 30, 40}}}},
      {"row with gap and spaceBetween",
       [] {
         // The free space is 800 - 50 - 30 - 10 = 710, so "b" starts at 50 + 10 + 710 = 770, flush
         // with the right edge.
         return row({boxOf("a", 50, 20), boxOf("b", 30, 20)},
                    {.mainAxisAlignment = MainAxisAlignment::spaceBetween, .gap = 10});
       },
       {{"a", {0, 290, 50, 20}}, {"b", {770, 290, 30, 20}}}},
      {"row centred, min size inside a centre",
       [] {
         // At its minimum the row is 50 + 20 + 30 = 100 wide, so centring puts its left edge at
         // 350 and "b" at 350 + 50 + 20 = 420.
         return center(row({boxOf("a", 50, 20), boxOf("b", 30, 20)},
                           {.mainAxisSize = MainAxisSize::min, .gap = 20}));
       },
       {{"a", {350, 290, 50, 20}}, {"b", {420, 290, 30, 20}}}},
      {"expanded shares by flex",
       [] {
         // The fixed child is taken off first: 800 - 100 = 700, split into four shares of 175. One
         // goes to "b" and three, 525, to "c".
         return row({boxOf("a", 100, 10), expanded(keyed("b", sizedBox({}, 10)), 1),
                     expanded(keyed("c", sizedBox({}, 10)), 3)});
       },
       {{"b", {100, 295, 175, 10}}, {"c", {275, 295, 525, 10}}}},
      {"flexible loose keeps its own size",
       [] {
         // The part of its share that "a" does not use is not kept as a gap: "b" follows directly
         // at 40.
         return row({flexible(boxOf("a", 40, 10)), boxOf("b", 10, 10)});
       },
       {{"a", {0, 295, 40, 10}}, {"b", {40, 295, 10, 10}}}},
      {"column stretch, end alignment",
       [] {
         // The children need 100 + 8 + 50 = 158, so they start at 600 - 158 = 442. Stretch
         // overrides the width of 10 that "a" asks for.
         return column({boxOf("a", 10, 100), gap(8), boxOf("b", {}, 50)},
                       {.mainAxisAlignment = MainAxisAlignment::end,
                        .crossAxisAlignment = CrossAxisAlignment::stretch});
       },
       {{"a", {0, 442, 800, 100}}, {"b", {0, 550, 800, 50}}}},
      {"padding and align bottom-right",
       [] {
         // The insets run left, top, right, bottom. The padded area ends at 770 and 560, and
         // taking 50 off each gives 720 and 510.
         return padding({10, 20, 30, 40}, align(alignments::bottomRight, boxOf("a", 50, 50)));
       },
       {{"a", {720, 510, 50, 50}}}},
      {"max width centres a wide child",
       [] {
         return maxWidthBox(300, column({boxOf("a", {}, 10)}, {.crossAxisAlignment = CrossAxisAlignment::stretch}));
       },
       {{"a", {250, 0, 300, 10}}}},
      {"aspect ratio in a loose box",
       [] { return center(sizedBox(200, {}, aspectRatio(2, keyed("a", box({}))))); },
       {{"a", {300, 250, 200, 100}}}},
      {"stack with positioned children",
       [] {
         // The unpositioned base sizes the stack. "p" lands at 200 - 10 - 20 = 170 and 100 - 5 -
         // 20 = 75, while "q", pinned on both sides, gets 200 - 20 = 180 as its width.
         return align(alignments::topLeft,
                      stack({boxOf("base", 200, 100), positioned({.right = 10, .bottom = 5}, boxOf("p", 20, 20)),
                             positioned({.left = 10, .top = 10, .right = 10}, boxOf("q", {}, 5))}));
       },
       {{"base", {0, 0, 200, 100}}, {"p", {170, 75, 20, 20}}, {"q", {10, 10, 180, 5}}}},
      {"fractional translation moves by own size",
       [] {
         return align(alignments::topLeft, fractionalTranslation({-0.5, -1}, boxOf("a", 40, 20)));
       },
       {{"a", {-20, -20, 40, 20}}}},
      {"wrap breaks runs",
       [] {
         // "a" and "b" fill 40 + 10 + 40 = 90 of 100, so "c" starts a new run at 20 + 5 = 25. "a"
         // is centred in the run's height of 20.
         return align(alignments::topLeft,
                      sizedBox(100, {}, wrap({boxOf("a", 40, 10), boxOf("b", 40, 20), boxOf("c", 40, 10)},
                                             {.spacing = 10, .runSpacing = 5})));
       },
       {{"a", {0, 5, 40, 10}}, {"b", {50, 0, 40, 20}}, {"c", {0, 25, 40, 10}}}},
      {"fitted scales down to fit",
       [] { return center(sizedBox(100, 100, fitted(boxOf("a", 400, 200)))); },
       {{"a", {350, 275, 100, 50}}}},
  };
  for (const LayoutCase& c : cases) {
    // The expected rectangles hold only for this window size.
    Tester t({800, 600});
    t.mount(c.view());
    for (const auto& [key, rect] : c.expected) {
      auto found = t.findByKey(key);
      // A missing or repeated key ends the whole test here, because found[0] below needs a match.
      ASSERT_EQ(found.size(), 1u) << c.name << " " << key;
      // The rectangle includes transforms: the fitted 400 by 200 box reads back as 100 by 50.
      const QRectF r = t.rectOf(found[0]);
      EXPECT_NEAR(r.x(), rect.x(), 0.01) << c.name << " " << key;
      EXPECT_NEAR(r.y(), rect.y(), 0.01) << c.name << " " << key;
      EXPECT_NEAR(r.width(), rect.width(), 0.01) << c.name << " " << key;
      EXPECT_NEAR(r.height(), rect.height(), 0.01) << c.name << " " << key;
    }
  }
}

TEST(LayoutTest, FlexUnderAnUnboundedMainAxisIsReportedAndTakesItsOwnSize) {
  selvane::testing::LogCapture log;
  Tester t({800, 600});
  // The inner row is a plain child of the outer one: its width is unbounded.
  t.mount(align(alignments::topLeft, row({row({expanded(boxOf("a", 30, 10))})})));
  // With no finite width to share, the flexible child falls back to the 30 it asks for.
  EXPECT_EQ(t.rectOf(t.one(t.findByKey("a"))).width(), 30);
  EXPECT_TRUE(log.contains("🔴 layout: a flexible child in a row whose width is unbounded")) << log.text();
  // Layout views answer to their own names.
  EXPECT_EQ(t.findByType("Row").size(), 2u);
  // A view made by expanded() is found under the name Flexible.
  EXPECT_EQ(t.findByType("Flexible").size(), 1u);
  EXPECT_EQ(t.findByType("Align").size(), 1u);
}

TEST(LayoutTest, ConstraintsOperations) {
  const BoxConstraints c{10, 100, 0, kInfinity};
  // The fields run min width, max width, min height, max height. The width 5 is raised to the
  // minimum of 10, and 50 already fits.
  EXPECT_EQ(c.constrain({5, 50}), QSizeF(10, 50));
  // The 10 of horizontal inset comes off both width limits, and an infinite height stays infinite.
  EXPECT_EQ(c.deflate({5, 0, 5, 0}), (BoxConstraints{0, 90, 0, kInfinity}));
  EXPECT_FALSE(c.hasBoundedHeight());
  EXPECT_EQ(BoxConstraints::tightFor(20, {}).enforce(c), (BoxConstraints{20, 20, 0, kInfinity}));
}

TEST(LayoutTest, OffstageChildIsLaidOutButNotHitOrPainted) {
  Tester t({100, 100});
  int taps = 0;
  // The opaque detector would take the tap anywhere in its area, so a count of zero is down to
  // offstage.
  t.mount(offstage(true, gestureDetector({.onTap = [&] { ++taps; }, .behavior = HitTestBehavior::opaque},
                                         box({.color = Color(0xFFFF0000)}))));
  EXPECT_EQ(t.render().pixel(50, 50), 0u);
  t.tap({50, 50});
  EXPECT_EQ(taps, 0);
}

}  // namespace
}  // namespace selvane::ui
