// The world map driven as a person would, in virtual time: taps and their
// timing, double taps, drags, pinches with fingers and the trackpad, the
// wheel, hover, the fly to the exit node, the pulse and resizing.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/shared/meridian/map/country_dots.h"
#include "app/shared/meridian/map/map_layers.h"
#include "map_test_support.h"
#include "tests/support/log_capture.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/input/gestures.h"

namespace selvane::app::meridian {
namespace {

using namespace std::chrono_literals;


class MeridianMapTest : public ::testing::Test {
 protected:
  // Small, so frames stay quick under the sanitizers.
  ui::Tester t{QSizeF(240, 180)};
  std::vector<std::string> tapped;

  MeridianMapInputs inputs() {
    MeridianMapInputs in;
    in.tokens = &tokensOf(ThemeVariant::ink);
    in.selfPoint = paris();
    in.exitPoint = tokyo();
    in.link = LinkState::idle;
    in.pins = pins;
    in.onPinTap = [this](const MapNode& pin) { tapped.push_back(pin.id); };
    in.countryName = [](int i) { return i == 153 ? std::string("Japan") : std::string(); };
    in.cities = std::make_shared<const std::vector<GeoPoint>>();
    return in;
  }
  void mount(MeridianMapInputs in) { t.mount(meridianMap(std::move(in))); }
  void mount() { mount(inputs()); }

  MeridianMapState& state() { return mapState(t); }
  MapCamera shown() { return *state().lastCamera(); }
  QPointF at(const MapNode& pin) { return shown().project(pin.lat, pin.lon); }
  // A pin placed where the current view shows `p`.
  MapNode pinOnScreen(std::string id, QPointF p) {
    const auto [lat, lon] = unproject(shown(), p);
    return pinAt(std::move(id), lat, lon);
  }
  void setPins(std::vector<MapNode> list) {
    pins = std::make_shared<const std::vector<MapNode>>(std::move(list));
    mount();
  }
  // A quiet moment between gestures: no double tap, no pending animation.
  void pause() { t.pump(1s); }

