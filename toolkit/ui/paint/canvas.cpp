/*
 * Turns drawing calls into pixels through a QPainter, and hosts user-written painters as views.
 * The shape methods build a QPainterPath and pass it to draw(), which first offers it to
 * drawLong(). That one rasterises long antialiased paths straight into the target image, or
 * through a coverage mask when there is a blur, a shader or an unusual target, and returns false
 * to leave the shape to Qt. Polylines made for a Path stay attached to it and are reused while the
 * scale and rotation are unchanged. In the view part, updateRender() passes painters and size to
 * the render object, which runs the painters around its child.
 */
#include "toolkit/ui/paint/canvas.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <optional>
#include <numbers>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/qt_convert.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/blur.h"
#include "toolkit/ui/paint/paint_layer.h"
#include "toolkit/ui/paint/path_raster.h"

namespace selvane::ui {

QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r);

namespace {
// Qt measures degrees counter-clockwise on screen; ours turn clockwise.
double toQtDegrees(double radians) { return -radians * 180.0 / std::numbers::pi; }
}  // namespace

void Path::arcTo(QRectF rect, double startAngle, double sweepAngle, bool forceMoveTo) {
  // On an empty path the arc has to start with a move, since arcTo() would otherwise draw a line
  // from (0, 0) to the arc's start. With existing elements and no forced move, that joining line
  // from the current point is kept.
  if (forceMoveTo || path_.elementCount() == 0) changed().arcMoveTo(rect, toQtDegrees(startAngle));
  changed().arcTo(rect, toQtDegrees(startAngle), toQtDegrees(sweepAngle));
}

void Path::addRRect(QRectF rect, BorderRadius radius) { changed().addPath(roundedRectPath(rect, radius)); }

// Polylines of one path for one linear transform. The four matrix values are the key; the path
// itself is not compared. An empty optional means that version has not been made yet, and `flat`
// is used up once `forFill` exists.
struct PathRasterCache {
  double m11 = 0, m12 = 0, m21 = 0, m22 = 0;
  std::vector<Polyline> flat;
  std::optional<std::vector<Polyline>> forFill, forStroke;
};

namespace {

// Paths with at least this many elements are drawn by our rasterisers
// (path_raster.h): there Qt's strokes take tens to hundreds of
// milliseconds. Short paths (rectangles, ovals, arcs, icons) stay with Qt.
constexpr int kLongPathElements = 64;
// How far (device pixels) an outline may move when its polyline is
// thinned: a fill's edge stays within a tenth of a pixel; a stroke, whose
// cost grows with its points, is thinned a fifth of a pixel more.
constexpr double kFillSimplifyTolerance = 0.1;
constexpr double kStrokeSimplifyTolerance = 0.2;

// True when the matrix scales equally in both directions and keeps right angles, so one device
// width describes a stroke everywhere. Scaling by (2, 2) gives a = b = 4 and passes; (2, 1) gives
// 4 against 1 and fails. Rotations and mirrorings pass too. The tolerance is relative, so it works
// at any zoom.
bool isSimilarity(const QTransform& t) {
  const double a = t.m11() * t.m11() + t.m12() * t.m12();
  const double b = t.m21() * t.m21() + t.m22() * t.m22();
  return std::abs(a - b) <= 1e-9 * std::max(a, b) && std::abs(t.m11() * t.m21() + t.m12() * t.m22()) <= 1e-9 * a;
}

// Folds the opacity into the alpha before premultiplying: alpha 128 at opacity 0.5 becomes 64, and
// the colour channels are then scaled by 64 / 255.
std::uint32_t premultipliedColor(Color c, double opacity) {
  const std::uint32_t a = std::uint32_t(std::lround(c.alpha() * std::clamp(opacity, 0.0, 1.0)));
  return qPremultiply(QRgb((a << 24) | (c.argb & 0xFFFFFFu)));
}

}  // namespace

