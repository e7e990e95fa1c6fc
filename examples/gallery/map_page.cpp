/*
 * Shows the app's world map with sample data and a row of buttons for its link states. The pins
 * are made once from a generated catalogue, sent through the app's own JSON reader and country
 * grouping. The state keeps the link, the exit point and a note; a button or a pin tap changes
 * them in setState, and build puts together a new set of map inputs from them. The map reports
 * taps through a callback and does not set the exit itself.
 */
#include "examples/gallery/map_page.h"

#include "app/core/api/api_service.h"
#include "app/shared/meridian/core/meridian_node.h"
#include "app/shared/meridian/map/country_dots.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "devserver/catalogue.h"
#include "platform/json/json_read.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::gallery {

namespace {

using namespace selvane::ui;
using namespace selvane::app::meridian;

// Indexed by the numeric value of LinkState, so the order has to follow the enum, and the count
// has to match the loop of five in build.
constexpr const char* kLinkNames[] = {"idle", "connecting", "connected", "disconnecting", "failed"};

// The pins of the sample catalogue the local backend serves, as the home
// surface makes them.
std::shared_ptr<const std::vector<MapNode>> samplePins() {
  // The rows are written out as text and decoded again, so the pins depend on the same reader as
  // server replies do. The label callback picks the singular for exactly one: "1 node", but "3
  // nodes".
  const std::string rows = devserver::Catalogue::generate(240).protocolRows().dump();
  const auto servers = app::ApiService::readServers(platform::json::decode(rows), true);
  const auto nodes = meridianNodesOf(servers, "en", {});
  return std::make_shared<const std::vector<MapNode>>(countryPinsOf(nodes, [](const MeridianCountryGroup& g) {
    return std::to_string(g.nodes.size()) + (g.nodes.size() == 1 ? " node" : " nodes");
  }));
}

class MapPage final : public StatefulView {
 public:
  // The colours stay on the view and are read through view() at each build. A switch between light
  // and dark thus needs no copy in the state, where the link and the exit are kept.
  explicit MapPage(GalleryColors c) : colors(c) {}
  GalleryColors colors;
  std::unique_ptr<StateBase> createState() const override;
};

class MapPageState final : public State<MapPage> {
 public:
  // Generated once for each state and shared by pointer, so a rebuild hands the map the same list
  // instead of running the catalogue again.
  std::shared_ptr<const std::vector<MapNode>> pins = samplePins();
  std::shared_ptr<const std::vector<GeoPoint>> cities = std::make_shared<const std::vector<GeoPoint>>(
      std::vector<GeoPoint>{{37.57, 126.98, "Seoul", ""}, {25.03, 121.57, "Taipei", ""},
                            {22.54, 114.06, "Hong Kong", ""}, {34.69, 135.5, "Osaka", ""}});
  LinkState link = LinkState::idle;
  GeoPoint exit{35.68, 139.69, "Tokyo", ""};
  std::string note = "Tap a pin to move the exit there.";

  ViewPtr build(BuildContext&) override {
    const GalleryColors& c = view().colors;
    std::vector<ViewPtr> switches;
    // The index stands for the link state in both directions: it is compared with the current one
    // for the highlight and cast back to LinkState on a tap. It is captured by value, as the tap
    // comes after the loop.
    for (int i = 0; i < 5; ++i) {
      const bool on = int(link) == i;
      switches.push_back(gestureDetector(
          {.onTap = [this, i] { setState([&] { link = LinkState(i); }); }, .behavior = HitTestBehavior::opaque},
          box({.padding = EdgeInsets::symmetric(10, 5),
               .decoration = BoxDecoration{.color = on ? c.accent.withOpacity(0.18) : kTransparent,
                                           .border = Border::all({on ? c.accent : c.border, 1}),
                                           .borderRadius = BorderRadius::circular(6)}},
              text(kLinkNames[i], TextStyle{.color = on ? c.accent : c.text, .fontSize = 12.5}))));
    }
    MeridianMapInputs in;
    // The inputs store an address, so the token set that tokensOf refers to has to outlive the
    // map.
    in.tokens = &tokensOf(c.dark ? ThemeVariant::ink : ThemeVariant::mist);
    in.selfPoint = GeoPoint{37.57, 126.98, "Seoul", "203.0.113.7"};
    in.exitPoint = exit;
    in.link = link;
    // Half way while connecting; all other states, idle and failed among them, pass 1.
    in.progress = link == LinkState::connecting ? 0.5 : 1;
    in.fitAlignment = {-0.18, 0.04};
    in.fitWidth = 0.52;
    in.fitHeight = 0.34;
    in.exitSub = "sample node";
    in.chipLabel = "LATENCY";
    in.chipValue = "38 ms";
    in.pins = pins;
    // Copies what it needs out of the pin, which is a reference passed in for the call. Exit and
    // note change in one setState, so the text and the map cannot disagree in a frame.
    in.onPinTap = [this](const MapNode& pin) {
      setState([&] {
        exit = GeoPoint{pin.lat, pin.lon, pin.title, ""};
        note = "Exit moved to " + pin.title + " (" + pin.label + ").";
      });
    };
    in.countryName = [](int i) { return std::string(countryDotName(i, "en")); };
    in.cities = cities;
    // The button row takes the height it needs and the map gets the rest. Inside the row the note
    // is expanded, so a long one is confined to the width left by the buttons.
    return column({padding(EdgeInsets::all(8), row({row(std::move(switches), {.mainAxisSize = MainAxisSize::min, .gap = 6}),
                                                     gap(16),
                                                     expanded(text(note, TextStyle{.color = c.textDim, .fontSize = 12.5}))})),
                   expanded(meridianMap(std::move(in)))},
                  {.crossAxisAlignment = CrossAxisAlignment::stretch});
  }
};

std::unique_ptr<StateBase> MapPage::createState() const { return std::make_unique<MapPageState>(); }

}  // namespace

GalleryPage worldMapPage() {
  // The world map takes all the room there is.
  GalleryPage page{"World map", [](const GalleryColors& c) { return make<MapPage>(c); }};
  page.fill = true;
  return page;
}

}  // namespace selvane::gallery
