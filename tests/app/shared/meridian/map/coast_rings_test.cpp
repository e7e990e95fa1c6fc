/*
 * Checks the map's outline data, from payload text to the ring sets that are kept. Hand-made
 * payloads go through decodeCoastPayload first; the CoastData tests then put the built-in sets
 * through expectWellFormed, check their counts and extents, and compare them ring by ring with
 * their sources. The helpers work on flat rings of alternating longitude and latitude. The last
 * tests cover the edges of the detail window and the link from country dots to positions and
 * names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/map/border_rings.h"
#include "app/shared/meridian/map/coast_payloads.h"
#include "app/shared/meridian/map/coast_rings.h"
#include "app/shared/meridian/map/map_camera.h"
#include "app/shared/meridian/map/country_dots.h"

namespace selvane::app::meridian {
namespace {

// The name becomes the test's suffix through the lambda below, so it must be unique and hold
// letters and digits without blanks.
struct DecodeCase {
  const char* name;
  std::string payload;
  std::vector<GeoRing> expected;
};

class DecodeCoastPayloadTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCoastPayloadTest, Decodes) { EXPECT_EQ(decodeCoastPayload(GetParam().payload), GetParam().expected); }

// The payload gives a start point and then steps, in thousandths of a degree: 0,0 then 1000,0 then
// 0,1000 then -1000,0 adds up to (0,0), (1,0), (1,1), (0,1).
const GeoRing kSquare{0, 0, 1, 0, 1, 1, 0, 1};

// A bad field costs its own ring and no other: the ring after the one with "x" still decodes.
// Limits apply to the running sum, not to the single step: 89000 + 1001 = 90001 is past the pole,
// and 359000 + 1001 = 360001 is past 360 degrees. Text of 16 characters or fewer is skipped before
// the semicolon, and a ring needs four whole points.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeCoastPayloadTest,
    ::testing::Values(
        DecodeCase{"DeltasAddUp", "0,0,1000,0,0,1000,-1000,0;", {kSquare}},
        DecodeCase{"LastRingWithoutSemicolon", "0,0,1000,0,0,1000,-1000,0", {kSquare}},
        DecodeCase{"TrailingNumberIgnored", "0,0,1000,0,0,1000,-1000,0,7;", {kSquare}},
        DecodeCase{"ShortTextSkipped", "1,2,3;0,0,1000,0,0,1000,-1000,0;;", {kSquare}},
        DecodeCase{"SixteenCharactersSkipped", "0,0,1,0,0,1,-1,0;", {}},
        DecodeCase{"SeventeenCharactersKept", "0,0,1,0,0,1,-1,-1;", {{0, 0, 0.001, 0, 0.001, 0.001, 0, 0}}},
        DecodeCase{"ThreePointsDropped", "1000,1000,1000,0,0,1000,5;", {}},
        DecodeCase{"NegativeStart", "-180000,-85051,360000,0,0,1000,-360000,0;",
                   {{-180, -85.051, 180, -85.051, 180, -84.051, -180, -84.051}}},
        DecodeCase{"EmptyPayload", "", {}},
        DecodeCase{"NotANumberSkipsTheRing", "0,0,1000,0,0,1000,-1000,x;0,0,1000,0,0,1000,-1000,0;", {kSquare}},
        DecodeCase{"EmptyFieldSkipsTheRing", "0,0,1000,,0,1000,-1000,0,0,0;", {}},
        DecodeCase{"BlanksSkipTheRing", "0, 0,1000,0,0,1000,-1000,0;", {}},
        DecodeCase{"PlusSignSkipsTheRing", "+0,0,1000,0,0,1000,-1000,0;", {}},
        DecodeCase{"OutOfRangeSkipsTheRing", "99999999999999999999,0,1,0,0,1,-1,0;", {}},
        DecodeCase{"PointPastTheNorthPoleSkipsTheRing", "0,89000,1000,0,0,1001,-1000,0;", {}},
        DecodeCase{"PointPastTwiceTheDateLineSkipsTheRing", "359000,0,1001,0,0,1000,-1000,0;", {}},
        DecodeCase{"OverflowingSumSkipsTheRing",
                   "9223372036854775807,0,9223372036854775807,0,0,1,-1,0;", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Four points is the least for a closed ring, a triangle with its first point repeated. The size
// test comes first because the later reads need at least two numbers.
bool closed(const GeoRing& ring) {
  return ring.size() >= 8 && ring.size() % 2 == 0 && ring[0] == ring[ring.size() - 2] && ring[1] == ring.back();
}

// Needs a ring with at least one point. The box starts at that point, not at zero, or a ring from
// 100 to 101 would get a box reaching back to 0.
GeoBox boxOf(const GeoRing& ring) {
  GeoBox box{ring[0], ring[1], ring[0], ring[1]};
  for (std::size_t i = 0; i < ring.size(); i += 2) {
    box = {std::min(box.minLon, ring[i]), std::min(box.minLat, ring[i + 1]), std::max(box.maxLon, ring[i]),
           std::max(box.maxLat, ring[i + 1])};
  }
  return box;
}

// Counts from the longitudes of each ring, so the sum can be held against the set's own
// pointCount().
std::size_t pointsOf(const GeoRingSet& set) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < set.size(); ++i) points += set.lons(i).size();
  return points;
}

std::vector<GeoRing> ringsOf(const GeoRingSet& set) {
  std::vector<GeoRing> rings;
  for (std::size_t i = 0; i < set.size(); ++i) rings.push_back(set.ring(i));
  return rings;
}

// Allows a quarter either way: for 29 expected rings, 22 to 36 pass. The comparison is in double
// so that the limits are not cut to whole numbers.
void expectNear(std::size_t actual, double expected, const char* what) {
  EXPECT_GE(static_cast<double>(actual), expected * 0.75) << what;
  EXPECT_LE(static_cast<double>(actual), expected * 1.25) << what;
}

// A failed ASSERT here leaves this helper but not the test that called it, which goes on with its
// own checks.
void expectWellFormed(const GeoRingSet& set) {
  ASSERT_EQ(set.normalisedBounds().size(), set.size());
  EXPECT_EQ(pointsOf(set), set.pointCount());
  for (std::size_t i = 0; i < set.size(); ++i) {
    const GeoRing ring = set.ring(i);
    // Must stop before boxOf, which reads the first point and then whole pairs.
    ASSERT_TRUE(closed(ring)) << "ring " << i;
    const GeoBox box = boxOf(ring);
    EXPECT_GE(box.minLon, -180);
    EXPECT_LE(box.maxLon, 180);
    EXPECT_GE(box.minLat, -90);
    EXPECT_LE(box.maxLat, 90);
    EXPECT_EQ(set.bounds()[i].minLon, box.minLon);
    EXPECT_EQ(set.bounds()[i].maxLat, box.maxLat);
    EXPECT_EQ(set.ys(i).size(), ring.size() / 2);
  }
}

TEST(CoastData, WorldSetCoversAllLandDownToTheMapsBottomEdge) {
  const GeoRingSet& world = kCoastWorldRings();
  expectWellFormed(world);
  expectNear(world.size(), 2443, "rings");
  expectNear(pointsOf(world), 84649, "points");

  // Antarctica closes along latitude -85.051 in one step from 180 to -180.
  bool polarEdge = false;
  double minLat = 0;
  for (const GeoRing& ring : ringsOf(world)) {
    // Looks at two points at a time, four numbers, so the loop ends while a following point is
    // still there.
    for (std::size_t i = 0; i + 3 < ring.size(); i += 2) {
      minLat = std::min(minLat, ring[i + 1]);
      if (ring[i] == 180 && ring[i + 1] == -85.051 && ring[i + 2] == -180 && ring[i + 3] == -85.051) polarEdge = true;
    }
  }
  EXPECT_EQ(minLat, -85.051);
  EXPECT_TRUE(polarEdge);
}

TEST(CoastData, DetailSetHoldsOnlyLandmassesReachingIntoTheWindow) {
  const GeoRingSet& detail = kCoastDetailRings();
  expectWellFormed(detail);
  expectNear(detail.size(), 886, "rings");
  expectNear(pointsOf(detail), 52618, "points");
  for (const GeoBox& box : detail.bounds()) {
    // An overlap test: a box from 80 to 95 degrees of longitude passes because part of it lies
    // past 90. Touching the edge counts.
    EXPECT_TRUE(box.maxLon >= 90 && box.minLon <= 175 && box.maxLat >= -25 && box.minLat <= 65);
  }
}

TEST(CoastData, LakesLieInsideTheWindow) {
  const GeoRingSet& lakes = kLakeDetailRings();
  expectWellFormed(lakes);
  expectNear(lakes.size(), 29, "rings");
  expectNear(pointsOf(lakes), 2910, "points");
  for (const GeoBox& box : lakes.bounds()) {
    // Here the whole box must fit, so the same 80 to 95 would fail.
    EXPECT_TRUE(box.minLon >= 90 && box.maxLon <= 175 && box.minLat >= -25 && box.maxLat <= 65);
  }
}

TEST(CoastData, BorderRingsAreTheCoarseCountryOutlines) {
  const GeoRingSet& borders = kBorderRings();
  expectWellFormed(borders);
  EXPECT_EQ(borders.size(), 287u);
  expectNear(pointsOf(borders), 8404, "points");
  // Pinning the first two rings also pins their order, with exact degrees and the closing point
  // included.
  EXPECT_EQ(borders.ring(0), (GeoRing{180.0, -16.067, 180.0, -16.555, 178.725, -17.012, 178.597, -16.639, 180.0,
                                         -16.067}));
  EXPECT_EQ(borders.ring(1),
            (GeoRing{178.126, -17.505, 178.374, -17.34, 178.718, -17.628, 178.553, -18.151, 177.933, -18.288, 177.381,
                     -18.164, 177.285, -17.725, 177.671, -17.381, 178.126, -17.505}));
}

TEST(CoastData, TheDecodedSetsAreMadeOnce) {
  // Comparing addresses, not contents, shows that a second call returns the same object and
  // decodes nothing again.
  EXPECT_EQ(&kCoastWorldRings(), &kCoastWorldRings());
  EXPECT_EQ(kBorderRings().lons(0).data(), kBorderRings().lons(0).data());
}

// The kept form loses nothing the map draws: every point comes back as the
// very degrees it was given, and its longitude gives the same normalised x.
TEST(CoastData, TheKeptRingsHoldEveryPointExactly) {
  struct Source {
    const char* name;
    const GeoRingSet& set;
    std::vector<GeoRing> given;
  };
  std::vector<GeoRing> borders;
  // Borders come as spans of points with no payload to decode, so they are copied into rings to
  // compare like the others.
  for (std::size_t i = 0; i < kBorderRingCount; ++i) {
    const std::span<const double> points = borderRingPoints(i);
    borders.emplace_back(points.begin(), points.end());
  }
  const Source sources[] = {{"world", kCoastWorldRings(), decodeCoastPayload(kCoastWorldPayload)},
                            {"detail", kCoastDetailRings(), decodeCoastPayload(kCoastDetailPayload)},
                            {"lakes", kLakeDetailRings(), decodeCoastPayload(kLakeDetailPayload)},
                            {"borders", kBorderRings(), borders}};
  for (const Source& source : sources) {
    // Ring numbers start again in each set, so a failure needs the set's name beside them.
    SCOPED_TRACE(source.name);
    ASSERT_EQ(source.set.size(), source.given.size());
    for (std::size_t i = 0; i < source.given.size(); ++i) {
      // Past the map's edge (85.051°) a latitude is drawn at the edge.
      GeoRing given = source.given[i];
      // Starts at 1 and steps by 2 to touch latitudes alone; -90 becomes -85.051.
      for (std::size_t p = 1; p < given.size(); p += 2) given[p] = std::clamp(given[p], -85.051, 85.051);
      ASSERT_EQ(source.set.ring(i), given) << "ring " << i;
      const std::span<const std::int32_t> lons = source.set.lons(i);
      for (std::size_t p = 0; p < lons.size(); ++p) {
        // Longitudes are kept as whole thousandths, so 178725 must give the same x as 178.725.
        // Index p counts points, while the flat ring holds two numbers for each, hence 2 * p.
        ASSERT_EQ(MapCamera::normalisedX(static_cast<double>(lons[p]) / 1000), MapCamera::normalisedX(given[2 * p]));
      }
    }
  }
}

// Longitude comes first in the arguments.
TEST(DetailWindow, IncludesItsBounds) {
  EXPECT_TRUE(inDetailWindow(90, 65));
  EXPECT_TRUE(inDetailWindow(175, -25));
  EXPECT_TRUE(inDetailWindow(139.69, 35.69));
  EXPECT_FALSE(inDetailWindow(89.999, 65));
  EXPECT_FALSE(inDetailWindow(175.001, 0));
  EXPECT_FALSE(inDetailWindow(120, 65.001));
  EXPECT_FALSE(inDetailWindow(120, -25.001));
  // NaN fails every ordered comparison, so a check written as "not below and not above" would
  // wrongly let it in.
  EXPECT_FALSE(inDetailWindow(std::nan(""), 20));
}

TEST(CountryDots, EveryCodedDotFindsItsCountry) {
  int coded = 0;
  for (std::size_t i = 0; i < kCountryDotCount; ++i) {
    // The dot without a code has nothing to look up, so it is left out of the count.
    if (i == kUncodedCountryDot) {
      EXPECT_TRUE(kCountryDotCodes[i].empty());
      continue;
    }
    ++coded;
    const CountryPoint* point = findCountryPoint(kCountryDotCodes[i]);
    ASSERT_NE(point, nullptr) << i;
    const auto position = countryDotPosition(i);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->lat, point->lat);
    EXPECT_EQ(position->lon, point->lon);
  }
  // With the one uncoded dot this makes 174 dots, so 173 is the last index and 174 below is one
  // past the end.
  EXPECT_EQ(coded, 173);
  EXPECT_EQ(countryDotPosition(0)->lat, -17.826);
  EXPECT_EQ(countryDotPosition(0)->lon, 177.975);
  EXPECT_EQ(countryDotPosition(2)->lon, -101.911);
  EXPECT_EQ(countryDotPosition(3)->lat, 39.538);
  // Dot 158 has a position although countryDotName gives it an empty name.
  EXPECT_EQ(countryDotPosition(158)->lat, 35.216);
  EXPECT_EQ(countryDotPosition(158)->lon, 33.692);
  EXPECT_FALSE(countryDotPosition(174).has_value());
}

// The index may be negative, and -1 gives an empty name like 174 does. Japanese gets the Latin
// "Fiji" for dot 0, not a translated name.
TEST(CountryDots, NameIsLocalizedAndEmptyOutsideTheList) {
  EXPECT_EQ(countryDotName(3, "en"), "United States of America");
  EXPECT_EQ(countryDotName(3, "zh"), "美国");
  EXPECT_EQ(countryDotName(171, "de"), "Kosovo");
  EXPECT_EQ(countryDotName(0, "ja"), "Fiji");
  EXPECT_EQ(countryDotName(158, "en"), "");
  EXPECT_EQ(countryDotName(-1, "en"), "");
  EXPECT_EQ(countryDotName(174, "en"), "");
}

}  // namespace
}  // namespace selvane::app::meridian
