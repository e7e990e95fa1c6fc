// The map's layers on their own: the arc's geometry, the sea's colour steps,
// the link drawn straight up and down, and where the node bubble goes.
#include <gtest/gtest.h>

#include "app/shared/meridian/map/arc_geometry.h"
#include "app/shared/meridian/map/map_layers.h"
#include "map_test_support.h"
#include "toolkit/ui/core/layout.h"

namespace selvane::app::meridian {
namespace {

using map_layers::ArrowPainter;

struct ArcCase {
  QPointF start, end, control;
};

class ArcGeometryTest : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcGeometryTest, BendsUpwardsByAShareOfTheChord) {
  const ArcCase c = GetParam();
  const ArcGeometry arc(c.start, c.end);
  EXPECT_NEAR(arc.control().x(), c.control.x(), 1e-9);
  EXPECT_NEAR(arc.control().y(), c.control.y(), 1e-9);
  EXPECT_EQ(arc.at(0), c.start);
  EXPECT_EQ(arc.at(1), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcGeometryTest,
    ::testing::Values(ArcCase{{100, 400}, {300, 400}, {200, 340}},   // bend 0.3 × 200, upwards
                      ArcCase{{100, 400}, {800, 400}, {450, 274}},   // exit right of 700: 0.18 × 700
                      ArcCase{{300, 400}, {100, 400}, {200, 340}},   // right to left: still upwards
                      ArcCase{{120, 80}, {120, 80}, {120, 80}}));    // one point: no bend, no division by zero

TEST(ArcPathTest, DrawsWholeSegmentsOfTheFiftySixAtLeastOne) {
  const ArcGeometry arc({0, 0}, {560, 0});
  auto segments = [&](double fraction) { return arc.pathTo(fraction).qt().elementCount() - 1; };
  EXPECT_EQ(segments(0.03), 2);   // round(1.68)
  EXPECT_EQ(segments(0.005), 1);  // never less than one
  EXPECT_EQ(segments(1), 56);
  EXPECT_EQ(segments(2), 56);
}

TEST(SeaTest, LiftAndDropStepEachChannelAndClampAtTheEnds) {
  EXPECT_EQ(map_layers::seaLift(0xFF10FC20), ui::Color(0xFF16FF26));
  EXPECT_EQ(map_layers::seaDrop(0x80030A64), ui::Color(0x8000055F));
}

// A link whose ends share an x has no width for a horizontal gradient: its
// line takes the end colour alone.
TEST(LinkPainterTest, AVerticalConnectedLinkIsDrawnInTheEndColour) {
  ui::Tester t({200, 300});
  const MeridianTokens& tokens = tokensOf(ThemeVariant::ink);
  const ArcGeometry arc({100, 40}, {100, 260});
  t.mount(ui::customPaint(
      std::make_shared<map_layers::LinkPainter>(tokens, arc, LinkState::connected, 1, std::nullopt), nullptr,
      QSizeF(200, 300)));
  const QImage image = t.render();
  const QPointF p = arc.at(0.3);
  const QColor seen = image.pixelColor(int(p.x()), int(p.y()));
  // The accent is green-cyan; the start colour (text) would bring red in.
  EXPECT_LT(seen.red(), 0x90) << seen.name().toStdString();
  EXPECT_GT(seen.green(), 0xA0) << seen.name().toStdString();
}

struct BubbleCase {
  double pinY;
  bool below;
};

class NodeBubbleTest : public ::testing::TestWithParam<BubbleCase> {};

TEST_P(NodeBubbleTest, StandsAboveThePinUnlessItIsNearTheTopWithTheArrowPointingAtIt) {
  const BubbleCase c = GetParam();
  ui::Tester t({400, 300});
  const MeridianTokens& tokens = tokensOf(ThemeVariant::mist);
  const QPointF pin(200, c.pinY);
  t.mount(ui::stack({map_layers::nodeBubble(tokens, pinAt("jp", 35, 139), "连接", pin, {400, 300})},
                    ui::alignments::topLeft, ui::StackFit::expand));
  const QRectF arrow = t.rectOf(t.one(t.findByType("CustomPaintView")));
  const QRectF title = t.rectOf(t.one(t.findByText("连接 · Node 35")));
  EXPECT_NEAR(arrow.center().x(), 200, 1e-6);
  if (c.below) {
    EXPECT_NEAR(arrow.top(), c.pinY, 1e-6);
    EXPECT_GT(title.top(), arrow.bottom());
  } else {
    EXPECT_NEAR(arrow.bottom(), c.pinY, 1e-6);
    EXPECT_LT(title.bottom(), arrow.top());
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, NodeBubbleTest, ::testing::Values(BubbleCase{69, true}, BubbleCase{70, false}));

}  // namespace
}  // namespace selvane::app::meridian

namespace selvane::app::meridian {
namespace {

// A city label stays whole inside the view: right of its cross where it fits,
// flipped to the left near the right edge, and kept inside when neither side
// has room.
struct CityLabelCase {
  double cityX;
  double labelWidth;
  double expectedX;
};

class CityLabelTest : public ::testing::TestWithParam<CityLabelCase> {};

TEST_P(CityLabelTest, StaysWholeInsideTheView) {
  const QSizeF view(400, 300);
  const CityLabelCase c = GetParam();
  const QPointF origin = map_layers::cityLabelOrigin({c.cityX, 120}, {c.labelWidth, 11}, view);
  EXPECT_DOUBLE_EQ(origin.x(), c.expectedX);
  EXPECT_DOUBLE_EQ(origin.y(), 116);
  EXPECT_GE(origin.x(), 0);
  EXPECT_LE(origin.x() + c.labelWidth, view.width());
}

INSTANTIATE_TEST_SUITE_P(Edges, CityLabelTest,
                         ::testing::Values(CityLabelCase{100, 30, 106},   // room on the right
                                           CityLabelCase{360, 30, 366},   // just fits: 366 + 30 = 396
                                           CityLabelCase{361, 30, 325},   // would end at 397: flipped left
                                           CityLabelCase{390, 30, 354},   // at the edge: left of the cross
                                           CityLabelCase{200, 380, 4}));  // too wide for either side

}  // namespace
}  // namespace selvane::app::meridian
