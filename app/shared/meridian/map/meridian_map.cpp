#include "app/shared/meridian/map/meridian_map.h"

#include <algorithm>
#include <cmath>

#include "app/shared/meridian/map/coast_rings.h"
#include "app/shared/meridian/map/land_shape.h"
#include "app/shared/meridian/map/map_layers.h"
#include "toolkit/async/settled.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::meridian {

namespace {

using map_layers::LinkPainter;

// The pulse waits this long, then breathes three waves of 1.3 s.
constexpr double kPulsePauseMs = 700;
constexpr double kPulseWaveMs = 1300;
constexpr double kPulseWavesMs = 3900;
constexpr double kPulseMinRadius = 24;
// The fly stops this close to the target's zoom, latitude and longitude.
constexpr double kFlyEpsilon = 0.01;
// The fly's zoom cap, as a share of the way from the minimum to the maximum.
constexpr double kFlyZoomShare = 0.7;
// How far the link layer paints around the arc's hull: the pulse ring (48 px
// and its stroke), the pins' soft discs and the glow's blur.
constexpr double kLinkReach = 56;

double easeOutCubic(double v) { return 1 - std::pow(1 - v, 3); }

bool sameSize(QSizeF a, QSizeF b) { return a.width() == b.width() && a.height() == b.height(); }

// The pulse and the exit pin: repaints on every tick of the pulse, alone in
// its repaint boundary, and covers only the exit's surroundings, so a pulse
// frame touches only that part of the view. The arc lies still below it.
class LinkLayer final : public ui::StatefulView {
 public:
  const MeridianTokens* tokens = nullptr;
  std::optional<ArcGeometry> arc;
  LinkState link = LinkState::idle;
  double progress = 0;
  bool pulseEligible = false;
  std::shared_ptr<ui::AnimationController> pulse;
  QPointF origin;  // the layer's top-left corner, in the coordinates of `arc`
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "LinkLayer"; }
};

class LinkLayerState final : public ui::State<LinkLayer> {
 public:
  void initState() override { listen(); }
  void didUpdateView(const LinkLayer& old) override {
    if (old.pulse != view().pulse) {
      unlisten(old.pulse);
      listen();
    }
  }
  void dispose() override { unlisten(view().pulse); }
  ui::ViewPtr build(ui::BuildContext&) override {
    const LinkLayer& v = view();
    std::optional<double> radius;
    if (v.pulseEligible && v.pulse) radius = MeridianMapState::pulseRadiusAt(v.pulse->value());
    return ui::customPaint(std::make_shared<LinkPainter>(*v.tokens, v.arc, v.link, v.progress, radius, v.origin,
                                                         LinkPainter::Part::exit));
  }

 private:
  void listen() {
    if (view().pulse) listener_ = view().pulse->addListener([this] { setState(); });
  }
  void unlisten(const std::shared_ptr<ui::AnimationController>& pulse) {
    if (pulse && listener_) pulse->removeListener(listener_);
    listener_ = 0;
  }
  int listener_ = 0;
};

std::unique_ptr<ui::StateBase> LinkLayer::createState() const { return std::make_unique<LinkLayerState>(); }

}  // namespace

std::unique_ptr<ui::StateBase> MeridianMap::createState() const { return std::make_unique<MeridianMapState>(); }

ui::ViewPtr meridianMap(MeridianMapInputs inputs) { return ui::make<MeridianMap>(std::move(inputs)); }

// ---------------------------------------------------------------------------
// Lifecycle

void MeridianMapState::initState() {
  zoomAnim_ = std::make_unique<ui::AnimationController>(context(), kZoomDuration);
  zoomAnim_->addListener([this] { onZoomTick(); });
  // When the zoom ends the land returns to full detail.
  zoomAnim_->addStatusListener([this](ui::AnimationStatus s) {
    if (s == ui::AnimationStatus::completed || s == ui::AnimationStatus::dismissed) setState();
  });
  flyAnim_ = std::make_unique<ui::AnimationController>(context(), kFlyDuration);
  flyAnim_->addListener([this] { onFlyTick(); });
  flyAnim_->addStatusListener([this](ui::AnimationStatus s) {
    if (s == ui::AnimationStatus::completed || s == ui::AnimationStatus::dismissed) setState();
  });
  pulseAnim_ = std::make_shared<ui::AnimationController>(context(), kPulseDuration);
  maybeStartPulse();
  if (in().link == LinkState::connected) scheduleFlyToNode();
}