// Returns true when the shape is finished, which includes having nothing visible to draw, and
// false when Qt must draw it. The refusals come before any pixel is touched, so the caller can
// start over without drawing twice.
bool Canvas::drawLong(const QPainterPath& path, const Paint& paint, const Path* owner) {
  if (!paint.antiAlias || path.elementCount() < kLongPathElements) return false;
  const bool stroke = paint.style == PaintStyle::stroke;
  if (stroke ? paint.strokeWidth <= 0 : path.fillRule() != Qt::WindingFill) return false;
  if (paint.shader && paint.maskBlurSigma > 0) return false;
  QPainter& p = context_.painter;
  const QTransform t = p.transform();
  // A stroke is widened in device pixels with a single width, which is only right if the transform
  // does not stretch one direction more than the other. A fill can take any affine transform.
  if (!t.isAffine() || (stroke && !isSimilarity(t))) return false;
  QPaintDevice* device = p.device();
  // The rows are written through the image's memory, so other kinds of paint device are left to
  // Qt. The cast below depends on this check.
  if (!device || device->devType() != QInternal::Image) return false;
  QImage& target = *static_cast<QImage*>(device);
  const std::optional<QRegion> clip = pixelClipRegion(p, target.rect());

  // Polylines in device pixels before the translation, so a moved copy of
  // the same path (a shadow's offset) reuses them.
  std::shared_ptr<PathRasterCache> local;
  // A reference, so filling it also fills the owner's cache. Without an owner the polylines live
  // for this call only.
  std::shared_ptr<PathRasterCache>& cache = owner ? owner->raster_ : local;
  // Translation is left out of the comparison. A changed scale or rotation replaces the whole
  // cache object, so the fill and stroke versions can never belong to different matrices.
  if (!cache || cache->m11 != t.m11() || cache->m12 != t.m12() || cache->m21 != t.m21() || cache->m22 != t.m22()) {
    cache = std::make_shared<PathRasterCache>();
    cache->m11 = t.m11();
    cache->m12 = t.m12();
    cache->m21 = t.m21();
    cache->m22 = t.m22();
    cache->flat = flattenPath(path, QTransform(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0));
  }
  // The stroke's polylines are thinned from the fill's (its outline moves
  // by both tolerances at most).
  if (!cache->forFill) {
    // Thinned in place: the unthinned polylines are not needed again.
    cache->forFill = std::move(cache->flat);
    for (Polyline& l : *cache->forFill) simplifyPolyline(l, kFillSimplifyTolerance);
  }
  if (stroke && !cache->forStroke) {
    cache->forStroke = cache->forFill;
    for (Polyline& l : *cache->forStroke) simplifyPolyline(l, kStrokeSimplifyTolerance);
  }
  const std::vector<Polyline>* lines = stroke ? &*cache->forStroke : &*cache->forFill;
  const QPointF offset(t.dx(), t.dy());
  // The determinant is the area scale, so its root is the length scale: at zoom 2 it is 4, and a
  // width of 3 becomes 6 device pixels. The absolute value covers mirrored transforms.
  const double width = stroke ? paint.strokeWidth * std::sqrt(std::abs(t.determinant())) : 0;
  // Rasterises the shape into `area` of a grid `scale` times the device's
  // whose origin lies at device point `origin`. Rows are independent: large
  // areas are rasterised in bands at once.
  auto raster = [&](QPointF origin, double scale, QRect area, const CoverageSink& sink) {
    // Moves the path into the grid's own coordinates. With offset 10, origin 4 and scale 0.5 the
    // path is placed at 3.
    const QPointF placed = (offset - origin) * scale;
    if (stroke) {
      const StrokeRaster prepared(*lines, placed, scale, width * scale, paint.strokeCap);
      forEachBand(area, [&](QRect band) { prepared.rasterize(band, sink); });
    } else {
      forEachBand(area, [&](QRect band) { rasterizeFill(*lines, placed, scale, band, sink); });
    }
  };

  const double sigma = paint.maskBlurSigma > 0 ? paint.maskBlurSigma * context_.devicePixelRatio : 0;
  // Three sigmas hold practically all of a Gaussian. A blur of 2 at pixel ratio 1.5 gives sigma 3
  // and a reach of 9 pixels.
  const int reach = sigma > 0 ? int(std::ceil(3 * sigma)) : 0;
  const QRect clipBounds = clip ? clip->boundingRect() : t.mapRect(p.clipBoundingRect()).toAlignedRect();
  auto grown = [](QRect r, int by) { return r.adjusted(-by, -by, by, by); };
  // The clip and the target are grown by the reach as well, because parts of the shape just
  // outside them still bleed into visible pixels once blurred. The extra pixel around the outline
  // leaves room for antialiased edges.
  const QRect area = grown(polylineBounds(*lines, offset, 1, width / 2 + 1).toAlignedRect(), reach)
                         .intersected(grown(clipBounds, reach))
                         .intersected(grown(target.rect(), reach));
  // Nothing can show, so report the shape as drawn; false would send it through Qt for no result.
  if (area.isEmpty()) return true;

  // Blending by hand reproduces only plain source-over of one colour onto premultiplied pixels
  // within a known clip region. Everything else is composited by the painter at the end.
  const bool direct = clip && !paint.shader && target.format() == QImage::Format_ARGB32_Premultiplied &&
                      p.compositionMode() == QPainter::CompositionMode_SourceOver;
  // When the painter composites the layer it applies its own opacity, so folding it in here too
  // would count it twice.
  const std::uint32_t color = premultipliedColor(paint.color, direct ? p.opacity() : 1);
  // Rows are written from several threads: take the pixels (and the clip's
  // rectangles) here, once.
  uchar* const bits = direct ? target.bits() : nullptr;
  const qsizetype stride = target.bytesPerLine();
  const std::vector<QRect> clipRects = clip ? std::vector<QRect>(clip->begin(), clip->end()) : std::vector<QRect>();
  // Blends coverage for pixels x0 up to but not including x1 of device row y; coverage[0] belongs
  // to x0. For x0 = 10 and a clip rectangle starting at 14, reading starts at coverage + 4. The
  // rectangles of a QRegion do not overlap, so no pixel is blended twice.
  auto blend = [&](int y, int x0, int x1, const std::uint8_t* coverage) {
    auto* line = reinterpret_cast<std::uint32_t*>(bits + y * stride);
    for (const QRect& r : clipRects) {
      if (y < r.top() || y > r.bottom()) continue;
      const int a = std::max(x0, r.left()), b = std::min(x1, r.right() + 1);
      if (a < b) blendCoverageRow(line, a, b, coverage + (a - x0), color);
    }
  };
  if (direct && sigma == 0) {
    // With the grid's origin at (0, 0) and scale 1, the rows and columns given to the sink are
    // already device pixels.
    raster({}, 1, area, blend);
    return true;
  }
  // Otherwise through a coverage mask, blurred, composited here or by Qt.
  // A blurred mask is rasterised straight at the blur's reduced size.
  CoverageMask mask;
  mask.origin = area.topLeft();
  mask.factor = sigma > 0 ? blurFactor(sigma) : 1;
  // Rounded up so that the last, partial block is covered too: 101 pixels at factor 4 need 26
  // values.
  mask.width = (area.width() + mask.factor - 1) / mask.factor;
  mask.height = (area.height() + mask.factor - 1) / mask.factor;
  mask.values.assign(std::size_t(mask.width) * mask.height, 0.f);
  raster(area.topLeft(), 1.0 / mask.factor, QRect(0, 0, mask.width, mask.height),
         [&](int y, int x0, int x1, const std::uint8_t* coverage) {
           // Bands cover different rows, so threads write to separate parts of the vector without
           // a lock. Values no span reaches keep the zero from assign().
           float* row = &mask.values[std::size_t(y) * mask.width];
           for (int x = x0; x < x1; ++x) row[x] = coverage[x - x0];
         });
  if (sigma > 0) blurMask(mask, sigma);
  // Drops the margin that was only needed as input to the blur.
  const QRect shown = area.intersected(clipBounds).intersected(target.rect());
  if (shown.isEmpty()) return true;
  if (direct) {
    forEachBand(shown, [&](QRect band) {
      // The band is in device pixels and the mask knows its origin, so y can go to blend()
      // unchanged. right() is inclusive, hence the + 1.
      maskRows(mask, band, [&](int y, const std::uint8_t* coverage) { blend(y, band.left(), band.right() + 1, coverage); });
    });
    return true;
  }
  QImage layer(shown.size(), QImage::Format_ARGB32_Premultiplied);
  if (paint.shader) {
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    // The path's transform comes first and the shift to the layer's corner second, so the gradient
    // lines up with the shape as it would on the target. The next line maps the layer's rectangle
    // back through the inverse to fill all of it.
    lp.setTransform(t * QTransform::fromTranslate(-shown.left(), -shown.top()));
    lp.fillRect(lp.transform().inverted().mapRect(QRectF(layer.rect())), gradientBrush(*paint.shader, paint.shaderRect));
  } else {
    layer.fill(QColor::fromRgba(qUnpremultiply(color)));
  }
  maskRows(mask, shown, [&](int y, const std::uint8_t* m) {
    auto* line = reinterpret_cast<std::uint32_t*>(layer.scanLine(y - shown.top()));
    for (int x = 0; x < layer.width(); ++x) {
      const std::uint32_t c = line[x], a = m[x];
      if (a == 255) continue;
      std::uint32_t scaled = 0;
      // All four channels, alpha included, are scaled by the coverage, which keeps the pixel
      // premultiplied. Adding 127 rounds to nearest: 200 at coverage 128 gives 25727 / 255 = 100.
      for (int shift = 0; shift < 32; shift += 8) scaled |= ((((c >> shift) & 0xFFu) * a + 127) / 255) << shift;
      line[x] = scaled;
    }
  });
  p.save();
  // `shown` is in device pixels, so the current transform must not apply again. The painter's
  // clip, opacity and composition mode stay in force for the drawing.
  p.resetTransform();
  p.drawImage(shown.topLeft(), layer);
  p.restore();
  return true;
}

