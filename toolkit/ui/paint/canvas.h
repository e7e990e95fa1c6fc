#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>

#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

struct PaintContext;
struct PathRasterCache;

enum class PaintStyle { fill, stroke };
enum class StrokeCap { butt, round, square };
enum class StrokeJoin { miter, round, bevel };

struct Paint {
  Color color = kBlack;
  PaintStyle style = PaintStyle::fill;
  double strokeWidth = 1;
  StrokeCap strokeCap = StrokeCap::butt;
  StrokeJoin strokeJoin = StrokeJoin::miter;
  // A gradient over `shaderRect` replaces the colour.
  std::optional<Gradient> shader;
  QRectF shaderRect;
  // A Gaussian blur of what this paint draws (sigma, logical pixels).
  double maskBlurSigma = 0;
  bool antiAlias = true;
};

// A path with the non-zero fill rule. Angles in radians, 0 along +x,
// positive turning clockwise (y grows downwards).
class Path {
 public:
  Path() { path_.setFillRule(Qt::WindingFill); }
  // A path made elsewhere (geometry built apart from any view), non-zero fill.
  explicit Path(QPainterPath path) : path_(std::move(path)) { path_.setFillRule(Qt::WindingFill); }
  void moveTo(double x, double y) { changed().moveTo(x, y); }
  void lineTo(double x, double y) { changed().lineTo(x, y); }
  void quadraticBezierTo(double cx, double cy, double x, double y) { changed().quadTo(cx, cy, x, y); }
  void cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    changed().cubicTo(c1x, c1y, c2x, c2y, x, y);
  }
  // Adds an arc of the oval in `rect`; starts a new sub-path unless
  // `forceMoveTo` is false and a current point exists (then joins it).
  void arcTo(QRectF rect, double startAngle, double sweepAngle, bool forceMoveTo = true);
  void addOval(QRectF rect) { changed().addEllipse(rect); }
  void addRect(QRectF rect) { changed().addRect(rect); }
  void addRRect(QRectF rect, BorderRadius radius);
  void addPath(const Path& other) { changed().addPath(other.path_); }
  void close() { changed().closeSubpath(); }
  QRectF bounds() const { return path_.boundingRect(); }
  bool contains(QPointF p) const { return path_.contains(p); }
  const QPainterPath& qt() const { return path_; }
  // Forgets the polylines kept between draws (made again at the next draw):
  // for a path that will not be drawn again for a long while.
  void forgetRaster() const { raster_.reset(); }
  bool keepsRaster() const { return raster_ != nullptr; }

 private:
  friend class Canvas;
  QPainterPath& changed() {
    raster_.reset();
    return path_;
  }
  QPainterPath path_;
  // Long paths keep their device-pixel polylines here between draws (the
  // land is filled, stroked three times and filled again per frame).
  mutable std::shared_ptr<PathRasterCache> raster_;
};

// What custom painters draw with; wraps the frame's painter.
class Canvas {
 public:
  explicit Canvas(PaintContext& context);
  void save();
  void restore();
  void translate(double dx, double dy);
  void scale(double sx, double sy);
  void scale(double s) { scale(s, s); }
  void rotate(double radians);
  void clipRect(QRectF rect);
  void clipPath(const Path& path);

  void drawLine(QPointF a, QPointF b, const Paint& paint);
  void drawRect(QRectF rect, const Paint& paint);
  void drawRRect(QRectF rect, BorderRadius radius, const Paint& paint);
  void drawCircle(QPointF center, double radius, const Paint& paint);
  void drawOval(QRectF rect, const Paint& paint);
  void drawArc(QRectF rect, double startAngle, double sweepAngle, bool useCenter, const Paint& paint);
  void drawPath(const Path& path, const Paint& paint);
  void drawPoints(const std::vector<QPointF>& points, const Paint& paint);
  // One paragraph with its top-left corner at `at`.
  void drawText(const std::string& content, const TextStyle& style, QPointF at, double maxWidth = 1e9,
                TextAlign align = TextAlign::left);
  void drawImage(const class QImage& image, QRectF target);

  class QPainter& painter();

 private:
  void draw(const QPainterPath& path, const Paint& paint, const Path* owner = nullptr);
  bool drawLong(const QPainterPath& path, const Paint& paint, const Path* owner);
  PaintContext& context_;
};

// Draws with a canvas. The view asks shouldRepaint(old) when a new painter
// replaces the previous one; it repaints only when that says yes.
class CustomPainter {
 public:
  virtual ~CustomPainter() = default;
  virtual void paint(Canvas& canvas, QSizeF size) const = 0;
  virtual bool shouldRepaint(const CustomPainter& oldPainter) const = 0;
  // Hit test of the painted area; null: the whole box.
  virtual std::optional<bool> hitTest(QPointF position) const {
    (void)position;
    return std::nullopt;
  }
};

// `painter` paints behind the child, `foreground` over it. Without a child
// the box takes `size` (within its constraints).
ViewPtr customPaint(std::shared_ptr<const CustomPainter> painter, ViewPtr child = nullptr, QSizeF size = {},
                    std::shared_ptr<const CustomPainter> foreground = nullptr);

}  // namespace selvane::ui
