/*
 * Turns drawing calls into QPainter work and lets custom painters take part in the view tree.
 * Shapes are built as a QPainterPath and go through one draw routine, which fills or strokes
 * directly, or through a blurred layer when the paint asks for a mask blur; text, images, clips
 * and transforms go to the context's painter without it. A custom paint view hands its painters to
 * a render box, which wraps the current paint context in a Canvas and runs one painter behind the
 * child and the other in front.
 */
#include "toolkit/ui/canvas.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <numbers>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/blur.h"
#include "toolkit/ui/paint_layer.h"
#include "toolkit/ui/qt_convert.h"
#include "toolkit/ui/render_box.h"

namespace selvane::ui {

QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r);

namespace {
// Qt measures degrees counter-clockwise on screen; ours turn clockwise.
double toQtDegrees(double radians) { return -radians * 180.0 / std::numbers::pi; }
}  // namespace

// Qt's arcTo joins the current point to the arc's start with a line. An empty path would draw that
// line from (0,0), so it moves to the start first even when forceMoveTo is false.
void Path::arcTo(QRectF rect, double startAngle, double sweepAngle, bool forceMoveTo) {
  if (forceMoveTo || path_.elementCount() == 0) path_.arcMoveTo(rect, toQtDegrees(startAngle));
  path_.arcTo(rect, toQtDegrees(startAngle), toQtDegrees(sweepAngle));
}

void Path::addRRect(QRectF rect, BorderRadius radius) { path_.addPath(roundedRectPath(rect, radius)); }

Canvas::Canvas(PaintContext& context) : context_(context) {}
QPainter& Canvas::painter() { return context_.painter; }
void Canvas::save() { context_.painter.save(); }
void Canvas::restore() { context_.painter.restore(); }
void Canvas::translate(double dx, double dy) { context_.painter.translate(dx, dy); }
void Canvas::scale(double sx, double sy) { context_.painter.scale(sx, sy); }
// No sign change here, unlike toQtDegrees: QPainter::rotate already turns clockwise on screen for
// positive angles.
void Canvas::rotate(double radians) { context_.painter.rotate(radians * 180.0 / std::numbers::pi); }
// Intersecting means a clip can only shrink the current one; restore() back to an earlier save()
// widens it again.
void Canvas::clipRect(QRectF rect) { context_.painter.setClipRect(rect, Qt::IntersectClip); }
void Canvas::clipPath(const Path& path) { context_.painter.setClipPath(path.qt(), Qt::IntersectClip); }

void Canvas::draw(const QPainterPath& path, const Paint& paint) {
  // Takes the painter as a parameter because the blurred case draws the same shape into the
  // layer's painter instead of the context's.
  auto once = [&](QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
    // A shader wins over the colour, for strokes as well as fills.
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
  // Room around the path for the blur's tail and the stroke's width: sigma 2 with a stroke of 4
  // gives 3 * 2 + 4 = 10 on each side, a fill just 6.
  const double m = 3 * paint.maskBlurSigma + (paint.style == PaintStyle::stroke ? paint.strokeWidth : 0);
  // The blur works on image pixels, so sigma is scaled first: 2 at a pixel ratio of 2 becomes 4,
  // and its reach 12 pixels.
  const double deviceSigma = paint.maskBlurSigma * context_.devicePixelRatio;
  paintInLayer(
      context_, path.boundingRect().adjusted(-m, -m, m, m), [&](PaintContext& inner) { once(inner.painter); }, {}, 1,
      [&](QImage& image) { gaussianBlur(image, deviceSigma); }, std::ceil(3 * deviceSigma));
}

void Canvas::drawLine(QPointF a, QPointF b, const Paint& paint) {
  QPainterPath p;
  p.moveTo(a);
  p.lineTo(b);
  // A line encloses no area, so a fill would show nothing; the copy forces a stroke and leaves the
  // caller's paint alone.
  Paint stroke = paint;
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

void Canvas::drawArc(QRectF rect, double startAngle, double sweepAngle, bool useCenter, const Paint& paint) {
  QPainterPath p;
  // With the centre, arcTo adds the first radius and closeSubpath the second, giving a pie slice.
  // Otherwise arcMoveTo starts on the arc itself and the outline stays open.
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

void Canvas::drawPath(const Path& path, const Paint& paint) { draw(path.qt(), paint); }

void Canvas::drawPoints(const std::vector<QPointF>& points, const Paint& paint) {
  // Each point is a dot strokeWidth across. Only the colour is passed on, so a shader or mask blur
  // in the paint has no effect here.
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
  // Repaints only if either painter calls for it. The comparison must come before the moves, while
  // the old painters are still held.
  void setPainters(std::shared_ptr<const CustomPainter> p, std::shared_ptr<const CustomPainter> f) {
    auto needs = [](const auto& now, const auto& old) {
      if (!now || !old) return now != old;
      // The same instance never triggers a repaint, so a painter changed in place goes unnoticed.
      if (now == old) return false;
      // The type check comes first so that shouldRepaint only ever receives an old painter of its
      // own class.
      return typeid(*now) != typeid(*old) || now->shouldRepaint(*old);
    };
    const bool repaint = needs(p, painter) || needs(f, foreground);
    painter = std::move(p);
    foreground = std::move(f);
    if (repaint) markNeedsPaint();
  }
  bool hitTestSelf(QPointF position) const override {
    for (const auto* p : {painter.get(), foreground.get()}) {
      if (!p) continue;
      // An empty answer counts as a hit; an explicit false passes the question on to the
      // foreground painter.
      if (auto hit = p->hitTest(position)) {
        if (*hit) return true;
      } else {
        return true;
      }
    }
    return false;
  }

 protected:
  void performLayout() override {
    if (RenderBox* c = child()) {
      c->layout(constraints());
      c->setOffset({});
      setSize(c->size());
    } else {
      // The preferred size matters only without a child; otherwise the box takes the child's size.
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
    // Painters see the box's top left corner as (0,0).
    qp.translate(offset);
    try {
      Canvas canvas(context);
      // An exception is reported and stops here, so the restore below still runs and the child and
      // foreground are still painted.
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
    // Only a changed size needs a new layout; setPainters decides on repainting by itself.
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