void MeridianMapState::didUpdateView(const MeridianMap& oldView) {
  const MeridianMapInputs& old = oldView.in;
  if (old.link != in().link) maybeStartPulse();
  if (in().link == LinkState::connected &&
      (old.link != LinkState::connected || old.exitPoint.lat != in().exitPoint.lat ||
       old.exitPoint.lon != in().exitPoint.lon)) {
    scheduleFlyToNode();
  }
}

void MeridianMapState::dispose() {
  zoomAnim_.reset();
  flyAnim_.reset();
  // The link layer may hold the pulse a moment longer; it must not run on.
  pulseAnim_->stop();
  pulseAnim_.reset();
}

// ---------------------------------------------------------------------------
// Framing, colours and the pulse

MapCamera MeridianMapState::fit(QSizeF size) const {
  if (in().selfPoint) {
    return MapCamera::fitClamped(*in().selfPoint, in().exitPoint, in().fitAlignment, size, in().fitWidth,
                                 in().fitHeight);
  }
  return MapCamera::worldView(size);
}

ui::Color MeridianMapState::washColor() const {
  const bool live = in().link == LinkState::connected || in().link == LinkState::connecting;
  return live ? in().tokens->live : in().tokens->offline;
}

bool MeridianMapState::pulseEligible() const {
  return in().link == LinkState::idle || in().link == LinkState::failed;
}

std::optional<double> MeridianMapState::pulseRadiusAt(double value) {
  const double t = value * double(kPulseDuration.count()) - kPulsePauseMs;
  if (t < 0 || t >= kPulseWavesMs) return std::nullopt;
  const double f = std::fmod(t, kPulseWaveMs) / kPulseWaveMs;
  return kPulseMinRadius + kPulseMinRadius * (f < 0.5 ? 2 * f : 2 * (1 - f));
}

std::optional<double> MeridianMapState::pulseRadius() const {
  if (!pulseEligible() || !pulseAnim_) return std::nullopt;
  return pulseRadiusAt(pulseAnim_->value());
}

bool MeridianMapState::flying() const { return flyAnim_ && flyAnim_->isAnimating(); }
bool MeridianMapState::zooming() const { return zoomAnim_ && zoomAnim_->isAnimating(); }

void MeridianMapState::maybeStartPulse() {
  if (pulseEligible()) {
    pulseAnim_->forward(0.0);
  } else {
    pulseAnim_->stop();
    pulseAnim_->setValue(1);
  }
}

// ---------------------------------------------------------------------------
// Fly to the exit node and animated zoom

void MeridianMapState::scheduleFlyToNode() {
  ui::ViewRoot* root = context().root();
  if (!root) return;
  root->addPostFrameCallback(async::whileAlive(lifetime(), [this] { startFlyToNode(); }));
}

void MeridianMapState::startFlyToNode() {
  if (!mounted() || in().link != LinkState::connected || !size_) return;
  const QSizeF size = *size_;
  const ZoomRange range = MapCamera::zoomRange(size);
  const double cap = std::clamp(range.min + kFlyZoomShare * (range.max - range.min), range.min, range.max);
  const MapCamera framed = MapCamera::fit(in().exitPoint, in().exitPoint, in().fitAlignment, size, in().fitWidth,
                                          in().fitHeight, cap);
  // An exit near a pole cannot reach its place in the view while the world
  // must cover the view: the world's edge would hold it down (or up) under
  // what the surface lays over the map. The view may then pass the edge by as
  // much as the exit needs, here and for the gestures that follow, so a drag
  // does not snap back.
  const MapCamera covered = framed.clamped();
  const double wanted = framed.project(in().exitPoint.lat, in().exitPoint.lon).y();
  const double held = covered.project(in().exitPoint.lat, in().exitPoint.lon).y();
  edgeSlack_ = std::abs(wanted - held) < 0.5 ? 0.0 : std::abs(wanted - held);
  const MapCamera target = framed.clamped(edgeSlack_);
  const MapCamera from = camera_ ? *camera_ : fit(size);
  if (std::abs(from.zoom() - target.zoom()) < kFlyEpsilon && std::abs(from.lat() - target.lat()) < kFlyEpsilon &&
      std::abs(from.lon() - target.lon()) < kFlyEpsilon) {
    return;
  }
  zoomAnim_->stop();
  zoomFrom_.reset();
  flyFrom_ = from;
  flyTo_ = target;
  flyAnim_->forward(0.0);
}

