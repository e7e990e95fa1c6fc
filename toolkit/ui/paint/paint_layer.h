#pragma once

#include <QRect>
#include <QRectF>
#include <QRegion>
#include <functional>
#include <optional>

#include "toolkit/ui/core/render_box.h"

class QImage;
class QPainterPath;

namespace selvane::ui {

// Paints `body` into an offscreen image covering `rect` (in the painter's
// current coordinates), lets `finish` and `filter` work on its pixels, then
// composites it with `opacity`. Used for group opacity, anti-aliased clips
// and blurs. The layer covers only what the clip lets through, plus
// `filterReach` device pixels for a filter that pulls pixels in from around
// (a blur), so a partial repaint blurs the same as a full one.
void paintInLayer(PaintContext& context, QRectF rect, const std::function<void(PaintContext&)>& body,
                  const std::function<void(QPainter&)>& finish = {}, double opacity = 1,
                  const std::function<void(QImage&)>& filter = {}, double filterReach = 0);

// The painter's clip in device pixels, within `device`, when it is made of
// whole-pixel, axis-aligned rectangles (or there is none); nullopt for any
// other clip. Code that writes pixels itself stays inside it.
std::optional<QRegion> pixelClipRegion(QPainter& painter, QRect device);

// Paints `body` clipped to `path` with anti-aliased edges.
void paintClipped(PaintContext& context, const QPainterPath& path, const std::function<void(PaintContext&)>& body);

}  // namespace selvane::ui
