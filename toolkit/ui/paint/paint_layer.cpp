/*
 * Paints through a temporary transparent image measured in device pixels, then draws that image
 * back onto the caller's painter. The order is fixed: body, then finish on the same layer painter,
 * then filter on the bare image, then the composite. paintClipped builds on this with a finish
 * step that erases what lies outside its path. pixelClipRegion stands apart and reads a painter's
 * clip as whole-pixel rectangles.
 */
#include "toolkit/ui/paint/paint_layer.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace selvane::ui {

void paintInLayer(PaintContext& context, QRectF rect, const std::function<void(PaintContext&)>& body,
                  const std::function<void(QPainter&)>& finish, double opacity,
                  const std::function<void(QImage&)>& filter, double filterReach) {
  QPainter& p = context.painter;
  const QTransform t = p.transform();
  QRectF device = t.mapRect(rect);
  const double reach = filter ? filterReach : 0;
  auto grow = [reach](QRectF r) { return r.adjusted(-reach, -reach, reach, reach); };
  if (p.hasClipping()) device = device.intersected(grow(t.mapRect(p.clipBoundingRect())));
  if (QPaintDevice* d = p.device()) device = device.intersected(grow(QRectF(0, 0, d->width(), d->height())));
  const QRect pixels = device.toAlignedRect();
  if (pixels.isEmpty() || opacity <= 0) return;
  QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    lp.setRenderHints(p.renderHints());
    // The translation applies after t: with pixels.left() at 40, a point that t maps to x = 42
    // lands in layer column 2.
    lp.setTransform(t * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
    PaintContext inner{lp, context.devicePixelRatio, &layer};
    inner.frameOffset = context.frameOffset + QPointF(pixels.topLeft());
    inner.cached = context.cached;
    if (context.cull) inner.cull = context.cull->adjusted(-reach, -reach, reach, reach).translated(-QPointF(pixels.topLeft()));
    body(inner);
    if (finish) finish(lp);
  }
  // lp has ended with its block, so its drawing is complete before the filter touches the pixels.
  if (filter) filter(layer);
  p.save();
  // pixels is already in device coordinates, so the transform must not apply again. The clip stays
  // in force and trims the margin kept for the filter.
  p.resetTransform();
  p.setOpacity(p.opacity() * opacity);
  p.drawImage(pixels.topLeft(), layer);
  p.restore();
}

void paintClipped(PaintContext& context, const QPainterPath& path, const std::function<void(PaintContext&)>& body) {
  // QPainter's raster clip is aliased: paint into a layer and cut it with an
  // anti-aliased mask instead.
  paintInLayer(context, path.boundingRect(), body, [&](QPainter& lp) {
    QPainterPath outside;
    outside.addRect(lp.transform().inverted().mapRect(QRectF(0, 0, lp.device()->width(), lp.device()->height())).adjusted(-2, -2, 2, 2));
    lp.setRenderHint(QPainter::Antialiasing);
    lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    lp.fillPath(path, Qt::black);
    // A path fill changes only pixels it covers, so those beyond the path need this second pass.
    lp.setCompositionMode(QPainter::CompositionMode_Clear);
    lp.fillPath(outside.subtracted(path), Qt::black);
  });
}

std::optional<QRegion> pixelClipRegion(QPainter& p, QRect device) {
  if (!p.hasClipping()) return QRegion(device);
  const QPainterPath clip = p.transform().map(p.clipPath());
  QRegion region;
  auto whole = [](double v, int& out) {
    out = int(std::lround(v));
    return std::abs(v - out) < 1e-6;
  };
  const int n = clip.elementCount();
  for (int i = 0; i < n;) {
    int xs[2], ys[2], nx = 0, ny = 0;
    int j = i;
    for (; j < n && (j == i || !clip.elementAt(j).isMoveTo()); ++j) {
      const auto& e = clip.elementAt(j);
      if (e.isCurveTo()) return std::nullopt;
      int x, y;
      if (!whole(e.x, x) || !whole(e.y, y)) return std::nullopt;
      if (std::find(xs, xs + nx, x) == xs + nx) {
        if (nx == 2) return std::nullopt;
        xs[nx++] = x;
      }
      if (std::find(ys, ys + ny, y) == ys + ny) {
        if (ny == 2) return std::nullopt;
        ys[ny++] = y;
      }
    }
    if (nx == 2 && ny == 2) {
      // QRect corners are inclusive: edges at x = 10 and 20 give pixels 10 to 19.
      region += QRect(QPoint(std::min(xs[0], xs[1]), std::min(ys[0], ys[1])),
                      QPoint(std::max(xs[0], xs[1]) - 1, std::max(ys[0], ys[1]) - 1));
    }
    i = j;
  }
  // A clip that lets nothing through gives an empty region, which differs from nullopt.
  return region & device;
}

}  // namespace selvane::ui
