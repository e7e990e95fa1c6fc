// The world map against its golden images at the desktop fit (1280×800) and
// the phone fit (390×844), in ink and mist: the whole world, Europe, East Asia
// with its finer coasts and lakes in every link state, a hovered country and
// the node bubble above and below its pin. SELVANE_UPDATE_GOLDENS=1 rewrites
// them (look at each image before keeping it).
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>

#include "app/shared/meridian/map/country_dots.h"
#include "map_test_support.h"
#include "tests/support/golden_path.h"

namespace selvane::app::meridian {
namespace {

struct Layout {
  const char* name;
  QSizeF size;
  QPointF alignment;
  double fitWidth;
  double fitHeight;
};

// The home surface's two framings.
const Layout kDesktop{"desktop", {1280, 800}, {-0.18, 0.04}, 0.52, 0.34};
const Layout kPhone{"phone", {390, 844}, {0, -0.34}, 0.72, 0.24};

struct Scene {
  std::string name;
  std::function<void(MeridianMapInputs&)> setup;
  // After mounting: hover, for example. Gets the tester and the view size.
  std::function<void(ui::Tester&, QSizeF)> act;
};

GeoPoint seoul() { return {37.57, 126.98, "Seoul", "203.0.113.7"}; }
GeoPoint osaka() { return {34.69, 135.5, "Osaka", ""}; }

std::shared_ptr<const std::vector<MapNode>> samplePins() {
  return std::make_shared<const std::vector<MapNode>>(std::vector<MapNode>{
      {"jp", 35.68, 139.69, "Japan", "4 nodes · 38 ms", MapNodeStatus::online},
      {"kr", 37.57, 126.98, "South Korea", "2 nodes · 52 ms", MapNodeStatus::busy},
      {"sg", 1.35, 103.82, "Singapore", "3 nodes · 71 ms", MapNodeStatus::online},
      {"de", 50.11, 8.68, "Germany", "5 nodes · 24 ms", MapNodeStatus::online},
      {"gb", 51.51, -0.13, "United Kingdom", "3 nodes · 19 ms", MapNodeStatus::online},
      {"us", 39.54, -97.48, "United States", "8 nodes · 120 ms", MapNodeStatus::busy},
      {"br", -14.24, -51.93, "Brazil", "1 node · --", MapNodeStatus::maintenance},
      {"au", -25.27, 133.78, "Australia", "2 nodes · 160 ms", MapNodeStatus::online},
      {"za", -30.56, 22.94, "South Africa", "1 node · 210 ms", MapNodeStatus::online},
      {"in", 20.59, 78.96, "India", "2 nodes · 95 ms", MapNodeStatus::online},
  });
}

MeridianMapInputs base(ThemeVariant variant, const Layout& layout) {
  MeridianMapInputs in;
  in.tokens = &tokensOf(variant);
  in.selfPoint = seoul();
  in.exitPoint = tokyo();
  in.exitSub = "JP · WireGuard";
  in.chipLabel = "LATENCY";
  in.chipValue = "38 ms";
  in.fitAlignment = layout.alignment;
  in.fitWidth = layout.fitWidth;
  in.fitHeight = layout.fitHeight;
  in.pins = samplePins();
  in.countryName = [](int i) { return std::string(countryDotName(i, "en")); };
  in.cities = std::make_shared<const std::vector<GeoPoint>>(std::vector<GeoPoint>{
      {37.57, 126.98, "Seoul", ""}, {25.03, 121.57, "Taipei", ""}, {22.54, 114.06, "Hong Kong", ""},
      {34.69, 135.5, "Osaka", ""}});
  return in;
}

// Where pin `id` is drawn.
QPointF pinOnScreen(ui::Tester& t, const std::string& id) {
  const auto pins = samplePins();
  for (const MapNode& pin : *pins) {
    if (pin.id == id) return mapState(t).lastCamera()->project(pin.lat, pin.lon);
  }
  throw std::runtime_error("no such pin");
}

std::vector<Scene> scenes() {
  auto link = [](LinkState state, double progress = 1) {
    return [state, progress](MeridianMapInputs& in) {
      in.link = state;
      in.progress = progress;
    };
  };
  return {
      {"world", [](MeridianMapInputs& in) { in.selfPoint.reset(); }, {}},
      {"europe_idle",
       [](MeridianMapInputs& in) {
         in.selfPoint = GeoPoint{48.86, 2.35, "Paris", "198.51.100.4"};
         in.exitPoint = GeoPoint{50.11, 8.68, "Frankfurt", ""};
         in.exitSub = "DE · OpenVPN";
       },
       {}},
      {"eastasia_connecting", link(LinkState::connecting, 0.5), {}},
      {"eastasia_connected", link(LinkState::connected), {}},
      {"eastasia_disconnecting", link(LinkState::disconnecting), {}},
      {"eastasia_failed", link(LinkState::failed), {}},
      {"hover_country",
       [](MeridianMapInputs& in) {
         in.exitPoint = osaka();
         // No pin over South Korea, so its dot takes the hover.
         auto pins = *in.pins;
         std::erase_if(pins, [](const MapNode& p) { return p.id == "kr"; });
         in.pins = std::make_shared<const std::vector<MapNode>>(std::move(pins));
       },
       [](ui::Tester& t, QSizeF) {
         const auto korea = countryDotPosition(94);
         t.hover(mapState(t).lastCamera()->project(korea->lat, korea->lon));
       }},
      {"bubble_above", {}, [](ui::Tester& t, QSizeF) { t.hover(pinOnScreen(t, "jp")); }},
      {"bubble_below",
       [](MeridianMapInputs& in) {
         // Self and exit in the south: the framing puts Seoul near the top.
         in.selfPoint = GeoPoint{1.35, 103.82, "Singapore", ""};
         in.exitPoint = GeoPoint{-33.87, 151.21, "Sydney", ""};
       },
       [](ui::Tester& t, QSizeF) { t.hover(pinOnScreen(t, "kr")); }},
  };
}

std::string mapGoldenPath(const std::string& name) {
  return selvane::testing::goldenPath("map_" + name);
}

class MeridianMapGoldenTest : public ::testing::TestWithParam<std::tuple<Layout, ThemeVariant>> {};

TEST_P(MeridianMapGoldenTest, ScenesMatchTheirImages) {
  const auto [layout, variant] = GetParam();
  const bool update = std::getenv("SELVANE_UPDATE_GOLDENS") != nullptr;
  for (const Scene& scene : scenes()) {
    const std::string name = scene.name + "_" + layout.name + (variant == ThemeVariant::mist ? "_mist" : "_ink");
    SCOPED_TRACE(name);
    ui::Tester t(layout.size, 1);
    MeridianMapInputs in = base(variant, layout);
    if (scene.setup) scene.setup(in);
    t.mount(meridianMap(in));
    if (scene.act) scene.act(t, layout.size);
    // The picture as the link state first shows it (before a fly or a pulse moves it).
    const std::string path = mapGoldenPath(name);
    if (update) {
      QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
      ASSERT_TRUE(t.savePng(path));
      continue;
    }
    const auto diff = t.compareGolden(path, 3, 40);
    EXPECT_FALSE(diff) << *diff;
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, MeridianMapGoldenTest,
                         ::testing::Combine(::testing::Values(kDesktop, kPhone),
                                            ::testing::Values(ThemeVariant::ink, ThemeVariant::mist)));

}  // namespace
}  // namespace selvane::app::meridian
