/*
 * Checks the map camera's arithmetic without drawing anything. A camera is a value made of zoom,
 * centre latitude and longitude, and view size; panning, zooming and clamping return another
 * camera and leave the first as it was. Tests build a camera, apply an operation and often call
 * project() to see where a known place lands in view pixels, with y growing downwards. The
 * expected pixels follow from a square world 256 × 2^zoom px wide. No test shares state with
 * another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "app/shared/meridian/map/map_camera.h"

namespace selvane::app::meridian {
namespace {

GeoPoint at(double lat, double lon) { return GeoPoint{lat, lon, "", ""}; }

TEST(MapCamera, ZoomRangeSpansThreeStepsFromTheViewWidth) {
  // At the minimum zoom the world is 1.25 times as wide as the view: 400 px gives log2(500 / 256)
  // = 0.965784.
  const ZoomRange narrow = MapCamera::zoomRange(QSizeF(400, 300));
  EXPECT_NEAR(narrow.min, 0.965784, 1e-6);
  EXPECT_NEAR(narrow.max, 3.965784, 1e-6);
  // The height plays no part: 10 px here still gives log2(1600 / 256) = 2.643856.
  const ZoomRange wide = MapCamera::zoomRange(QSizeF(1280, 10));
  EXPECT_NEAR(wide.min, 2.643856, 1e-6);
  EXPECT_NEAR(wide.max, 5.643856, 1e-6);
  EXPECT_DOUBLE_EQ(wide.max - wide.min, 3.0);
}

TEST(MapCamera, ProjectsAroundHalfItsOwnSize) {
  const MapCamera camera(1, 0, 0, QSizeF(400, 300));
  EXPECT_DOUBLE_EQ(camera.world(), 512);
  const QPointF centre = camera.project(0, 0);
  EXPECT_NEAR(centre.x(), 200, 1e-9);
  EXPECT_NEAR(centre.y(), 150, 1e-9);
  // Half the world is 256 px at zoom 1, so its north-east corner lies at 200 + 256 and 150 - 256.
  const QPointF corner = camera.project(85.05112878, 180);
  EXPECT_NEAR(corner.x(), 456, 1e-6);
  EXPECT_NEAR(corner.y(), -106, 1e-6);
  // Latitudes past the Mercator limit project onto it; longitudes are not wrapped.
  EXPECT_NEAR(camera.project(90, 0).y(), -106, 1e-6);
  EXPECT_NEAR(camera.project(0, 540).x(), 200 + 512 * 1.5, 1e-9);
}

TEST(MapCamera, NormalisedLatitudeRoundTrips) {
  // These stay inside the Mercator limit of about 85.05°; project() flattens latitudes past it
  // onto the edge, so they could not be recovered.
  for (double lat : {-85.0, -33.5, 0.0, 20.0, 64.2}) {
    EXPECT_NEAR(MapCamera::latitudeOfY(MapCamera::normalisedY(lat)), lat, 1e-9) << lat;
  }
}

TEST(MapCamera, WorldViewOpensOnLatitudeTwentyWhereTheWorldIsTallEnough) {
  // This world is 1280 × 1.25 = 1600 px tall, so 800 px fit around latitude 20 without showing its
  // top edge.
  const MapCamera desktop = MapCamera::worldView(QSizeF(1280, 800));
  EXPECT_NEAR(desktop.zoom(), MapCamera::zoomRange(QSizeF(1280, 800)).min, 1e-12);
  EXPECT_NEAR(desktop.lat(), 20, 1e-9);
  EXPECT_DOUBLE_EQ(desktop.lon(), 0);

  // A phone's world (487.5 px) is shorter than its view: the world is centred.
  const MapCamera phone = MapCamera::worldView(QSizeF(390, 844));
  EXPECT_NEAR(phone.world(), 487.5, 1e-9);
  EXPECT_NEAR(phone.lat(), 0, 1e-12);
  EXPECT_DOUBLE_EQ(phone.lon(), 0);
}

TEST(MapCamera, ClampedKeepsZoomInRangeAndTheWorldCoveringTheView) {
  const QSizeF size(1280, 800);
  const ZoomRange range = MapCamera::zoomRange(size);

  EXPECT_DOUBLE_EQ(MapCamera(-3, 20, 0, size).clamped().zoom(), range.min);
  EXPECT_DOUBLE_EQ(MapCamera(12, 20, 0, size).clamped().zoom(), range.max);

  // Looking past the date line pulls back until the view's edge meets 180°.
  const MapCamera east = MapCamera(range.min, 0, 170, size).clamped();
  // Half the view spans 640 / 1600 × 360 = 144°, so the centre moves from 170° back to 36°.
  EXPECT_NEAR(east.project(0, 180).x(), size.width(), 1e-9);
  const MapCamera west = MapCamera(4, 0, -179, size).clamped();
  EXPECT_NEAR(west.project(0, -180).x(), 0, 1e-9);

  // Latitude: the world's top edge stays at or above the view's top.
  const MapCamera north = MapCamera(4, 84, 0, size).clamped();
  EXPECT_NEAR(north.project(MapCamera::kMaxLatitude, 0).y(), 0, 1e-6);
  EXPECT_LE(north.lat(), 85);
}

TEST(MapCamera, FitFramesTwoPointsAtTheAlignment) {
  const QSizeF phone(390, 844);
  const GeoPoint seoul = at(37.57, 126.98);
  const GeoPoint tokyo = at(35.69, 139.69);
  // The width decides: 12.71° of longitude across 0.72 × 390 = 280.8 px needs a world of about
  // 7953 px, and log2(7953 / 256) = 4.957. The latitudes alone would allow a closer zoom.
  const MapCamera fit = MapCamera::fit(seoul, tokyo, QPointF(0, -0.34), phone, 0.72, 0.24);
  EXPECT_NEAR(fit.zoom(), 4.957, 1e-3);
  EXPECT_NEAR(fit.lat(), 31.2457, 1e-4);
  EXPECT_NEAR(fit.lon(), 133.335, 1e-3);
  // The midpoint of the mean latitude lands at the alignment position.
  const QPointF mid = fit.project((37.57 + 35.69) / 2, (126.98 + 139.69) / 2);
  EXPECT_NEAR(mid.x(), 195, 1e-6);
  // An alignment of 0 is the middle and -1 the top, so -0.34 gives y = 278.52. The camera's centre
  // therefore lies south of both cities.
  EXPECT_NEAR(mid.y(), 844 * (1 - 0.34) / 2, 1e-6);

  // Only the zoom is limited here, to the range's maximum for 390 px. The centre is kept from the
  // unclamped fit, so the midpoint is no longer exactly at the alignment position.
  const MapCamera clamped = MapCamera::fitClamped(seoul, tokyo, QPointF(0, -0.34), phone, 0.72, 0.24);
  EXPECT_NEAR(clamped.zoom(), 3.929, 1e-3);
  EXPECT_NEAR(clamped.lat(), fit.lat(), 1e-9);
  EXPECT_NEAR(clamped.lon(), fit.lon(), 1e-9);
}

TEST(MapCamera, FitOfOnePointZoomsToTheCap) {
  const GeoPoint tokyo = at(35.69, 139.69);
  // Coinciding points have no span to derive a zoom from, so the cap decides. The default 6.6
  // exceeds this view's maximum of about 5.644: fit() does not apply the zoom range, fitClamped()
  // does.
  EXPECT_DOUBLE_EQ(MapCamera::fit(tokyo, tokyo, QPointF(0, 0), QSizeF(1280, 800), 0.52, 0.34).zoom(), 6.6);
  EXPECT_DOUBLE_EQ(MapCamera::fit(tokyo, tokyo, QPointF(0, 0), QSizeF(1280, 800), 0.52, 0.34, 4.2).zoom(), 4.2);
  EXPECT_NEAR(MapCamera::fitClamped(tokyo, tokyo, QPointF(0, 0), QSizeF(390, 844), 0.72, 0.24).zoom(),
              std::log2(390 / 25.6), 1e-12);
  // A cap below the floor of 1.6 wins over the floor.
  EXPECT_DOUBLE_EQ(MapCamera::fit(tokyo, tokyo, QPointF(0, 0), QSizeF(120, 200), 0.5, 0.5, 1.1).zoom(), 1.1);
}

TEST(MapCamera, PanFollowsTheFingerAndStopsAtTheTopOfTheWorld) {
  const QSizeF size(1280, 800);
  const MapCamera camera(4, 30, 10, size);
  // Even a zero drag returns a clamped camera, hence the comparison with clamped() and not with
  // the camera itself.
  const MapCamera still = camera.panScreen(QPointF(0, 0));
  EXPECT_EQ(still.zoom(), camera.clamped().zoom());
  EXPECT_NEAR(still.lat(), camera.clamped().lat(), 1e-9);
  EXPECT_NEAR(still.lon(), camera.clamped().lon(), 1e-9);

  // Dragging by (100, 50) carries the place under the finger along.
  const QPointF before = camera.project(35, 20);
  const MapCamera moved = camera.panScreen(QPointF(100, 50));
  const QPointF after = moved.project(35, 20);
  EXPECT_NEAR(after.x() - before.x(), 100, 1e-6);
  EXPECT_NEAR(after.y() - before.y(), 50, 1e-6);

  // A huge downward drag heads north and must stop with the world's top edge on the view's top.
  const MapCamera north = camera.panScreen(QPointF(0, 1e7));
  EXPECT_LE(north.lat(), 85);
  EXPECT_NEAR(north.project(MapCamera::kMaxLatitude, 0).y(), 0, 1e-6);
}

TEST(MapCamera, ZoomAtKeepsThePlaceUnderTheFocalPoint) {
  const QSizeF size(1280, 800);
  const MapCamera camera(3.5, 40, 10, size);
  // The second argument is the target zoom, not a step. With the view's centre as focal point, the
  // camera's centre must not move.
  const MapCamera centred = camera.zoomAt(QPointF(640, 400), 4.5);
  EXPECT_DOUBLE_EQ(centred.zoom(), 4.5);
  EXPECT_NEAR(centred.lat(), 40, 1e-9);
  EXPECT_NEAR(centred.lon(), 10, 1e-9);

  const QPointF focal = camera.project(45, 0);
  const MapCamera zoomed = camera.zoomAt(focal, 5);
  const QPointF after = zoomed.project(45, 0);
  EXPECT_NEAR(after.x(), focal.x(), 1e-6);
  EXPECT_NEAR(after.y(), focal.y(), 1e-6);
  EXPECT_DOUBLE_EQ(camera.zoomAt(focal, 40).zoom(), MapCamera::zoomRange(size).max);
}

TEST(MapCamera, EqualityIsExactOnEveryField) {
  const MapCamera camera(3, 20, 10, QSizeF(400, 300));
  const MapCamera same(3, 20, 10, QSizeF(400, 300));
  EXPECT_EQ(camera, same);
  EXPECT_EQ(camera.hash(), same.hash());
  // No tolerance is allowed: even a zoom difference too small to see makes another camera.
  EXPECT_NE(camera, MapCamera(3 + 1e-12, 20, 10, QSizeF(400, 300)));
  EXPECT_NE(camera, MapCamera(3, 20.5, 10, QSizeF(400, 300)));
  EXPECT_NE(camera, MapCamera(3, 20, 11, QSizeF(400, 300)));
  EXPECT_NE(camera, MapCamera(3, 20, 10, QSizeF(401, 300)));
  EXPECT_NE(camera, MapCamera(3, 20, 10, QSizeF(400, 301)));
  // Equal cameras must hash alike, or the set could keep both.
  std::unordered_set<MapCamera> set{camera, same};
  EXPECT_EQ(set.size(), 1u);
}

TEST(MapCamera, AnEmptyViewStillGivesFiniteCameras) {
  const auto finite = [](const MapCamera& c) {
    return std::isfinite(c.zoom()) && std::isfinite(c.lat()) && std::isfinite(c.lon()) && std::isfinite(c.world());
  };
  // A zero width or height would turn a plain logarithm or division infinite or NaN; each side is
  // tried alone and both together.
  for (const QSizeF size : {QSizeF(0, 0), QSizeF(0, 800), QSizeF(1280, 0)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    const ZoomRange range = MapCamera::zoomRange(size);
    EXPECT_TRUE(std::isfinite(range.min) && std::isfinite(range.max));
    EXPECT_TRUE(finite(MapCamera::worldView(size)));
    EXPECT_TRUE(finite(MapCamera(3, 40, 170, size).clamped()));
    EXPECT_TRUE(finite(MapCamera::fit(at(37.57, 126.98), at(35.69, 139.69), QPointF(0, -0.34), size, 0.72, 0.24)));
    EXPECT_TRUE(finite(MapCamera::fitClamped(at(1, 1), at(1, 1), QPointF(0, 0), size, 0.72, 0.24)));
  }
}

TEST(ClampUpperWins, ClampsAndLetsTheUpperBoundWinWhenTheBoundsCross) {
  EXPECT_DOUBLE_EQ(clampUpperWins(5, 0, 10), 5);
  EXPECT_DOUBLE_EQ(clampUpperWins(-1, 0, 10), 0);
  EXPECT_DOUBLE_EQ(clampUpperWins(11, 0, 10), 10);
  // Crossed bounds are undefined for std::clamp. Here the lower bound applies first and the upper
  // last: 0 rises to 3, then falls to 2.
  EXPECT_DOUBLE_EQ(clampUpperWins(5, 3, 2), 2);
  EXPECT_DOUBLE_EQ(clampUpperWins(0, 3, 2), 2);
}

}  // namespace
}  // namespace selvane::app::meridian