Canvas::Canvas(PaintContext& context) : context_(context) {}
QPainter& Canvas::painter() { return context_.painter; }
void Canvas::save() { context_.painter.save(); }
void Canvas::restore() { context_.painter.restore(); }
void Canvas::translate(double dx, double dy) { context_.painter.translate(dx, dy); }
void Canvas::scale(double sx, double sy) { context_.painter.scale(sx, sy); }
// Unlike arc angles, QPainter's rotation already turns clockwise on screen, so the sign is kept.
void Canvas::rotate(double radians) { context_.painter.rotate(radians * 180.0 / std::numbers::pi); }
// Intersecting means a clip can only shrink the visible area; restore() is the way to get a larger
// one back.
void Canvas::clipRect(QRectF rect) { context_.painter.setClipRect(rect, Qt::IntersectClip); }
void Canvas::clipPath(const Path& path) { context_.painter.setClipPath(path.qt(), Qt::IntersectClip); }

// Tries the own rasterisers first and falls back to Qt. A blurred shape is then painted into a
// layer whose image is blurred before it is composited.
void Canvas::draw(const QPainterPath& path, const Paint& paint, const Path* owner) {
  if (drawLong(path, paint, owner)) return;
  auto once = [&](QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
    QBrush brush = paint.shader ? gradientBrush(*paint.shader, paint.shaderRect) : QBrush(toQColor(paint.color));
    if (paint.style == PaintStyle::fill) {
      p.fillPath(path, brush);
    } else {
      QPen pen(brush, paint.strokeWidth);
      pen.setCapStyle(paint.strokeCap == StrokeCap::round    ? Qt::RoundCap
                      : paint.strokeCap == StrokeCap::square ? Qt::SquareCap
                                                             : Qt::FlatCap);
      pen.setJoinStyle(paint.strokeJoin == StrokeJoin::round   ? Qt::RoundJoin
                       : paint.strokeJoin == StrokeJoin::bevel ? Qt::BevelJoin
                                                               : Qt::MiterJoin);
      p.strokePath(path, pen);
    }
    p.restore();
  };
  if (paint.maskBlurSigma <= 0) {
    once(context_.painter);
    return;
  }
  // The layer's bounds are in logical units but the blur works on device pixels. For a fill with
  // blur 4 at pixel ratio 2 the margin is 12 units, the device sigma 8 and the last argument 24
  // pixels.
  const double m = 3 * paint.maskBlurSigma + (paint.style == PaintStyle::stroke ? paint.strokeWidth : 0);
  const double deviceSigma = paint.maskBlurSigma * context_.devicePixelRatio;
  paintInLayer(
      context_, path.boundingRect().adjusted(-m, -m, m, m), [&](PaintContext& inner) { once(inner.painter); }, {}, 1,
      [&](QImage& image) { gaussianBlur(image, deviceSigma); }, std::ceil(3 * deviceSigma));
}