  std::shared_ptr<const std::vector<MapNode>> pins = std::make_shared<const std::vector<MapNode>>();
};

TEST_F(MeridianMapTest, APressShorterThan500MsOnAPinReportsItAndALongerOneDoesNot) {
  mount();
  setPins({pinOnScreen("jp", {150, 100})});
  t.down({150, 100});
  t.pump(499ms);
  t.up();
  EXPECT_EQ(tapped, std::vector<std::string>{"jp"});
  pause();
  t.down({150, 100});
  t.pump(500ms);
  t.up();
  EXPECT_EQ(tapped, std::vector<std::string>{"jp"});
}

TEST_F(MeridianMapTest, APressThatWandersMoreThan4PxAndBackIsNoTap) {
  mount();
  setPins({pinOnScreen("jp", {150, 100})});
  t.down({150, 100});
  t.move({154.1, 100});
  t.move({150, 100});
  t.up();
  t.pump();
  EXPECT_TRUE(tapped.empty());
  pause();
  // 4 px of travel is still a tap.
  t.down({150, 100});
  t.move({154, 100});
  t.up();
  EXPECT_EQ(tapped, std::vector<std::string>{"jp"});
}

struct DoubleTapCase {
  std::chrono::milliseconds gap;
  double apart;
  bool resets;
};

class MeridianMapDoubleTapTest : public MeridianMapTest, public ::testing::WithParamInterface<DoubleTapCase> {};

TEST_P(MeridianMapDoubleTapTest, TwoTapsCloseInTimeAndPlaceReturnToTheFraming) {
  const DoubleTapCase c = GetParam();
  mount();
  t.drag({120, 90}, {-30, 10}, 2);  // the camera leaves the framing
  ASSERT_TRUE(state().camera().has_value());
  pause();
  t.down({50, 50});
  t.up();
  t.pump(c.gap);
  t.down({50 + c.apart, 50});
  t.up();
  t.pump();
  EXPECT_EQ(!state().camera().has_value(), c.resets);
}

INSTANTIATE_TEST_SUITE_P(Timing, MeridianMapDoubleTapTest,
                         ::testing::Values(DoubleTapCase{319ms, 23, true}, DoubleTapCase{320ms, 23, false},
                                           DoubleTapCase{319ms, 24, false}));

TEST_F(MeridianMapTest, ADoubleTapClearsTheHoverAndItsFirstTapStillReportsThePin) {
  mount();
  setPins({pinOnScreen("jp", {150, 100})});
  t.hover({150, 100});
  EXPECT_EQ(state().hoverId(), std::optional<std::string>("jp"));
  t.down({150, 100});
  t.up();
  t.pump(100ms);
  t.down({150, 100});
  t.up();
  t.pump();
  EXPECT_EQ(tapped, std::vector<std::string>{"jp"});
  EXPECT_FALSE(state().hoverId().has_value());
}

TEST_F(MeridianMapTest, TheNearestPinWithin15PxIsHitTheEarlierWinningTies) {
  mount();
  const QPointF tap(120, 90);
  setPins({pinOnScreen("far", tap + QPointF(0, 12)), pinOnScreen("near", tap + QPointF(-10, 0)),
           pinOnScreen("tie", tap + QPointF(10, 0))});
  t.tap(tap);
  pause();
  // Equal distances: the earlier pin in the list.
  setPins({pinOnScreen("first", tap + QPointF(0, -8)), pinOnScreen("second", tap + QPointF(0, 8))});
  t.tap(tap);
  pause();
  // Nothing within 15 px: nothing.
  setPins({pinOnScreen("out", tap + QPointF(15.5, 0)), pinOnScreen("out2", tap + QPointF(0, -16))});
  t.tap(tap);
  EXPECT_EQ(tapped, (std::vector<std::string>{"near", "first"}));
}

TEST_F(MeridianMapTest, AFailingPinCallbackIsLoggedAndTheTapIgnored) {
  MeridianMapInputs in = inputs();
  in.onPinTap = [](const MapNode&) -> void { throw std::runtime_error("map pin without a country group"); };
  mount(in);
  pins = std::make_shared<const std::vector<MapNode>>(std::vector<MapNode>{pinOnScreen("gone", {150, 100})});
  in.pins = pins;
  mount(in);
  testing::LogCapture log;
  t.tap({150, 100});
  EXPECT_TRUE(log.contains("🔴")) << log.text();
  EXPECT_TRUE(log.contains("map pin without a country group")) << log.text();
  // The map goes on: a drag still pans.
  t.drag({120, 90}, {20, 0}, 2);
  EXPECT_TRUE(state().camera().has_value());
}

TEST_F(MeridianMapTest, ACancelledPressNeverTapsAndLeavesNoTapForADoubleTap) {
  mount();
  setPins({pinOnScreen("jp", {150, 100})});
  t.down({150, 100});
  t.cancel();
  t.pump(50ms);
  EXPECT_TRUE(tapped.empty());
  // Were the cancel a tap, this would be the second of a double tap and report nothing.
  t.down({150, 100});
  t.up();
  EXPECT_EQ(tapped, std::vector<std::string>{"jp"});
}

TEST_F(MeridianMapTest, ADragPansFromItsStartCameraAndKeepsTheLandUnderTheFinger) {
  mount();
  const MapCamera start = shown();
  const auto [lat, lon] = unproject(start, {100, 75});
  t.drag({100, 75}, {25, 15}, 2);
  const MapCamera after = *state().camera();
  const QPointF p = after.project(lat, lon);
  EXPECT_NEAR(p.x(), 125, 1e-6);
  EXPECT_NEAR(p.y(), 90, 1e-6);
}

class MeridianMapPinchTest : public MeridianMapTest, public ::testing::WithParamInterface<std::pair<double, int>> {};

TEST_P(MeridianMapPinchTest, APinchStepsOneLevelPerFactorOfTheCubeRootOfTwo) {
  const auto [endSpan, levelSteps] = GetParam();
  mount();
  const MapCamera framing = shown();
  const QPointF mid(120, 90);
  t.down(mid - QPointF(50, 0), 1);
  t.down(mid + QPointF(50, 0), 2);
  t.move(mid - QPointF(endSpan / 2, 0), 1);
  t.move(mid + QPointF(endSpan / 2, 0), 2);
  const MapCamera cam = *state().camera();
  t.up(1);
  t.up(2);
  t.pump();
  EXPECT_TRUE(tapped.empty());
  const auto& levels = state().levels();
  ASSERT_EQ(levels.size(), 10u);
  int from = 0;
  for (int i = 1; i < 10; ++i) {
    if (std::abs(levels[i] - framing.zoom()) < std::abs(levels[from] - framing.zoom())) from = i;
  }
  if (levelSteps == 0) {
    EXPECT_DOUBLE_EQ(cam.zoom(), framing.zoom());
  } else {
    EXPECT_NEAR(cam.zoom(), levels[from + levelSteps], 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, MeridianMapPinchTest,
                         ::testing::Values(std::pair{112.0, 0}, std::pair{113.0, 1}, std::pair{89.2, 0},
                                           std::pair{88.5, -1}));

TEST_F(MeridianMapTest, LiftingOneFingerOfAPinchPansWithTheOtherAndNeverTaps) {
  mount();
  setPins({pinOnScreen("jp", {70, 90})});
  t.down({70, 90}, 1);
  t.down({170, 90}, 2);
  t.move({185, 90}, 2);
  t.up(2);
  t.pump();
  const MapCamera atLift = *state().camera();
  t.move({100, 100}, 1);
  const MapCamera panned = *state().camera();
  const MapCamera expected = atLift.panScreen({30, 10});
  EXPECT_DOUBLE_EQ(panned.lat(), expected.lat());
  EXPECT_DOUBLE_EQ(panned.lon(), expected.lon());
  t.move({70, 90}, 1);  // back over the pin
  t.up(1);
  t.pump();
  EXPECT_TRUE(tapped.empty());
}

TEST_F(MeridianMapTest, ATrackpadPinchZoomsLikeFingersAndIsNoTap) {
  mount();
  setPins({pinOnScreen("jp", {120, 90})});
  const double before = shown().zoom();
  t.beginTrackpadPinch({120, 90});
  t.trackpadZoom(0.15, {120, 90});  // 200 px to 230 px: one level
  t.endTrackpadPinch();
  t.pump();
  ASSERT_TRUE(state().camera().has_value());
  EXPECT_GT(state().camera()->zoom(), before);
  EXPECT_TRUE(tapped.empty());
}

TEST_F(MeridianMapTest, AWheelNotchAwayZoomsInOneLevelAboutThePointerAndStopsAtTheMaximum) {
  mount();
  const QPointF focal(60, 45);
  const auto [lat, lon] = unproject(shown(), focal);
  t.wheel(focal, {0, 120});
  EXPECT_TRUE(state().zooming());
  t.settle();
  const auto& levels = state().levels();
  const MapCamera cam = *state().camera();
  const ZoomRange range = MapCamera::zoomRange(QSizeF(240, 180));
  EXPECT_NEAR(cam.zoom() - levels.front(), std::round((cam.zoom() - range.min) * 3) / 3, 1e-9);
  const QPointF p = cam.project(lat, lon);
  EXPECT_NEAR(p.x(), focal.x(), 1e-6);
  EXPECT_NEAR(p.y(), focal.y(), 1e-6);

  // Twelve notches in one turn: clamped at the last level.
  t.wheel({120, 90}, {0, 12 * 120});
  t.settle();
  EXPECT_NEAR(state().camera()->zoom(), range.max, 1e-9);
  const MapCamera atMax = *state().camera();
  t.wheel({120, 90}, {0, 120});
  EXPECT_FALSE(state().zooming());
  EXPECT_TRUE(*state().camera() == atMax);
}

TEST_F(MeridianMapTest, HighResolutionWheelStepsAddUpToWholeNotchesAndSidewaysScrollsAreIgnored) {
  mount();
  const double start = shown().zoom();
  for (int i = 0; i < 7; ++i) t.wheel({120, 90}, {0, 15});
  t.settle();
  EXPECT_FALSE(state().camera().has_value());  // seven eighths of a notch: nothing yet
  t.wheel({120, 90}, {0, 15});
  EXPECT_TRUE(state().zooming());
  t.settle();
  EXPECT_GT(state().camera()->zoom(), start);
  const MapCamera after = *state().camera();
  t.wheel({120, 90}, {120, 0});
  t.settle();
  EXPECT_TRUE(*state().camera() == after);
}

TEST_F(MeridianMapTest, HoverHighlightsAPinWithABubbleAndTheClickCursorThenACountryThenNothing) {
  mount();
  setPins({pinOnScreen("jp", {150, 100})});
  t.hover({152, 101});
  EXPECT_EQ(state().hoverId(), std::optional<std::string>("jp"));
  EXPECT_EQ(ui::cursorAt(*t.root().rootRender(), {152, 101}), ui::MouseCursor::click);
  EXPECT_FALSE(t.findByText("连接 · " + pins->front().title).empty());

  // India's dot, away from every pin.
  const auto indiaDot = countryDotPosition(96);
  ASSERT_TRUE(indiaDot.has_value());
  const QPointF india = shown().project(indiaDot->lat, indiaDot->lon);
  setPins({pinOnScreen("elsewhere", {10, 10})});
  t.hover(india);
  EXPECT_FALSE(state().hoverId().has_value());
  EXPECT_EQ(state().hoverCountry(), std::optional<int>(96));
  EXPECT_EQ(ui::cursorAt(*t.root().rootRender(), india), ui::MouseCursor::grab);
  t.exitHover();
  EXPECT_FALSE(state().hoverCountry().has_value());
}

TEST_F(MeridianMapTest, TheBubbleShowsNothingOnceTheHoveredPinIsGone) {
  mount();
  setPins({pinOnScreen("jp", {150, 100}), pinOnScreen("kr", {50, 50})});
  t.hover({150, 100});
  ASSERT_FALSE(t.findByText("连接 · " + pins->front().title).empty());
  setPins({pinOnScreen("kr", {50, 50})});
  EXPECT_TRUE(t.findByText("连接 · " + pins->front().title).empty());
}

TEST_F(MeridianMapTest, ConnectingFliesToTheExitIn900MsUnlessAlreadyThere) {
  mount();
  MeridianMapInputs in = inputs();
  in.link = LinkState::connected;
  mount(in);
  t.pump();
  EXPECT_TRUE(state().flying());
  t.pump(450ms);
  EXPECT_TRUE(state().flying());
  t.pump(600ms);
  t.pump();
  EXPECT_FALSE(state().flying());
  const MapCamera landed = *state().camera();
  // The exit node sits at the framing's alignment point.
  const QPointF exit = landed.project(tokyo().lat, tokyo().lon);
  EXPECT_NEAR(exit.x(), 120, 1.0);
  EXPECT_NEAR(exit.y(), 180 * (1 - 0.34) / 2, 1.0);

  // The exit moves by less than 0.01 degrees: no new fly.
  in.exitPoint.lat += 0.004;
  mount(in);
  t.pump();
  EXPECT_FALSE(state().flying());
  // A real move flies again.
  in.exitPoint = {37.57, 126.98, "Seoul", ""};
  mount(in);
  t.pump();
  EXPECT_TRUE(state().flying());
}

TEST_F(MeridianMapTest, AnIdleLinkPulsesThreeWavesOnceAfterAPause) {
  EXPECT_FALSE(MeridianMapState::pulseRadiusAt(0.1).has_value());          // 460 ms: the pause
  EXPECT_NEAR(*MeridianMapState::pulseRadiusAt(1350.0 / 4600), 48, 1e-9);  // top of the first wave
  EXPECT_NEAR(*MeridianMapState::pulseRadiusAt(700.0 / 4600), 24, 1e-9);
  EXPECT_NEAR(*MeridianMapState::pulseRadiusAt(2650.0 / 4600), 48, 1e-9);  // top of the second wave
  EXPECT_FALSE(MeridianMapState::pulseRadiusAt(4600.0 / 4600).has_value());

  mount();
  t.pump(1350ms);
  ASSERT_TRUE(state().pulseRadius().has_value());
  EXPECT_NEAR(*state().pulseRadius(), 48, 1.0);
  MeridianMapInputs in = inputs();
  in.link = LinkState::connected;
  mount(in);
  EXPECT_FALSE(state().pulseRadius().has_value());
}

TEST_F(MeridianMapTest, PulseFramesRepaintOnlyThePulseAndNothingRunsWhenStill) {
  mount();
  t.pump(100ms);
  auto paints = t.findByType("CustomPaintView");
  ASSERT_GE(paints.size(), 5u);  // land, base, coast glow, arc, pulse with the exit pin (no pins or cities here)
  ui::RenderBox& land = t.renderOf(paints[0]);
  ui::RenderBox& base = t.renderOf(paints[1]);
  ui::RenderBox& glow = t.renderOf(paints[2]);
  ui::RenderBox& arc = t.renderOf(paints[3]);
  ui::RenderBox& pulse = t.renderOf(paints[4]);
  const int landPaints = land.paintCount();
  const int basePaints = base.paintCount();
  const int glowPaints = glow.paintCount();
  const int arcPaints = arc.paintCount();
  const int pulsePaints = pulse.paintCount();
  t.pump(1s);  // inside the waves
  EXPECT_EQ(land.paintCount(), landPaints);
  EXPECT_EQ(base.paintCount(), basePaints);
  EXPECT_EQ(glow.paintCount(), glowPaints);
  EXPECT_EQ(arc.paintCount(), arcPaints);
  EXPECT_GT(pulse.paintCount(), pulsePaints + 10);
  t.settle();
  const int frames = t.root().frameCount();
  t.pump(10s);
  EXPECT_EQ(t.root().frameCount(), frames);
}

// Pixels of two frames that differ by more than `tolerance` in any channel.
int differingPixels(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size()) return a.width() * a.height();
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  int bad = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
      if (d > tolerance) ++bad;
    }
  }
  return bad;
}

// A zoom of its own (a wheel notch, the fly) stretches the land's picture
// instead of painting it every frame, then paints it once at full detail for
// the camera where it stopped.
TEST_F(MeridianMapTest, AZoomAnimationStretchesTheLandsPictureAndPaintsItOnceWhenItStops) {
  mount();
  t.settle();
  auto paints = t.findByType("CustomPaintView");
  ASSERT_GE(paints.size(), 3u);
  ui::RenderBox& land = t.renderOf(paints[0]);
  ui::RenderBox& glow = t.renderOf(paints[2]);
  const int landBefore = land.paintCount();
  const int glowBefore = glow.paintCount();

  t.wheel({120, 90}, {0, 120});
  ASSERT_TRUE(state().zooming());
  int frames = 0;
  for (; state().zooming() && frames < 200; ++frames) t.pump(16ms);
  EXPECT_GT(frames, 30);
  t.settle();
  EXPECT_EQ(land.paintCount(), landBefore + 1);
  EXPECT_EQ(glow.paintCount(), glowBefore + 1);
  EXPECT_EQ(state().anchorCamera()->zoom(), state().camera()->zoom());
}

TEST_F(MeridianMapTest, APanMovesTheLandGlowArcAndPinsWithoutPaintingThemAndShowsWhatAFreshPaintShows) {
  pins = std::make_shared<const std::vector<MapNode>>(
      std::vector<MapNode>{pinAt("de", 50.11, 8.68), pinAt("be", 50.85, 4.35), pinAt("ch", 46.95, 7.45)});
  // Paris to Frankfurt: framed close in, so the pans below stay clear of the world's edges.
  auto prepare = [&](ui::Tester& tester) {
    MeridianMapInputs in = inputs();
    in.exitPoint = {50.11, 8.68, "Frankfurt", "exit"};
    tester.mount(meridianMap(in));
    tester.settle();
  };
  prepare(t);
  // Land, base, coast glow, then what of the arc, pulse and pins is near the view.
  auto paints = t.findByType("CustomPaintView");
  ASSERT_GE(paints.size(), 4u);
  std::vector<ui::RenderBox*> fixed;
  for (std::size_t i = 0; i < paints.size(); ++i) {
    if (i != 1) fixed.push_back(&t.renderOf(paints[i]));
  }
  ui::RenderBox& base = t.renderOf(paints[1]);
  auto counts = [&] {
    std::vector<int> n;
    for (ui::RenderBox* box : fixed) n.push_back(box->paintCount());
    return n;
  };
  const std::vector<int> before = counts();
  const int basePaints = base.paintCount();
  const auto anchor = state().anchorCamera();
  ASSERT_TRUE(anchor.has_value());

  // Within the margin (60 px here) the fixed layers only move, during the
  // pan and after it: they were painted at full detail and sit on whole pixels.
  t.down({120, 90});
  for (int i = 1; i <= 5; ++i) {
    t.move({120.0 - 8 * i, 90.0 + 6 * i});
    t.pump(16ms);
  }
  EXPECT_EQ(counts(), before);
  EXPECT_GE(base.paintCount(), basePaints + 5);
  t.up();
  t.settle();
  EXPECT_EQ(counts(), before);
  EXPECT_TRUE(*state().anchorCamera() == *anchor);

  // The same pan by way of a point far beyond the margin: painted afresh
  // there, then at full detail for the final camera once the finger lifts.
  ui::Tester other{QSizeF(240, 180)};
  prepare(other);
  other.down({120, 90});
  other.move({20, 90});
  other.pump(16ms);
  EXPECT_FALSE(*mapState(other).anchorCamera() == *anchor);
  other.move({80, 120});
  other.pump(16ms);
  other.up();
  other.settle();
  ASSERT_TRUE(*mapState(other).lastCamera() == shown());
  // Moved pixels match fresh ones: a layer a pixel off would differ along every coast.
  EXPECT_LE(differingPixels(t.render(), other.render(), 3), 20);
}

// Paris to Frankfurt, framed close in, with three pins near by: pans of a
// few margins stay clear of the world's edges.
void mountCloseIn(ui::Tester& tester, MeridianMapInputs in) {
  in.exitPoint = {50.11, 8.68, "Frankfurt", "exit"};
  in.pins = std::make_shared<const std::vector<MapNode>>(
      std::vector<MapNode>{pinAt("de", 50.11, 8.68), pinAt("be", 50.85, 4.35), pinAt("ch", 46.95, 7.45)});
  tester.mount(meridianMap(std::move(in)));
  tester.settle();
}

// The finger at `x` on the row at `y` (the middle one at 240×180), then one frame.
void dragTo(ui::Tester& tester, double x, double y = 90) {
  tester.move({x, y});
  tester.pump(16ms);
}

class MeridianMapLandAheadTest : public MeridianMapTest, public ::testing::WithParamInterface<double> {};

// The margin is 60 px at 240×180: a pan paints the next anchor's land on a
// worker once the view is within 30 px of the anchor's edge, and the frame
// that leaves the margin places that picture instead of painting the land.
TEST_P(MeridianMapLandAheadTest, APanPaintsTheNextLandAheadAndPlacesItWhereTheViewLeavesTheMargin) {
  ui::Tester a{QSizeF(240, 180), GetParam()};
  mountCloseIn(a, inputs());
  MeridianMapState& map = mapState(a);
  const MapCamera first = *map.anchorCamera();
  a.down({120, 90});
  for (double x = 115; x >= 95; x -= 5) dragTo(a, x);
  EXPECT_FALSE(map.landAheadCamera().has_value());
  dragTo(a, 85);  // 35 px: the view nears the anchor's eastern edge
  ASSERT_TRUE(map.landAheadCamera().has_value());
  const MapCamera ahead = *map.landAheadCamera();
  EXPECT_EQ(ahead.zoom(), first.zoom());
  EXPECT_EQ(ahead.size().width(), first.size().width());
  EXPECT_EQ(ahead.size().height(), first.size().height());
  // Centred 30 px further east than the view, level with it.
  const QPointF view = ahead.project(map.lastCamera()->lat(), map.lastCamera()->lon());
  EXPECT_NEAR(view.x(), ahead.size().width() / 2 - 30, 1e-6);
  EXPECT_NEAR(view.y(), ahead.size().height() / 2, 1e-6);

  map.finishLandAhead();
  dragTo(a, 65);  // 55 px: the anchor in place still serves
  EXPECT_TRUE(*map.anchorCamera() == first);
  EXPECT_FALSE(map.anchorPaintedAhead());
  dragTo(a, 55);  // 65 px: past it
  EXPECT_TRUE(*map.anchorCamera() == ahead);
  EXPECT_TRUE(map.anchorPaintedAhead());
  EXPECT_TRUE(map.arcPaintedAhead());  // the arc's glow came with the land

  // What a map dragged straight here shows, its land painted in the frame.
  ui::Tester b{QSizeF(240, 180), GetParam()};
  mountCloseIn(b, inputs());
  b.down({120, 90});
  dragTo(b, 55);
  ASSERT_TRUE(*mapState(b).lastCamera() == *map.lastCamera());
  EXPECT_FALSE(mapState(b).anchorPaintedAhead());
  EXPECT_LE(differingPixels(a.render(), b.render(), 3), 20);

  // The finger lifts: full detail again, painted for the view.
  a.up();
  a.settle();
  EXPECT_FALSE(map.anchorPaintedAhead());
  EXPECT_FALSE(map.landAheadCamera().has_value());
  b.up();
  b.settle();
  EXPECT_LE(differingPixels(a.render(), b.render(), 3), 20);
}

INSTANTIATE_TEST_SUITE_P(PixelRatios, MeridianMapLandAheadTest, ::testing::Values(1.0, 2.0));

// At rest the world-fixed layers keep a narrow margin: 64 px here, against
// 160 px for a pan at 640×400. A touch paints the whole margin ahead at once,
// the pan's first frames move the narrow layers, and the frame that leaves
// them places the whole. A zoom out, which soon uncovers the narrow margin,
// paints the whole one ahead too.
TEST_F(MeridianMapTest, AtRestTheLayersKeepANarrowMarginAndATouchOrAZoomPaintsTheWholeOneAhead) {
  ui::Tester a{QSizeF(640, 400)};
  mountCloseIn(a, inputs());
  MeridianMapState& map = mapState(a);
  const MapCamera rest = *map.anchorCamera();
  EXPECT_EQ(rest.size().width(), 640 + 2 * 64);
  EXPECT_EQ(rest.size().height(), 400 + 2 * 64);

  a.down({320, 200});
  dragTo(a, 315, 200);
  ASSERT_TRUE(map.landAheadCamera().has_value());
  const MapCamera whole = *map.landAheadCamera();
  EXPECT_EQ(whole.size().width(), 640 + 2 * 160);
  EXPECT_EQ(whole.size().height(), 400 + 2 * 160);
  EXPECT_EQ(whole.zoom(), rest.zoom());
  const QPointF view = whole.project(map.lastCamera()->lat(), map.lastCamera()->lon());
  EXPECT_NEAR(view.x(), whole.size().width() / 2, 1e-6);
  EXPECT_NEAR(view.y(), whole.size().height() / 2, 1e-6);
  map.finishLandAhead();
  EXPECT_TRUE(*map.anchorCamera() == rest);
  dragTo(a, 260, 200);  // 60 px: within the narrow margin
  EXPECT_TRUE(*map.anchorCamera() == rest);
  dragTo(a, 250, 200);  // 70 px: past it
  EXPECT_TRUE(*map.anchorCamera() == whole);
  EXPECT_TRUE(map.anchorPaintedAhead());
  a.up();
  a.settle();
  EXPECT_EQ(map.anchorCamera()->size().width(), 640 + 2 * 64);
  EXPECT_FALSE(map.anchorPaintedAhead());

  // A wheel notch out: the narrow layers stretched, then the whole margin
  // painted ahead; no anchor is painted within a frame until the zoom ends.
  const MapCamera narrow = *map.anchorCamera();
  a.wheel({320, 200}, {0, -120});
  ASSERT_TRUE(map.zooming());
  a.pump(16ms);
  ASSERT_TRUE(map.landAheadCamera().has_value());
  map.finishLandAhead();
  int changes = 0;
  MapCamera last = narrow;
  for (int frames = 0; map.zooming() && frames < 200; ++frames) {
    a.pump(16ms);
    if (map.zooming() && !(*map.anchorCamera() == last)) {
      ++changes;
      last = *map.anchorCamera();
      EXPECT_TRUE(map.anchorPaintedAhead());
    }
  }
  EXPECT_EQ(changes, 1);
  EXPECT_LT(last.zoom(), narrow.zoom() + 1e-9);
  a.settle();
  EXPECT_EQ(map.anchorCamera()->zoom(), map.camera()->zoom());
  EXPECT_EQ(map.anchorCamera()->size().width(), 640 + 2 * 64);

  // Painted at rest, the land lets go of its paths and their flattened
  // outlines; painted again from its shape (the look changes and back) it is
  // the same land, and lets them go again.
  const auto shape = MapCache::landFor(*map.anchorCamera(), 1);
  EXPECT_FALSE(map_layers::keepsLandPaths(shape));
  const QImage resting = a.render();
  MeridianMapInputs mist = inputs();
  mist.tokens = &tokensOf(ThemeVariant::mist);
  mountCloseIn(a, mist);
  const QImage misty = a.render();
  mountCloseIn(a, inputs());
  EXPECT_FALSE(map_layers::keepsLandPaths(shape));
  EXPECT_GT(differingPixels(resting, misty, 0), 0);
  EXPECT_EQ(differingPixels(resting, a.render(), 0), 0);
}

// Land painted ahead is shown only where it still fits: not after the zoom
// changed, not after the finger lifted, not in another look.
TEST_F(MeridianMapTest, LandPaintedAheadIsNeverShownOnceItNoLongerFits) {
  struct Case {
    const char* what;
    std::function<void(ui::Tester&)> change;
  };
  const std::vector<Case> cases{
      {"a second finger pinches a level out",
       [](ui::Tester& tester) {
         const double zoom = mapState(tester).camera()->zoom();
         tester.down({185, 90}, 2);
         tester.move({170, 90}, 2);
         EXPECT_LT(mapState(tester).camera()->zoom(), zoom);
         tester.up(2);
         tester.pump(16ms);
       }},
      {"the finger lifts and drags again",
       [](ui::Tester& tester) {
         tester.up();
         tester.settle();
         tester.down({85, 90});
       }},
      {"the look changes",
       [this](ui::Tester& tester) {
         MeridianMapInputs in = inputs();
         in.tokens = &tokensOf(ThemeVariant::mist);
         mountCloseIn(tester, in);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::Tester a{QSizeF(240, 180)};
    mountCloseIn(a, inputs());
    MeridianMapState& map = mapState(a);
    a.down({120, 90});
    dragTo(a, 85);
    ASSERT_TRUE(map.landAheadCamera().has_value());
    const MapCamera stale = *map.landAheadCamera();
    map.finishLandAhead();
    c.change(a);
    // On past where the stale picture would have been placed.
    for (double x = 80; x >= 20; x -= 5) {
      dragTo(a, x);
      EXPECT_FALSE(map.anchorPaintedAhead() && *map.anchorCamera() == stale) << "at x = " << x;
      if (map.anchorPaintedAhead()) {
        EXPECT_EQ(map.anchorCamera()->zoom(), map.lastCamera()->zoom());
      }
    }
    a.up();
    a.settle();
  }
}

TEST_F(MeridianMapTest, AfterAResizeTheMapIsStillCentredOnTheSamePlace) {
  t.setMedia([&] {
    auto m = t.media();
    m.size = QSizeF(320, 240);
    return m;
  }());
  mount();
  t.drag({160, 120}, {40, 20}, 2);
  const MapCamera before = *state().camera();
  t.setMedia([&] {
    auto m = t.media();
    m.size = QSizeF(360, 280);
    return m;
  }());
  t.pump();
  const MapCamera after = *state().camera();
  EXPECT_EQ(after.size(), QSizeF(360, 280));
  EXPECT_DOUBLE_EQ(after.zoom(), before.zoom());
  EXPECT_DOUBLE_EQ(after.lat(), before.lat());
  EXPECT_DOUBLE_EQ(after.lon(), before.lon());
  const QPointF centre = shown().project(before.lat(), before.lon());
  EXPECT_NEAR(centre.x(), 180, 1e-9);
  EXPECT_NEAR(centre.y(), 140, 1e-9);
  // A drag after the resize still follows the finger.
  const auto [lat, lon] = unproject(shown(), {180, 140});
  t.drag({180, 140}, {20, 0}, 2);
  EXPECT_NEAR(shown().project(lat, lon).x(), 200, 1e-6);
}

TEST_F(MeridianMapTest, AViewWithoutWidthHasNoCameraAndTakesNoPointers) {
  MeridianMapInputs in = inputs();
  t.mount(ui::center(ui::sizedBox(0, 120, meridianMap(in))));
  EXPECT_FALSE(state().lastCamera().has_value());
  t.tap({120, 90});
  t.wheel({120, 90}, {0, 120});
  EXPECT_FALSE(state().camera().has_value());
  EXPECT_FALSE(state().zooming());
}

TEST_F(MeridianMapTest, WithoutASelfPointTheMapShowsTheWorldAndNoArc) {
  MeridianMapInputs in = inputs();
  in.selfPoint.reset();
  in.link = LinkState::connected;
  in.chipLabel = "RTT";
  in.chipValue = "42 ms";
  mount(in);
  t.pump();
  const MapCamera world = MapCamera::worldView(QSizeF(240, 180));
  EXPECT_NEAR(shown().zoom(), world.zoom(), 1e-9);
  EXPECT_TRUE(t.findByText("42 ms").empty());
  EXPECT_TRUE(t.findByText("Paris").empty());
  EXPECT_FALSE(t.findByText("Tokyo").empty());
}

// An exit near a pole lands where the framing puts it, though the world's
// edge then shows in the view, and its marker stays whole inside the view; a
// drag from there moves the map with the finger instead of snapping it back
// to the edge. A tall view, so the framing point lies far from the edge.
class MeridianMapPolarExitTest : public ::testing::TestWithParam<GeoPoint> {};

TEST_P(MeridianMapPolarExitTest, AConnectedExitNearAPoleLandsAtItsFramingPoint) {
  const QSizeF size(240, 600);
  ui::Tester t{size};
  MeridianMapInputs in;
  in.tokens = &tokensOf(ThemeVariant::ink);
  in.selfPoint = paris();
  in.exitPoint = GetParam();
  in.exitSub = "Connected";
  in.pins = std::make_shared<const std::vector<MapNode>>();
  in.cities = std::make_shared<const std::vector<GeoPoint>>();
  t.mount(meridianMap(in));
  in.link = LinkState::connected;
  t.mount(meridianMap(in));
  t.pump();
  t.pump(1s);
  t.pump();
  MeridianMapState& state = mapState(t);
  ASSERT_FALSE(state.flying());
  ASSERT_TRUE(state.camera());
  const QPointF exit = state.camera()->project(in.exitPoint.lat, in.exitPoint.lon);
  EXPECT_NEAR(exit.x(), size.width() / 2, 1.0);
  EXPECT_NEAR(exit.y(), size.height() * (1 - 0.34) / 2, 1.0);
  const QRectF label = t.rectOf(t.one(t.findByText(in.exitPoint.label)));
  EXPECT_TRUE(QRectF(QPointF(), size).contains(label)) << label.y();

  // Towards the world's middle: down for a southern exit, up for a northern one.
  const double dy = in.exitPoint.lat < 0 ? 20 : -20;
  t.drag(exit, {0, dy}, 2);
  EXPECT_NEAR(state.camera()->project(in.exitPoint.lat, in.exitPoint.lon).y(), exit.y() + dy, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Poles, MeridianMapPolarExitTest,
                         ::testing::Values(GeoPoint{-79.843, 35.885, "Antarctica", ""},
                                           GeoPoint{83.5, -40, "North Greenland", ""}),
                         [](const auto& info) { return info.param.lat < 0 ? "south" : "north"; });

}  // namespace
}  // namespace selvane::app::meridian
