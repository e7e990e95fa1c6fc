#pragma once

#include <QPointF>
#include <QSizeF>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shared/meridian/core/geo_point.h"
#include "app/shared/meridian/core/map_node.h"
#include "app/shared/meridian/core/meridian_link.h"
#include "app/shared/meridian/map/land_preparation.h"
#include "app/shared/meridian/map/map_camera.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/input/pointer_event.h"
#include "toolkit/ui/motion/animation.h"

namespace selvane::app::meridian {

class LandShape;

// What the home surface hands the world map on every rebuild.
struct MeridianMapInputs {
  const MeridianTokens* tokens = nullptr;  // the set in force (compared by identity)
  // The user's own location; without it there is no arc and no self marker,
  // and the map opens on the whole world.
  std::optional<GeoPoint> selfPoint;
  GeoPoint exitPoint;  // its label names the exit marker
  LinkState link = LinkState::idle;
  double progress = 0;  // connect progress, drawn while connecting
  // Where the midpoint of self and exit sits (-1..1 on each axis), and the
  // shares of the view their span may take.
  QPointF fitAlignment{0, -0.34};
  double fitWidth = 0.72;
  double fitHeight = 0.24;
  std::string exitSub;
  std::string chipLabel;
  std::string chipValue;
  std::shared_ptr<const std::vector<MapNode>> pins;  // one per country
  std::function<void(const MapNode&)> onPinTap;
  std::string actionLabel = "连接";  // first word of the node bubble
  // The name of a hovered country dot (0..173), "" for none.
  std::function<std::string(int)> countryName;
  std::shared_ptr<const std::vector<GeoPoint>> cities;
};

// The interactive world map behind the home surface: land, graticule,
// country dots, the user's position, the exit node, the link between them,
// one pin per country and a bubble for the pin under the mouse. Drag pans,
// two fingers (or a trackpad pinch) zoom in level steps, the wheel zooms one
// level about the pointer, a double tap returns to the framing of self and
// exit, and a tap on a pin reports it.
class MeridianMap final : public ui::StatefulView {
 public:
  explicit MeridianMap(MeridianMapInputs inputs) : in(std::move(inputs)) {}
  MeridianMapInputs in;
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "MeridianMap"; }
};

ui::ViewPtr meridianMap(MeridianMapInputs inputs);

// The map's state: camera, animations and pointer bookkeeping. Its getters
// are for tests and benchmarks.
class MeridianMapState final : public ui::State<MeridianMap> {
 public:
  static constexpr std::chrono::milliseconds kZoomDuration{1200};
  static constexpr std::chrono::milliseconds kFlyDuration{900};
  static constexpr std::chrono::milliseconds kPulseDuration{4600};

  void initState() override;
  void didUpdateView(const MeridianMap& oldView) override;
  void dispose() override;
  ui::ViewPtr build(ui::BuildContext& context) override;

  // The camera gestures and animations set (none: following the fit).
  const std::optional<MapCamera>& camera() const { return camera_; }
  // The camera of the last build (hit tests project with it).
  const std::optional<MapCamera>& lastCamera() const { return lastCamera_; }
  std::optional<double> pulseRadius() const;
  // The ring of the pulse at a value of its animation (three waves after a pause).
  static std::optional<double> pulseRadiusAt(double value);
  const std::optional<std::string>& hoverId() const { return hoverId_; }
  const std::optional<int>& hoverCountry() const { return hoverCountry_; }
  bool flying() const;
  bool zooming() const;
  const std::vector<double>& levels() const { return levels_; }
  // The camera the world-fixed layers (land, coast glow, arc, pins) were last
  // painted for: the view's camera grown by a margin on every side. A pan at
  // the same zoom only moves those layers until the view leaves the margin.
  std::optional<MapCamera> anchorCamera() const;
  // Whether the anchor in place shows land painted ahead, off the frame.
  bool anchorPaintedAhead() const { return anchor_ && anchor_->picture; }
  // Whether the last frame showed the link's arc painted ahead with the land.
  bool arcPaintedAhead() const { return arcPaintedAhead_; }
  // The camera of the land being painted ahead of the pan, if any.
  const std::optional<MapCamera>& landAheadCamera() const { return landAhead_.camera(); }
  // Waits until the land painted ahead is done (tests and benchmarks decide
  // the order of events with it).
  void finishLandAhead() const { landAhead_.wait(); }