void Canvas::drawLine(QPointF a, QPointF b, const Paint& paint) {
  QPainterPath p;
  p.moveTo(a);
  p.lineTo(b);
  Paint stroke = paint;
  // Forced on a copy, because a line encloses no area and a fill would draw nothing.
  stroke.style = PaintStyle::stroke;
  draw(p, stroke);
}

void Canvas::drawRect(QRectF rect, const Paint& paint) {
  QPainterPath p;
  p.addRect(rect);
  draw(p, paint);
}

void Canvas::drawRRect(QRectF rect, BorderRadius radius, const Paint& paint) { draw(roundedRectPath(rect, radius), paint); }

void Canvas::drawCircle(QPointF center, double radius, const Paint& paint) {
  QPainterPath p;
  p.addEllipse(center, radius, radius);
  draw(p, paint);
}

void Canvas::drawOval(QRectF rect, const Paint& paint) {
  QPainterPath p;
  p.addEllipse(rect);
  draw(p, paint);
}

// With `useCenter` the outline is a closed pie slice through the centre; without it, an open arc.
// The arcMoveTo() in the open case prevents a line from (0, 0) to the arc's start.
void Canvas::drawArc(QRectF rect, double startAngle, double sweepAngle, bool useCenter, const Paint& paint) {
  QPainterPath p;
  if (useCenter) {
    p.moveTo(rect.center());
    p.arcTo(rect, toQtDegrees(startAngle), toQtDegrees(sweepAngle));
    p.closeSubpath();
  } else {
    p.arcMoveTo(rect, toQtDegrees(startAngle));
    p.arcTo(rect, toQtDegrees(startAngle), toQtDegrees(sweepAngle));
  }
  draw(p, paint);
}

