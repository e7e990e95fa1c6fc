#include <gtest/gtest.h>

#include <cmath>

#include "app/shared/meridian/map/coast_rings.h"
#include "app/shared/meridian/map/land_shape.h"

namespace selvane::app::meridian {
namespace {

// Ring lists made for one test; empty lists where the test needs none.
struct Sources {
  GeoRingSet world{{}};
  GeoRingSet detail{{}};
  GeoRingSet lakes{{}};
  GeoRingSet borders{{}};
  LandSources get() const { return {world, detail, lakes, borders}; }
};

std::vector<QPointF> pointsOf(const QPainterPath& path) {
  std::vector<QPointF> points;
  for (int i = 0; i < path.elementCount(); ++i) points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
  return points;
}

// Zoom 0 in a 256-px view: the whole world, x = (lon + 180) / 360 × 256.
const MapCamera kWholeWorld(0, 0, 0, QSizeF(256, 256));

struct StrideCase {
  int points;
  int stride;
  std::vector<int> used;
};

class LandShapeStrideTest : public ::testing::TestWithParam<StrideCase> {};

TEST_P(LandShapeStrideTest, TakesEveryStrideThPointAndAlwaysTheLast) {
  const StrideCase& c = GetParam();
  GeoRing ring;
  for (int i = 0; i + 1 < c.points; ++i) {
    ring.push_back(i * 10.0);
    ring.push_back(std::sin(i) * 20);
  }
  ring.push_back(0);  // closed
  ring.push_back(0);
  Sources sources;
  sources.world = GeoRingSet({ring});
  const auto shape = LandShape::build(kWholeWorld, c.stride, sources.get());
  ASSERT_EQ(shape->coastPaths().size(), 1u);
  std::vector<QPointF> expected;
  for (int index : c.used) expected.push_back(kWholeWorld.project(ring[2 * index + 1], ring[2 * index]));
  EXPECT_EQ(pointsOf(shape->coastPaths()[0]), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LandShapeStrideTest,
                         ::testing::Values(StrideCase{5, 2, {0, 2, 4}}, StrideCase{6, 2, {0, 2, 4, 5}},
                                           StrideCase{5, 1, {0, 1, 2, 3, 4}}, StrideCase{5, 0, {0, 1, 2, 3, 4}},
                                           StrideCase{5, -3, {0, 1, 2, 3, 4}}, StrideCase{7, 3, {0, 3, 6}},
                                           StrideCase{7, 4, {0, 4, 6}}));

// A small island across the date line, starting just after a crossing as the
// built-in rings do: each piece begins and ends on the date line.
const GeoRing kDateLineIsland{-180, 10, -170, 10, -170, 20, -180, 20, 180, 20, 170, 20, 170, 10, 180, 10, -180, 10};

TEST(LandShape, ARingAcrossTheDateLineSplitsWithoutALineAcrossTheMap) {
  Sources sources;
  sources.world = GeoRingSet({kDateLineIsland});
  const auto shape = LandShape::build(kWholeWorld, 1, sources.get());
  ASSERT_GE(shape->coastPaths().size(), 2u);
  for (const QPainterPath& path : shape->coastPaths()) {
    const std::vector<QPointF> points = pointsOf(path);
    for (std::size_t i = 1; i < points.size(); ++i) EXPECT_LT(std::abs(points[i].x() - points[i - 1].x()), 128);
  }
  // Both halves are land; the middle of the map is not.
  EXPECT_TRUE(shape->coastPath().contains(kWholeWorld.project(15, -175)));
  EXPECT_TRUE(shape->coastPath().contains(kWholeWorld.project(15, 175)));
  EXPECT_FALSE(shape->coastPath().contains(kWholeWorld.project(15, 0)));
}

TEST(LandShape, TheAntarcticEdgeStaysOnePathAndFillsToTheBottom) {
  Sources sources;
  sources.world = GeoRingSet({{-180, -70, 0, -65, 180, -70, 180, -85.051, -180, -85.051, -180, -70}});
  const auto shape = LandShape::build(kWholeWorld, 1, sources.get());
  ASSERT_EQ(shape->coastPaths().size(), 1u);
  EXPECT_EQ(shape->coastPath().fillRule(), Qt::WindingFill);
  EXPECT_TRUE(shape->coastPath().contains(kWholeWorld.project(-84.9, 90)));
  EXPECT_TRUE(shape->coastPath().contains(kWholeWorld.project(-80, -179)));
  EXPECT_FALSE(shape->coastPath().contains(kWholeWorld.project(-60, 0)));

  // A view that shows past the world's south edge (an exit near the pole
  // brought to its place) shows ice there too, not sea.
  const double world = 256 * 8;
  const MapCamera pastTheEdge(3, MapCamera::latitudeOfY(1 - (128 - 60) / world), 90, QSizeF(256, 256));
  const auto polar = LandShape::build(pastTheEdge, 1, sources.get());
  EXPECT_TRUE(polar->coastPath().contains(QPointF(128, 250)));
  EXPECT_FALSE(polar->coastPath().contains(pastTheEdge.project(-60, 90)));

  // The same jump short of the polar edge is a crossing.
  sources.world = GeoRingSet({{-180, -70, 0, -65, 180, -70, 180, -85, -180, -85, -180, -70}});
  EXPECT_GE(LandShape::build(kWholeWorld, 1, sources.get())->coastPaths().size(), 2u);
}

TEST(LandShape, CullsRingsOutsideTheGrownViewAndKeepsOnesThatOverflowIt) {
  const MapCamera camera(4, 0, 0, QSizeF(256, 256));  // about ±11° of longitude
  Sources sources;
  sources.world = GeoRingSet({
      {100, 0, 101, 0, 101, 1, 100, 0},                   // far east: culled
      {-170, -80, 0, -80, 170, -80, 170, 80, 0, 80, -170, 80, -170, -80},  // overflows every side: kept
      {11.5, 0, 11.6, 0, 11.6, 0.1, 11.5, 0},             // just outside the edge, inside the 64-px margin
  });
  const auto shape = LandShape::build(camera, 1, sources.get());
  ASSERT_EQ(shape->coastPaths().size(), 2u);
  EXPECT_EQ(shape->visibleCoastPaths().size(), 2u);
  EXPECT_TRUE(shape->coastPath().contains(QPointF(128, 128)));
}

TEST(LandShape, KeepsOnlyPathsThatReachIntoTheView) {
  // Zoomed in west of the date line: the island's pieces drawn at the far
  // west edge of the world are projected but not visible.
  const MapCamera camera(3, 15, 160, QSizeF(256, 256));
  Sources sources;
  sources.detail = GeoRingSet({kDateLineIsland});
  sources.lakes = GeoRingSet({{160, 15, 161, 15, 161, 16, 160, 15}, {30, 15, 31, 15, 31, 16, 30, 15}});
  sources.borders = GeoRingSet({{155, 10, 165, 10, 165, 20, 155, 10}});
  const auto shape = LandShape::build(camera, 1, sources.get());
  EXPECT_EQ(shape->coastPaths().size(), 3u);
  EXPECT_EQ(shape->visibleCoastPaths().size(), 1u);
  EXPECT_EQ(shape->lakePaths().size(), 1u);
  EXPECT_EQ(shape->borderPaths().size(), 1u);
}

TEST(LandShape, UsesTheFinerCoastsWhileTheCentreIsInTheEastAsiaWindow) {
  Sources sources;
  sources.world = GeoRingSet({{80, 60, 100, 60, 100, 70, 80, 60}});
  sources.detail = GeoRingSet({{80, 60, 100, 60, 100, 70, 80, 60}, {85, 55, 95, 55, 95, 58, 85, 55}});
  const QSizeF size(1280, 800);
  EXPECT_EQ(LandShape::build(MapCamera(3, 65, 90, size), 1, sources.get())->coastPaths().size(), 2u);
  EXPECT_EQ(LandShape::build(MapCamera(3, 65, 89.999, size), 1, sources.get())->coastPaths().size(), 1u);
}

TEST(LandShape, AnUnprojectableCameraDrawsNothing) {
  Sources sources;
  sources.world = GeoRingSet({{0, 0, 10, 0, 10, 10, 0, 0}});
  const auto shape = LandShape::build(MapCamera(5000, 0, 0, QSizeF(256, 256)), 1, sources.get());
  EXPECT_TRUE(shape->coastPaths().empty());
  EXPECT_TRUE(shape->coastPath().isEmpty());
}

TEST(LandShape, ZoomedIntoEuropeTheContinentIsStillFilled) {
  const MapCamera camera(5.6, 48, 10, QSizeF(1280, 800));
  const auto shape = LandShape::build(camera, 1);
  EXPECT_TRUE(shape->coastPath().contains(camera.project(48, 10)));   // Bavaria
  EXPECT_TRUE(shape->coastPath().contains(camera.project(45, 25)));   // Romania
  EXPECT_FALSE(shape->coastPath().contains(camera.project(45.5, -4)));  // Bay of Biscay
  EXPECT_FALSE(shape->borderPaths().empty());

  // Over East Asia the finer set and its lakes are drawn.
  const MapCamera asia(4.5, 36, 128, QSizeF(1280, 800));
  const auto east = LandShape::build(asia, 2);
  EXPECT_TRUE(east->coastPath().contains(asia.project(36.1, 138.4)));   // Honshu
  EXPECT_FALSE(east->coastPath().contains(asia.project(38, 133)));      // Sea of Japan
  EXPECT_TRUE(east->coastPath().contains(asia.project(31.2, 120.2)));   // Lake Tai, land below the lake
  EXPECT_FALSE(east->lakePaths().empty());
}

void expectSameElements(const QPainterPath& made, const QPainterPath& expected) {
  ASSERT_EQ(made.elementCount(), expected.elementCount());
  for (int i = 0; i < made.elementCount(); ++i) {
    ASSERT_EQ(made.elementAt(i).x, expected.elementAt(i).x) << i;
    ASSERT_EQ(made.elementAt(i).y, expected.elementAt(i).y) << i;
    ASSERT_EQ(made.elementAt(i).type, expected.elementAt(i).type) << i;
  }
}

QPainterPath joinedOneByOne(const std::vector<QPainterPath>& paths) {
  QPainterPath all;
  all.setFillRule(Qt::WindingFill);
  for (const QPainterPath& path : paths) all.addPath(path);
  return all;
}

// The joined paths the painters use are the pieces added one after another,
// element for element (pieces of one point, which add nothing, included), and
// made again they are the same: a shape keeps no points, so what is painted
// again after a rest must not move.
TEST(LandShape, JoinedPathsAreThePiecesAddedInOrderEveryTime) {
  const QSizeF size(1280 + 128, 800 + 128);
  const struct {
    const char* name;
    MapCamera camera;
    int stride;
  } cases[] = {{"world", MapCamera::worldView(size), 1},
               {"world while moving", MapCamera::worldView(size), 2},
               {"East Asia with lakes", MapCamera(4.5, 35, 125, size), 1},
               {"across the date line", MapCamera(3.5, 55, -178, size), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shape = LandShape::build(c.camera, c.stride);
    ASSERT_GT(shape->coastPathCount(), 0u);
    const std::pair<QPainterPath, QPainterPath> joined[] = {
        {shape->coastPath(), joinedOneByOne(shape->coastPaths())},
        {shape->visibleCoastPath(), joinedOneByOne(shape->visibleCoastPaths())},
        {shape->lakePath(), joinedOneByOne(shape->lakePaths())},
        {shape->borderPath(), joinedOneByOne(shape->borderPaths())}};
    for (const auto& [made, expected] : joined) expectSameElements(made, expected);
    expectSameElements(shape->coastPath(), shape->coastPath());
    EXPECT_EQ(shape->coastPathCount(), shape->coastPaths().size());
    EXPECT_EQ(shape->visibleCoastPathCount(), shape->visibleCoastPaths().size());
  }
}

TEST(MapCache, ReusesTheShapeForAnEqualCameraAndStride) {
  const QSizeF size(1280, 800);
  const auto first = MapCache::landFor(MapCamera(3, 30, 20, size), 1);
  EXPECT_EQ(MapCache::landFor(MapCamera(3, 30, 20, size), 1), first);
  const auto coarse = MapCache::landFor(MapCamera(3, 30, 20, size), 2);
  EXPECT_NE(coarse, first);
  EXPECT_EQ(MapCache::landFor(MapCamera(3, 30, 20, size), 2), coarse);
  EXPECT_NE(MapCache::landFor(MapCamera(3, 30, 20.5, size), 2), coarse);
  EXPECT_NE(MapCache::landFor(MapCamera(3, 30, 20, size), 1), first);  // one entry only
}

}  // namespace
}  // namespace selvane::app::meridian
