// The world map's anchor: the camera its world-fixed layers (land, coast
// glow, arc, pins) are painted for, kept while a pan only moves them, the
// land painted ahead on the worker, and the narrow margin at rest.
#include <algorithm>
#include <cmath>

#include "app/shared/meridian/map/coast_rings.h"
#include "app/shared/meridian/map/land_shape.h"
#include "app/shared/meridian/map/map_layers.h"
#include "app/shared/meridian/map/meridian_map.h"
#include "toolkit/ui/core/view_root.h"

namespace selvane::app::meridian {

namespace {

bool sameViewSize(QSizeF a, QSizeF b) { return a.width() == b.width() && a.height() == b.height(); }

// How far past each edge of the view the world-fixed layers are painted: a
// pan within it moves their pixels instead of painting them again. A quarter
// of the view's longer side, at most 256 px, so the layers stay within about
// twice the view's pixels.
double anchorMargin(QSizeF size) { return std::min(256.0, std::round(std::max(size.width(), size.height()) / 4)); }

// The margin of the layers while the map rests: a pan's first frames move
// their pixels while the whole margin is painted ahead for the pan on the
// worker, so at rest the layers hold little more than the view.
double restMargin(QSizeF size) { return std::min(64.0, anchorMargin(size)); }

QSizeF grown(QSizeF size, double margin) { return {size.width() + 2 * margin, size.height() + 2 * margin}; }

// Pans move by whole pixels; the camera's round trip through degrees leaves crumbs.
bool isWhole(double v) { return std::abs(v - std::round(v)) < 1e-6; }

// While an animation changes the zoom, the anchor's picture is scaled into
// place instead of painted anew every frame, up to this factor either way;
// past it the land would blur or shrink visibly, and a new anchor is painted.
constexpr double kMaxAnchorScale = 2;

}  // namespace

std::optional<MapCamera> MeridianMapState::anchorCamera() const {
  if (!anchor_) return std::nullopt;
  return anchor_->camera;
}

double MeridianMapState::devicePixelRatio() const {
  const ui::ViewRoot* root = context().root();
  return root ? root->media().devicePixelRatio : 1.0;
}

std::optional<QPointF> MeridianMapState::placeOn(const MapCamera& anchor, double margin, const LandPicture* picture,
                                                 const MapCamera& camera, QSizeF size) const {
  const QPointF centre(size.width() / 2, size.height() / 2);
  const QPointF shift = anchor.project(camera.lat(), camera.lon()) - centre;
  const bool fits = anchor.zoom() == camera.zoom() && sameViewSize(anchor.size(), grown(size, margin)) &&
                    inDetailWindow(anchor.lon(), anchor.lat()) == inDetailWindow(camera.lon(), camera.lat()) &&
                    shift.x() >= 0 && shift.y() >= 0 && shift.x() <= 2 * margin && shift.y() <= 2 * margin;
  // A picture painted ahead keeps the look it was painted in.
  const bool sameLook = !picture || (picture->request.tokens == in().tokens &&
                                     picture->request.devicePixelRatio == devicePixelRatio());
  if (!fits || !sameLook) return std::nullopt;
  return shift;
}

void MeridianMapState::prepareAhead(const MapCamera& camera, QPointF shift, double margin) {
  if (!LandPreparation::enabled()) return;
  const double full = anchorMargin(camera.size());
  if (const std::optional<MapCamera>& ahead = landAhead_.camera()) {
    // Still useful for this view, or still painting: let it be. A finished
    // one the view has turned away from gives way to one where it goes now.
    if (placeOn(*ahead, full, nullptr, camera, camera.size())) return;
    if (!landAhead_.take(false)) return;
  }
  // Layers of the resting map's narrow margin: the whole margin around the
  // view at once. Else, within half the margin of an edge, the next anchor is
  // centred half the margin further that way: it is needed once the view has
  // crossed the rest of the margin, and is then centred on the view.
  const double near = full / 2;
  auto lead = [&](double s) { return s < near ? -near : s > 2 * full - near ? near : 0.0; };
  const QPointF ahead = margin < full ? QPointF() : QPointF(lead(shift.x()), lead(shift.y()));
  if (margin >= full && ahead.isNull()) return;
  const double world = camera.world();
  const double lat = MapCamera::latitudeOfY(MapCamera::normalisedY(camera.lat()) + ahead.y() / world);
  const double lon = camera.lon() + ahead.x() / world * 360;
  startAhead(MapCamera(camera.zoom(), lat, lon, camera.size()), true);
}

void MeridianMapState::startAhead(const MapCamera& centre, bool withArc) {
  if (!LandPreparation::enabled()) return;
  const QSizeF size = centre.size();
  const MapCamera camera(centre.zoom(), centre.lat(), centre.lon(), grown(size, anchorMargin(size)));
  // The arc bends by where the exit will lie in the view once the anchor is
  // placed: about where it lies in the view centred on the anchor. If it
  // bends the other way by then, the frame paints the arc as before.
  std::optional<ArcRequest> arc;
  if (withArc && LandPreparation::paintsArc()) {
    arc = arcOn(camera, centre.project(in().exitPoint.lat, in().exitPoint.lon));
  }
  landAhead_.start({.camera = camera,
                    .stride = 2,
                    .tokens = in().tokens,
                    .devicePixelRatio = devicePixelRatio(),
                    .pins = in().pins,
                    .hoveredPin = hoverId_,
                    .arc = std::move(arc)});
}

std::optional<MeridianMapState::Placement> MeridianMapState::scaledOn(const MapCamera& anchor,
                                                                      const LandPicture* picture,
                                                                      const MapCamera& camera, QSizeF size) const {
  // It must still cover the view and hold the same coast detail and look.
  const bool sameLook = !picture || (picture->request.tokens == in().tokens &&
                                     picture->request.devicePixelRatio == devicePixelRatio());
  if (!sameLook || inDetailWindow(anchor.lon(), anchor.lat()) != inDetailWindow(camera.lon(), camera.lat())) {
    return std::nullopt;
  }
  const double scale = std::exp2(camera.zoom() - anchor.zoom());
  const QSizeF scaled = anchor.size() * scale;
  const QPointF topLeft =
      camera.project(anchor.lat(), anchor.lon()) - QPointF(scaled.width() / 2, scaled.height() / 2);
  constexpr double kSlack = 0.5;  // of a pixel, for the rounding of the projection
  const bool covers = topLeft.x() <= kSlack && topLeft.y() <= kSlack &&
                      topLeft.x() + scaled.width() >= size.width() - kSlack &&
                      topLeft.y() + scaled.height() >= size.height() - kSlack;
  if (!covers || scale > kMaxAnchorScale || scale < 1 / kMaxAnchorScale) return std::nullopt;
  return Placement{-topLeft, scale};
}

MeridianMapState::Placement MeridianMapState::anchorFor(const MapCamera& camera, QSizeF size) {
  const double full = anchorMargin(size);
  const bool dragging = !pointers_.empty();
  const bool animating = !dragging && (zooming() || flying());
  const bool still = !dragging && !animating;
  const double margin = still ? restMargin(size) : full;
  // Painting ahead serves a finger's pan and a zoom or fly of the map's own.
  if (still) landAhead_.drop();
  if (anchor_) {
    const Anchor& a = *anchor_;
    if (const std::optional<QPointF> shift = placeOn(a.camera, a.margin, a.picture.get(), camera, size)) {
      // Once the map is still its layers are exact again: full detail, on
      // whole pixels, with the resting margin.
      const bool exact = a.stride == 1 && a.margin == margin && isWhole(shift->x()) && isWhole(shift->y());
      if (dragging) prepareAhead(camera, *shift, a.margin);
      if (!still || exact) return {*shift};
    }
    // A zoom or fly of its own (no finger on the map): the picture scaled.
    // From the resting margin, which a zoom out soon uncovers, the whole
    // margin is painted ahead meanwhile.
    if (animating) {
      if (const std::optional<Placement> place = scaledOn(a.camera, a.picture.get(), camera, size)) {
        if (a.margin < full && !landAhead_.pending()) {
          startAhead(MapCamera(a.camera.zoom(), a.camera.lat(), a.camera.lon(), size), false);
        }
        return *place;
      }
    }
  }
  // The anchor in place no longer serves. The land painted ahead takes its
  // place if it fits (waiting for the rest of its painting if it is not quite
  // done); a picture painted for another zoom, size, look or stretch of the
  // way is never shown.
  if (!still && landAhead_.camera()) {
    const MapCamera& ahead = *landAhead_.camera();
    if (dragging ? placeOn(ahead, full, nullptr, camera, size).has_value()
                 : scaledOn(ahead, nullptr, camera, size).has_value()) {
      if (std::shared_ptr<const LandPicture> picture = landAhead_.take(true)) {
        const LandRequest& made = picture->request;
        if (dragging) {
          if (const std::optional<QPointF> shift = placeOn(made.camera, full, picture.get(), camera, size)) {
            anchor_ = Anchor{made.camera, full, made.stride, nullptr, picture};
            prepareAhead(camera, *shift, full);
            return {*shift};
          }
        } else if (const std::optional<Placement> place = scaledOn(made.camera, picture.get(), camera, size)) {
          anchor_ = Anchor{made.camera, full, made.stride, nullptr, picture};
          return *place;
        }
      }
    }
  }
  landAhead_.drop();
  const int stride = (zooming() || dragging) ? 2 : 1;
  const MapCamera grownCamera(camera.zoom(), camera.lat(), camera.lon(), grown(size, margin));
  anchor_ = Anchor{grownCamera, margin, stride, MapCache::landFor(grownCamera, stride), nullptr};
  return {QPointF(margin, margin)};
}

}  // namespace selvane::app::meridian
