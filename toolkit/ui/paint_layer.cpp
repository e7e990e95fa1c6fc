/*
 * Paints content into a transparent off-screen image covering only its visible device pixels, then
 * draws that image through the caller's painter in one step, still under the caller's clip. Group
 * opacity, filters and the smooth clip of paintClipped rest on this. The body paints first, finish
 * then works on the painted layer, and filter runs once the layer's painter has ended.
 */
#include "toolkit/ui/paint_layer.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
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
  // A filter can pull in pixels from outside the clip, so the bounds grow by its reach: with reach
  // 8, a clip from 100 to 200 admits 92 to 208.
  if (p.hasClipping()) device = device.intersected(grow(t.mapRect(p.clipBoundingRect())));
  if (QPaintDevice* d = p.device()) device = device.intersected(grow(QRectF(0, 0, d->width(), d->height())));
  const QRect pixels = device.toAlignedRect();
  if (pixels.isEmpty() || opacity <= 0) return;
  QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    lp.setRenderHints(p.renderHints());
    // The shift applies after t, in device pixels: with pixels starting at (100, 40), device point
    // (120, 50) lands at (20, 10).
    lp.setTransform(t * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
    PaintContext inner{lp, context.devicePixelRatio, &layer};
    inner.frameOffset = context.frameOffset + QPointF(pixels.topLeft());
    inner.cached = context.cached;
    if (context.cull) inner.cull = context.cull->adjusted(-reach, -reach, reach, reach).translated(-QPointF(pixels.topLeft()));
    body(inner);
    if (finish) finish(lp);
  }
  if (filter) filter(layer);
  p.save();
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
    lp.setCompositionMode(QPainter::CompositionMode_Clear);
    // An edge pixel 40% inside the path is 60% inside this outer area, so clearing it leaves 40%.
    lp.fillPath(outside.subtracted(path), Qt::black);
  });
}

}  // namespace selvane::ui