void MeridianMapState::onFlyTick() {
  if (!flyFrom_ || !flyTo_) return;
  const double t = easeOutCubic(flyAnim_->value());
  const MapCamera& a = *flyFrom_;
  const MapCamera& b = *flyTo_;
  setState([&] {
    camera_ = MapCamera(a.zoom() + (b.zoom() - a.zoom()) * t, a.lat() + (b.lat() - a.lat()) * t,
                        a.lon() + (b.lon() - a.lon()) * t, a.size())
                  .clamped(edgeSlack_);
  });
}

void MeridianMapState::onZoomTick() {
  if (!zoomFrom_) return;
  const double t = easeOutCubic(zoomAnim_->value());
  const double zoom = zoomFrom_->zoom() + (zoomTo_ - zoomFrom_->zoom()) * t;
  setState([&] { camera_ = zoomFrom_->zoomAt(zoomFocal_, zoom, edgeSlack_); });
}

// ---------------------------------------------------------------------------
// Build

void MeridianMapState::adoptSize(QSizeF size) {
  size_ = size;
  auto remake = [&](std::optional<MapCamera>& c) {
    if (c && !sameSize(c->size(), size)) c = MapCamera(c->zoom(), c->lat(), c->lon(), size).clamped(edgeSlack_);
  };
  remake(camera_);
  remake(dragCamera_);
  remake(pinchCamera_);
  remake(zoomFrom_);
  remake(flyFrom_);
  remake(flyTo_);
}

ui::ViewPtr MeridianMapState::build(ui::BuildContext&) {
  auto content = ui::layoutBuilder([this](ui::BuildContext&, const ui::BoxConstraints& c) -> ui::ViewPtr {
    const QSizeF size(c.maxWidth, c.maxHeight);
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height())) {
      // No size, no camera: nothing is drawn and pointers are not taken.
      size_.reset();
      lastCamera_.reset();
      return ui::sizedBox(std::isfinite(size.width()) ? size.width() : 0,
                          std::isfinite(size.height()) ? size.height() : 0);
    }
    adoptSize(size);
    return layers(size);
  });
  const bool overPin = hoverId_.has_value();
  auto hover = ui::mouseRegion({.onExit = [this](const ui::PointerEvent&) { onExit(); },
                                .onHover = [this](const ui::PointerEvent& e) { onHover(e); },
                                .cursor = overPin ? ui::MouseCursor::click : ui::MouseCursor::grab},
                               std::move(content));
  auto pointers = ui::listener({.onPointerDown = [this](const ui::PointerEvent& e) { onPointerDown(e); },
                                .onPointerMove = [this](const ui::PointerEvent& e) { onPointerMove(e); },
                                .onPointerUp = [this](const ui::PointerEvent& e) { onPointerUp(e, false); },
                                .onPointerCancel = [this](const ui::PointerEvent& e) { onPointerUp(e, true); },
                                .onPointerSignal = [this](const ui::PointerEvent& e) { onScroll(e); },
                                .behavior = ui::HitTestBehavior::opaque},
                               std::move(hover));
  return ui::clipRect(std::move(pointers));
}

std::optional<ArcRequest> MeridianMapState::arcOn(const MapCamera& world, QPointF exitInView) const {
  const MeridianMapInputs& in = this->in();
  if (!in.selfPoint) return std::nullopt;
  // The link in the anchor's coordinates, bent by where the exit sits in the view.
  const ArcGeometry worldArc(world.project(in.selfPoint->lat, in.selfPoint->lon),
                             world.project(in.exitPoint.lat, in.exitPoint.lon), ArcGeometry::flatterFor(exitInView));
  // The curve lies within the hull of its three points.
  const QPointF a = worldArc.start(), b = worldArc.end(), k = worldArc.control();
  const QRectF hull(QPointF(std::min({a.x(), b.x(), k.x()}), std::min({a.y(), b.y(), k.y()})),
                    QPointF(std::max({a.x(), b.x(), k.x()}), std::max({a.y(), b.y(), k.y()})));
  const QRectF reach =
      hull.adjusted(-kLinkReach, -kLinkReach, kLinkReach, kLinkReach).intersected(QRectF(QPointF(), world.size()));
  return ArcRequest{worldArc, in.link, in.progress, reach};
}