// Passing the path as owner keeps its polylines for later draws at the same scale and rotation.
void Canvas::drawPath(const Path& path, const Paint& paint) { draw(path.qt(), paint, &path); }

// Each point is a dot as wide as the stroke, so width 6 gives radius 3. Only colour and width are
// taken from `paint`. Dots are drawn one by one, so translucent ones add up where they overlap.
void Canvas::drawPoints(const std::vector<QPointF>& points, const Paint& paint) {
  for (const QPointF& pt : points) drawCircle(pt, paint.strokeWidth / 2, Paint{paint.color});
}

void Canvas::drawImage(const QImage& image, QRectF target) {
  context_.painter.drawImage(target, image);
}

class RenderCustomPaint final : public RenderBox {
 public:
  std::shared_ptr<const CustomPainter> painter, foreground;
  QSizeF preferred;
  std::string debugName() const override { return "RenderCustomPaint"; }
  // Decides on a repaint before the old painters are replaced, since shouldRepaint() needs both.
  // Adding or removing a painter repaints, and the same object does not. A different type repaints
  // without asking, so shouldRepaint() is only ever given a painter of its own type.
  void setPainters(std::shared_ptr<const CustomPainter> p, std::shared_ptr<const CustomPainter> f) {
    auto needs = [](const auto& now, const auto& old) {
      if (!now || !old) return now != old;
      if (now == old) return false;
      return typeid(*now) != typeid(*old) || now->shouldRepaint(*old);
    };
    const bool repaint = needs(p, painter) || needs(f, foreground);
    painter = std::move(p);
    foreground = std::move(f);
    if (repaint) markNeedsPaint();
  }
  // A painter without an opinion counts as hit over the whole box. The foreground is asked only if
  // the painter is absent or says no, and with neither set the box itself is not hit.
  bool hitTestSelf(QPointF position) const override {
    for (const auto* p : {painter.get(), foreground.get()}) {
      if (!p) continue;
      if (auto hit = p->hitTest(position)) {
        if (*hit) return true;
      } else {
        return true;
      }
    }
    return false;
  }

 protected:
  // A child receives the constraints unchanged and decides the size; `preferred` counts only
  // without one.
  void performLayout() override {
    if (RenderBox* c = child()) {
      c->layout(constraints());
      c->setOffset({});
      setSize(c->size());
    } else {
      setSize(preferred);
    }
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    run(context, offset, painter.get());
    paintChildren(context, offset);
    run(context, offset, foreground.get());
  }

 private:
  void run(PaintContext& context, QPointF offset, const CustomPainter* p) {
    if (!p) return;
    QPainter& qp = context.painter;
    qp.save();
    qp.translate(offset);
    // An exception from a painter is reported and stops here, so restore() still runs and the
    // child and foreground are painted as usual.
    try {
      Canvas canvas(context);
      p->paint(canvas, size());
    } catch (...) {
      reportUncaught("custom painter", std::current_exception());
    }
    qp.restore();
  }
};

class CustomPaintView final : public SingleChildRenderView {
 public:
  std::shared_ptr<const CustomPainter> painter, foreground;
  QSizeF size;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderCustomPaint>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderCustomPaint&>(render);
    r.setPainters(painter, foreground);
    // Only a new size needs layout; changed painters are handled by setPainters() with a repaint
    // at most.
    if (r.preferred != size) {
      r.preferred = size;
      r.markNeedsLayout();
    }
  }
};

ViewPtr customPaint(std::shared_ptr<const CustomPainter> painter, ViewPtr child, QSizeF size,
                    std::shared_ptr<const CustomPainter> foreground) {
  auto v = std::make_shared<CustomPaintView>();
  v->painter = std::move(painter);
  v->foreground = std::move(foreground);
  v->size = size;
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui

namespace selvane::ui {

void paintTextAt(QPainter& painter, const std::string& content, const TextStyle& style, QPointF at, double maxWidth,
                 TextAlign align);

void Canvas::drawText(const std::string& content, const TextStyle& style, QPointF at, double maxWidth,
                      TextAlign align) {
  paintTextAt(context_.painter, content, style, at, maxWidth, align);
}

}  // namespace selvane::ui