 private:
  const MeridianMapInputs& in() const { return view().in; }
  MapCamera fit(QSizeF size) const;
  ui::Color washColor() const;
  bool pulseEligible() const;
  // The layout gave the map `size`: cameras made for another size are remade.
  void adoptSize(QSizeF size);
  ui::ViewPtr layers(QSizeF size);
  // Where the anchor's picture lies in the view: a point of it at `p` shows
  // at `p * scale - shift`.
  struct Placement {
    QPointF shift;
    double scale = 1;
  };
  // Keeps or remakes the anchor for `camera` and places it.
  Placement anchorFor(const MapCamera& camera, QSizeF size);
  // Where the view of `camera` lies on `anchor` when the anchor still serves it
  // unscaled (same zoom, size, coast detail and look, view within the margin).
  std::optional<QPointF> placeOn(const MapCamera& anchor, double margin, const LandPicture* picture,
                                 const MapCamera& camera, QSizeF size) const;
  // While a finger pans near the anchor's edge: starts painting the next
  // anchor's land ahead, further along the way the view goes.
  void prepareAhead(const MapCamera& camera, QPointF shift, double margin);
  // Starts painting an anchor of the whole margin around `centre`'s view,
  // with the link's arc when the anchor will be placed unscaled (a pan).
  void startAhead(const MapCamera& centre, bool withArc);
  // The link's arc layer for the world-fixed layers of `world`, bent by
  // where the exit lies in the view (`exitInView`); none without a start.
  std::optional<ArcRequest> arcOn(const MapCamera& world, QPointF exitInView) const;
  // Where `anchor`'s picture lies when scaled into the view of `camera`, if
  // it still covers it.
  std::optional<Placement> scaledOn(const MapCamera& anchor, const LandPicture* picture, const MapCamera& camera,
                                    QSizeF size) const;
  double devicePixelRatio() const;

  void scheduleFlyToNode();
  void startFlyToNode();
  void onFlyTick();
  void onZoomTick();
  void maybeStartPulse();

  // Gestures (meridian_map_gestures.cpp).
  void onPointerDown(const ui::PointerEvent& event);
  void onPointerMove(const ui::PointerEvent& event);
  void onPointerUp(const ui::PointerEvent& event, bool cancelled);
  void onHover(const ui::PointerEvent& event);
  void onExit();
  void onScroll(const ui::PointerEvent& event);
  void tap(QPointF at, std::chrono::microseconds time);
  void buildZoomLevels(double zoom);
  int zoomLevelIndex(const MapCamera& camera) const;
  void stepZoom(int steps, QPointF focal);
  void cancelFly();
  std::optional<MapNode> hitTest(QPointF position) const;
  std::optional<int> hitCountry(QPointF position) const;
  std::optional<QPointF> pointerAt(int id) const;

  std::optional<MapCamera> camera_;
  std::optional<QSizeF> size_;
  std::optional<MapCamera> lastCamera_;
  std::optional<std::string> hoverId_;
  std::optional<int> hoverCountry_;
  std::vector<double> levels_;
  std::optional<double> levelAnchor_;

  std::unique_ptr<ui::AnimationController> zoomAnim_;
  std::unique_ptr<ui::AnimationController> flyAnim_;
  // Shared with the link layer, which repaints on its ticks.
  std::shared_ptr<ui::AnimationController> pulseAnim_;
  std::optional<MapCamera> zoomFrom_;
  double zoomTo_ = 0;
  QPointF zoomFocal_;
  std::optional<MapCamera> flyFrom_;
  std::optional<MapCamera> flyTo_;

  std::vector<std::pair<int, QPointF>> pointers_;  // in the order they went down
  std::optional<MapCamera> dragCamera_;
  QPointF dragStart_;
  std::optional<QPointF> downPos_;
  std::optional<std::chrono::microseconds> downTime_;
  bool moved_ = false;
  bool pinched_ = false;
  std::optional<double> pinchDist_;
  std::optional<MapCamera> pinchCamera_;
  QPointF pinchMid_;
  std::optional<QPointF> lastTapPos_;
  std::optional<std::chrono::microseconds> lastTapTime_;
  // Pixels of the view that may lie past the world's north or south edge:
  // what the last fly needed to bring a polar exit to its place, else 0.
  double edgeSlack_ = 0;
  // Wheel notches not yet turned into a whole zoom step.
  double wheelNotches_ = 0;

  struct Anchor {
    MapCamera camera;
    double margin;
    int stride;
    std::shared_ptr<const LandShape> land;  // null when painted ahead
    std::shared_ptr<const LandPicture> picture;  // the land painted ahead, if so
  };
  std::optional<Anchor> anchor_;
  LandPreparation landAhead_;
  bool arcPaintedAhead_ = false;
};

}  // namespace selvane::app::meridian