ui::ViewPtr MeridianMapState::layers(QSizeF size) {
  const MeridianMapInputs& in = this->in();
  const MeridianTokens& tokens = *in.tokens;
  const MapCamera camera = camera_ ? *camera_ : fit(size);
  lastCamera_ = camera;
  std::optional<QPointF> selfPos;
  if (in.selfPoint) selfPos = camera.project(in.selfPoint->lat, in.selfPoint->lon);
  const QPointF exitPos = camera.project(in.exitPoint.lat, in.exitPoint.lon);
  std::optional<ArcGeometry> arc;
  if (selfPos) arc.emplace(*selfPos, exitPos);

  // The world-fixed layers are painted for the anchor's camera and placed so
  // that its picture lines up with the view: a pan moves them, pixels and all.
  // The land and its glow also keep their picture while an animation zooms;
  // the link and the pins are then painted for the view's own camera, so
  // that they keep their sizes.
  const Placement place = anchorFor(camera, size);
  const bool scaled = place.scale != 1;
  const MapCamera& landWorld = anchor_->camera;
  const MapCamera& world = scaled ? camera : landWorld;
  const QPointF shift = scaled ? QPointF() : place.shift;
  const QRectF worldRect(QPointF(), world.size());
  auto fixed = [&](QRectF box, ui::ViewPtr child) {
    return ui::positioned(
        {.left = box.left() - shift.x(), .top = box.top() - shift.y(), .width = box.width(), .height = box.height()},
        ui::ignorePointer(ui::repaintBoundary(std::move(child))));
  };
  // The land's layers always sit in a transform, so that starting or ending
  // a scaled placement keeps their painted pictures.
  // Land painted ahead is shown as it is: its pictures are the layer.
  auto landAt = [&](std::shared_ptr<const ui::CustomPainter> painter, LandPicturePainter::Image image) {
    ui::ViewPtr child = anchor_->picture
                            ? ui::customPaint(std::make_shared<LandPicturePainter>(anchor_->picture, image))
                            : ui::repaintBoundary(ui::customPaint(std::move(painter)));
    return ui::positioned({.left = -place.shift.x(),
                           .top = -place.shift.y(),
                           .width = landWorld.size().width(),
                           .height = landWorld.size().height()},
                          ui::ignorePointer(ui::transform(QTransform::fromScale(place.scale, place.scale),
                                                          std::move(child), ui::alignments::topLeft)));
  };
  using LandImage = LandPicturePainter::Image;

  // The hovered pin, only while it is still among the pins.
  std::optional<MapNode> hovered;
  if (hoverId_ && in.pins) {
    auto it = std::find_if(in.pins->begin(), in.pins->end(), [&](const MapNode& p) { return p.id == *hoverId_; });
    if (it != in.pins->end()) hovered = *it;
  }

  std::vector<ui::ViewPtr> layers;
  const ui::Color wash = washColor();
  layers.push_back(ui::repaintBoundary(ui::stack(
      {map_layers::sea(tokens),
       ui::ignorePointer(ui::decoratedBox(ui::BoxDecoration{
           .gradient = ui::LinearGradient{.begin = ui::alignments::topCenter,
                                          .end = {0, 0.24},
                                          .colors = {wash.withOpacity(0.16), wash.withOpacity(0.07), wash.withOpacity(0)},
                                          .stops = {0, 0.5, 1}}}))},
      ui::alignments::topLeft, ui::StackFit::expand)));
  layers.push_back(landAt(anchor_->land ? std::make_shared<map_layers::LandPainter>(tokens, anchor_->land) : nullptr,
                          LandImage::land));
  // Graticule, dots and gauges keep their places in the view (they thin out
  // at its edges and middle), so they are painted per camera; the coast glow
  // over them moves with the land.
  std::string hoveredName;
  if (hoverCountry_ && in.countryName) hoveredName = in.countryName(*hoverCountry_);
  using MapPart = map_layers::MapPainter::Part;
  // While the camera moves this layer is painted on every frame anyway: drawn
  // straight into the frame it saves clearing and copying a picture of the
  // whole view. Still, it keeps its picture, so a pulse does not repaint it.
  const bool cameraMoves = !pointers_.empty() || zooming() || flying();
  // Resting layers are not painted again until the map moves (and then for
  // another anchor) or its look changes: the paths made to paint them, and
  // their flattened outlines, go once the frame is done.
  if (!cameraMoves && anchor_->land) {
    if (ui::ViewRoot* root = context().root()) {
      root->addPostFrameCallback([land = std::weak_ptr<const LandShape>(anchor_->land)] {
        map_layers::forgetLandPaths(land.lock());
      });
    }
  }
  ui::ViewPtr base = ui::customPaint(std::make_shared<map_layers::MapPainter>(map_layers::MapPainter::Inputs{
      &tokens, camera, nullptr, hoverCountry_, std::move(hoveredName), in.cities, MapPart::underGlow}));
  layers.push_back(ui::repaintBoundary(std::move(base), !cameraMoves));
  layers.push_back(
      landAt(anchor_->land ? std::make_shared<map_layers::CoastGlowPainter>(tokens, anchor_->land) : nullptr,
             LandImage::glow));
  if (in.cities && !in.cities->empty()) {
    layers.push_back(ui::repaintBoundary(ui::customPaint(std::make_shared<map_layers::MapPainter>(
        map_layers::MapPainter::Inputs{&tokens, camera, nullptr, std::nullopt, "", in.cities, MapPart::overGlow}))));
  }
  arcPaintedAhead_ = false;
  if (arc) {
    const ArcRequest arcLayer = *arcOn(world, exitPos);
    const ArcGeometry& worldArc = arcLayer.arc;
    const QPointF b = worldArc.end();
    const QRectF& reach = arcLayer.box;
    const LandPicture* ahead = anchor_->picture.get();
    if (!reach.isEmpty() && ahead && !scaled && ahead->request.arc == arcLayer) {
      // Painted ahead with the land, for this very arc: its pixels as they are.
      arcPaintedAhead_ = true;
      layers.push_back(ui::positioned({.left = reach.left() - shift.x(), .top = reach.top() - shift.y(),
                                       .width = reach.width(), .height = reach.height()},
                                      ui::ignorePointer(ui::customPaint(std::make_shared<LandPicturePainter>(
                                          anchor_->picture, LandPicturePainter::Image::arc)))));
    } else if (!reach.isEmpty()) {
      layers.push_back(fixed(reach, ui::customPaint(std::make_shared<LinkPainter>(
                                        tokens, worldArc, in.link, in.progress, std::nullopt, reach.topLeft(),
                                        LinkPainter::Part::arc))));
    }
    const QRectF exitReach = QRectF(b - QPointF(kLinkReach, kLinkReach), QSizeF(2, 2) * kLinkReach)
                                 .intersected(worldRect);
    if (!exitReach.isEmpty()) {
      auto link = std::make_shared<LinkLayer>();
      link->tokens = &tokens;
      link->arc = worldArc;
      link->link = in.link;
      link->progress = in.progress;
      link->pulseEligible = pulseEligible();
      link->pulse = pulseAnim_;
      link->origin = exitReach.topLeft();
      layers.push_back(fixed(exitReach, link));
    }
  }
  if (in.pins && !in.pins->empty()) {
    // The pins painted ahead with the land, while they are still the ones shown.
    const LandPicture* ahead = anchor_->picture.get();
    if (ahead && !scaled && ahead->request.pins == in.pins && ahead->request.hoveredPin == hoverId_) {
      layers.push_back(ui::positioned({.left = -shift.x(), .top = -shift.y(), .width = worldRect.width(),
                                       .height = worldRect.height()},
                                      ui::ignorePointer(ui::customPaint(std::make_shared<LandPicturePainter>(
                                          anchor_->picture, LandPicturePainter::Image::pins)))));
    } else {
      layers.push_back(fixed(
          worldRect, ui::customPaint(std::make_shared<map_layers::PinsPainter>(tokens, world, in.pins, hoverId_))));
    }
  }
  if (in.selfPoint) {
    layers.push_back(map_layers::marker(tokens, *selfPos, size, in.selfPoint->label, in.selfPoint->sub, tokens.text));
  }
  layers.push_back(map_layers::marker(tokens, exitPos, size, in.exitPoint.label, in.exitSub, wash));
  if (arc && (in.link == LinkState::connected || in.link == LinkState::disconnecting)) {
    layers.push_back(map_layers::arcChip(tokens, *arc, in.chipLabel, in.chipValue));
  }
  if (hovered) {
    const QPointF at = camera.project(hovered->lat, hovered->lon);
    layers.push_back(map_layers::nodeBubble(tokens, *hovered, in.actionLabel, at, size));
  }
  return ui::stack(std::move(layers), ui::alignments::topLeft, ui::StackFit::expand);
}

}  // namespace selvane::app::meridian
