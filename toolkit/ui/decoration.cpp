/*
 * Builds views that draw around, behind or over a child: fills, shadows, borders, opacity,
 * transforms and blurs. The factory functions at the end create small view objects; each view
 * makes a render box and later copies its fields into it, asking for a repaint when one differs.
 * Painting happens in the render boxes, which either draw straight to the painter or paint into a
 * layer that is faded or blurred as a whole. Sizes and sigmas are given in logical pixels and
 * multiplied by the device pixel ratio before pixels are blurred.
 */
#include "toolkit/ui/decoration.h"

#include <QBrush>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "toolkit/ui/blur.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint_layer.h"
#include "toolkit/ui/qt_convert.h"
#include "toolkit/ui/render_box.h"

namespace selvane::ui {

QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r);

namespace {

// A colour without a stop of its own is placed evenly by its index: three colours and no stops
// give 0, 0.5 and 1, and with the single stop 0.2 they give 0.2, 0.5 and 1. A lone colour sits at
// 0, which also avoids a division by zero.
void setStops(QGradient& g, const std::vector<Color>& colors, const std::vector<double>& stops) {
  QGradientStops out;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const double at = i < stops.size() ? stops[i] : colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0;
    out.push_back({std::clamp(at, 0.0, 1.0), toQColor(colors[i])});
  }
  g.setStops(out);
}

// A negative amount shrinks the corners, but not below zero: radius 4 changed by -6 becomes 0.
BorderRadius inflate(const BorderRadius& r, double by) {
  auto f = [by](double v) { return std::max(0.0, v + by); };
  return {f(r.topLeft), f(r.topRight), f(r.bottomRight), f(r.bottomLeft)};
}

// A circle is centred and fits the shorter side, so a box of 100 by 60 gets radius 30; its border
// radius is then ignored. Filling, borders, shadows and hit tests share this outline.
QPainterPath shapePath(const BoxDecoration& d, QRectF rect) {
  if (d.shape == BoxShape::circle) {
    QPainterPath p;
    const double r = std::min(rect.width(), rect.height()) / 2;
    p.addEllipse(rect.center(), r, r);
    return p;
  }
  return roundedRectPath(rect, d.borderRadius);
}

void paintShadow(PaintContext& context, const BoxDecoration& d, const BoxShadow& s, QRectF rect) {
  // A box 100 wide with spread 4 and offset (0, 2) casts a shape 108 wide, moved down by 2. A
  // negative spread shrinks it, possibly to nothing, which the next check catches.
  const QRectF spread = rect.adjusted(-s.spreadRadius, -s.spreadRadius, s.spreadRadius, s.spreadRadius)
                            .translated(s.offset);
  if (spread.width() <= 0 || spread.height() <= 0) return;
  BoxDecoration grown = d;
  // The corners grow with the rectangle, so the shadow's outline stays parallel to the box.
  grown.borderRadius = inflate(d.borderRadius, s.spreadRadius);
  const QPainterPath path = shapePath(grown, spread);
  QPainter& p = context.painter;
  const double sigma = blurRadiusToSigma(s.blurRadius);
  // A sharp shadow needs no layer and is filled directly.
  if (sigma <= 0) {
    p.fillPath(path, toQColor(s.color));
    return;
  }
  // Paint the shape into a layer grown by three sigma, blur it there.
  const double margin = 3 * sigma;
  // The layer's image is in device pixels, so sigma 4 at ratio 2 blurs with 8.
  const double deviceSigma = sigma * context.devicePixelRatio;
  paintInLayer(
      context, spread.adjusted(-margin, -margin, margin, margin),
      [&](PaintContext& inner) { inner.painter.fillPath(path, toQColor(s.color)); }, {}, 1,
      [&](QImage& image) { gaussianBlur(image, deviceSigma); });
}

// Needs d.border to be set; the caller checks it.
void paintBorder(QPainter& p, const BoxDecoration& d, QRectF rect) {
  const Border& b = *d.border;
  if (b.isUniform()) {
    if (!b.top || b.top->width <= 0) return;
    const double w = b.top->width;
    // A stroke covers half its width on either side of the path, so the path is moved in by half
    // to keep the border inside the box. Width 4 moves it in by 2 and the stroke fills 0 to 4; a
    // corner radius of 10 becomes 8 along the path.
    const QRectF inner = rect.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    BoxDecoration shrunk = d;
    shrunk.borderRadius = inflate(d.borderRadius, -w / 2);
    QPen pen(toQColor(b.top->color), w);
    pen.setJoinStyle(Qt::MiterJoin);
    p.strokePath(shapePath(shrunk, inner), pen);
    return;
  }
  // One-sided borders: each side is a band inside the box.
  auto band = [&](const std::optional<BorderSide>& side, QRectF r) {
    // An absent side or one without width draws nothing. The bands are plain rectangles that
    // overlap at the corners, where left and right, filled last, lie on top.
    if (side && side->width > 0) p.fillRect(r, toQColor(side->color));
  };
  band(b.top, QRectF(rect.left(), rect.top(), rect.width(), b.top ? b.top->width : 0));
  band(b.bottom, QRectF(rect.left(), rect.bottom() - (b.bottom ? b.bottom->width : 0), rect.width(),
                        b.bottom ? b.bottom->width : 0));
  band(b.left, QRectF(rect.left(), rect.top(), b.left ? b.left->width : 0, rect.height()));
  band(b.right, QRectF(rect.right() - (b.right ? b.right->width : 0), rect.top(), b.right ? b.right->width : 0,
                       rect.height()));
}

class RenderDecoratedBox final : public RenderBox {
 public:
  BoxDecoration decoration;
  std::string debugName() const override { return "RenderDecoratedBox"; }
  // Tests the drawn outline and not the rectangle: in a circle of radius 30 within 100 by 60, the
  // point (10, 30) is 40 from the centre and misses.
  bool hitTestSelf(QPointF position) const override {
    return shapePath(decoration, QRectF(QPointF(), size())).contains(position);
  }

 protected:
  // Shadows go lowest, then colour, then gradient over it, then the children, with the border last
  // so that a child cannot cover it.
  void paintContent(PaintContext& context, QPointF offset) override {
    const QRectF rect(offset, size());
    QPainter& p = context.painter;
    for (const BoxShadow& s : decoration.boxShadow) paintShadow(context, decoration, s, rect);
    if (decoration.color || decoration.gradient) {
      const QPainterPath path = shapePath(decoration, rect);
      if (decoration.color) p.fillPath(path, toQColor(*decoration.color));
      if (decoration.gradient) p.fillPath(path, gradientBrush(*decoration.gradient, rect));
    }
    paintChildren(context, offset);
    if (decoration.border) paintBorder(p, decoration, rect);
  }
};

class DecoratedBoxView final : public SingleChildRenderView {
 public:
  BoxDecoration decoration;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderDecoratedBox>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderDecoratedBox&>(render);
    // An equal decoration costs nothing. A different one asks for paint but not layout, as the
    // decoration takes no part in the box's size.
    if (r.decoration == decoration) return;
    r.decoration = decoration;
    r.markNeedsPaint();
  }
};

class RenderOpacity final : public RenderBox {
 public:
  double opacity = 1;
  std::string debugName() const override { return "RenderOpacity"; }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    // Only the painting is dropped at zero opacity; the box keeps its place in the layout.
    if (opacity <= 0) return;
    if (opacity >= 1) {
      paintChildren(context, offset);
      return;
    }
    // The layer fades the children as one picture, so where they overlap the lower one does not
    // show through. The 64 pixels on each side leave room for what children draw beyond the box,
    // such as shadows.
    paintInLayer(context, QRectF(offset, size()).adjusted(-64, -64, 64, 64),
                 [&](PaintContext& inner) { paintChildren(inner, offset); }, {}, opacity);
  }
};

class OpacityView final : public SingleChildRenderView {
 public:
  double value = 1;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderOpacity>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderOpacity&>(render);
    if (r.opacity == value) return;
    r.opacity = value;
    r.markNeedsPaint();
  }
};

class RenderTransform final : public RenderBox {
 public:
  QTransform matrix;
  Alignment origin;
  std::string debugName() const override { return "RenderTransform"; }
  // Qt applies the left factor first: the origin moves to zero, the matrix acts, and the origin
  // moves back. Scaling by 2 about the centre of a 100 by 100 box sends (0, 0) to (-50, -50), then
  // (-100, -100), then (-50, -50).
  QTransform effective() const {
    const QPointF o = origin.along(size());
    return QTransform::fromTranslate(-o.x(), -o.y()) * matrix * QTransform::fromTranslate(o.x(), o.y());
  }
  // Must describe the same mapping that paintContent draws with, or hits and damage would land
  // beside the visible child.
  QTransform childTransform(const RenderBox& c) const override {
    return QTransform::fromTranslate(c.offset().x(), c.offset().y()) * effective();
  }
  // The transform can carry the child outside this box's own rectangle, so a point must not be
  // ruled out by that rectangle.
  bool contains(QPointF) const override { return true; }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    QPainter& p = context.painter;
    p.save();
    p.translate(offset);
    // The second argument combines the matrix with the painter's current one; without it the
    // position and the pixel scale would be lost.
    p.setTransform(effective(), true);
    paintChildren(context, {});
    p.restore();
  }
};

class TransformView final : public SingleChildRenderView {
 public:
  QTransform matrix;
  Alignment origin;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderTransform>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderTransform&>(render);
    if (r.matrix == matrix && r.origin == origin) return;
    r.matrix = matrix;
    r.origin = origin;
    r.markNeedsPaint();
  }
};

class RenderRepaintBoundary final : public RenderBox {
 public:
  std::string debugName() const override { return "RenderRepaintBoundary"; }
  // The damage walk takes such a box as one unit and does not look at its children one by one.
  bool isRepaintBoundary() const override { return true; }
};

class RepaintBoundaryView final : public SingleChildRenderView {
 public:
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderRepaintBoundary>(); }
};

class RenderBackdropBlur final : public RenderBox {
 public:
  double sigma = 0;
  BorderRadius radius;
  std::string debugName() const override { return "RenderBackdropBlur"; }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    const QRectF rect(offset, size());
    QImage* frame = context.frame;
    // With no frame to read from, the blur is left out and the children are painted as usual.
    if (sigma > 0 && frame) blurBehind(context, *frame, rect);
    paintChildren(context, offset);
  }

 private:
  // Reads the pixels painted so far, blurs a copy and puts it back in the panel's shape. It must
  // therefore run before the children are painted, or they would be blurred as well.
  void blurBehind(PaintContext& context, QImage& frame, QRectF rect) {
    QPainter& p = context.painter;
    const QTransform t = p.transform();
    const double deviceSigma = sigma * context.devicePixelRatio;
    // The source grows by three sigma so the edges blur what lies beyond.
    const double grow = std::ceil(3 * deviceSigma);
    const QRect target = t.mapRect(rect).toAlignedRect().intersected(frame.rect());
    // With a device sigma of 8 the growth is 24, so a target from 100 to 200 reads 76 to 224, cut
    // to the frame.
    const QRect source = target.adjusted(-int(grow), -int(grow), int(grow), int(grow)).intersected(frame.rect());
    if (target.isEmpty()) return;
    QImage patch = frame.copy(source);
    gaussianBlur(patch, deviceSigma);
    const QPainterPath clip = roundedRectPath(rect, radius);
    p.save();
    QPainterPath deviceClip = t.map(clip);
    // Everything from here on is in device pixels, so the path was mapped with the saved
    // transform.
    p.resetTransform();
    // Anti-aliased edge: the blurred patch is cut by the rounded shape.
    QImage cut(target.size(), QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image it draws on is used.
      QPainter cp(&cut);
      cp.setRenderHint(QPainter::Antialiasing);
      cp.translate(-target.topLeft());
      cp.fillPath(deviceClip, Qt::black);
      // SourceIn keeps the patch only where the black shape lies, weighted by the shape's coverage
      // at its smoothed edge.
      cp.setCompositionMode(QPainter::CompositionMode_SourceIn);
      cp.drawImage(source.topLeft(), patch);
    }
    // Replace (not blend) what lies under the panel with its blur.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setRenderHint(QPainter::Antialiasing);
    // First takes away the old pixels by coverage, then adds the cut patch. An edge pixel covered
    // by half ends up as half old and half blurred, with no dark or doubled rim.
    p.fillPath(deviceClip, Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.drawImage(target.topLeft(), cut);
    p.restore();
  }
};

class BackdropBlurView final : public SingleChildRenderView {
 public:
  double sigma = 0;
  BorderRadius radius;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderBackdropBlur>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderBackdropBlur&>(render);
    if (r.sigma == sigma && r.radius == radius) return;
    r.sigma = sigma;
    r.radius = radius;
    r.markNeedsPaint();
  }
};

class RenderMaskBlur final : public RenderBox {
 public:
  double sigma = 0;
  std::string debugName() const override { return "RenderMaskBlur"; }

 protected:
  // Blurs the children's own picture, unlike the backdrop blur, which leaves them sharp. The layer
  // is three sigma larger on each side so the soft edge is not cut off.
  void paintContent(PaintContext& context, QPointF offset) override {
    if (sigma <= 0) {
      paintChildren(context, offset);
      return;
    }
    const double m = 3 * sigma;
    const double deviceSigma = sigma * context.devicePixelRatio;
    paintInLayer(
        context, QRectF(offset, size()).adjusted(-m, -m, m, m),
        [&](PaintContext& inner) { paintChildren(inner, offset); }, {}, 1,
        [&](QImage& image) { gaussianBlur(image, deviceSigma); });
  }
};

class MaskBlurView final : public SingleChildRenderView {
 public:
  double sigma = 0;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderMaskBlur>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderMaskBlur&>(render);
    if (r.sigma == sigma) return;
    r.sigma = sigma;
    r.markNeedsPaint();
  }
};

// Returns the concrete type so that the factories can still set its fields before handing it out
// as a ViewPtr.
template <class V>
std::shared_ptr<V> single(ViewPtr child) {
  auto v = std::make_shared<V>();
  v->child = std::move(child);
  return v;
}

}  // namespace

// Alignments are turned into points inside this rectangle, so the brush fits only the rectangle it
// was made for.
QBrush gradientBrush(const Gradient& gradient, const QRectF& rect) {
  if (auto* l = std::get_if<LinearGradient>(&gradient)) {
    QLinearGradient g(rect.topLeft() + l->begin.along(rect.size()), rect.topLeft() + l->end.along(rect.size()));
    setStops(g, l->colors, l->stops);
    return QBrush(g);
  }
  const auto& r = std::get<RadialGradient>(gradient);
  // The radius is a fraction of the shorter side: 0.5 in a box of 100 by 60 gives 30.
  QRadialGradient g(rect.topLeft() + r.center.along(rect.size()), r.radius * std::min(rect.width(), rect.height()));
  setStops(g, r.colors, r.stops);
  return QBrush(g);
}

ViewPtr decoratedBox(BoxDecoration decoration, ViewPtr child) {
  auto v = single<DecoratedBoxView>(std::move(child));
  v->decoration = std::move(decoration);
  return v;
}

// Wraps from the inside out, and the order sets the meaning: padding lies within the fill and the
// fixed size, margin outside both. Width 100 with padding 10 and margin 5 leaves the child 80 and
// takes up 110 in all, if the parent allows it.
ViewPtr box(BoxOptions o, ViewPtr child) {
  ViewPtr v = std::move(child);
  if (o.alignment) v = align(*o.alignment, std::move(v));
  if (o.padding != EdgeInsets{}) v = padding(o.padding, std::move(v));
  if (o.color) {
    BoxDecoration d;
    d.color = o.color;
    v = decoratedBox(std::move(d), std::move(v));
  }
  // Lies outside the plain colour, so when both are given the colour covers this decoration's
  // fill, while its border is still drawn on top.
  if (o.decoration) v = decoratedBox(*o.decoration, std::move(v));
  BoxConstraints c = o.constraints.value_or(BoxConstraints{});
  if (o.width || o.height) c = BoxConstraints::tightFor(o.width, o.height).enforce(c);
  if (o.constraints || o.width || o.height) v = constrainedBox(c, std::move(v));
  if (o.margin != EdgeInsets{}) v = padding(o.margin, std::move(v));
  // With no child and no options there is nothing to wrap, so an empty box stands in and callers
  // never get null.
  if (!v) v = constrainedBox(BoxConstraints{}, nullptr);
  return v;
}

ViewPtr opacity(double value, ViewPtr child) {
  auto v = single<OpacityView>(std::move(child));
  v->value = value;
  return v;
}

ViewPtr transform(QTransform matrix, ViewPtr child, Alignment origin) {
  auto v = single<TransformView>(std::move(child));
  v->matrix = matrix;
  v->origin = origin;
  return v;
}

ViewPtr scale(double factor, ViewPtr child, Alignment origin) {
  return transform(QTransform::fromScale(factor, factor), std::move(child), origin);
}

// With y pointing down, a positive angle turns clockwise on screen: a quarter turn about the top
// left takes (10, 0) to (0, 10).
ViewPtr rotate(double radians, ViewPtr child, Alignment origin) {
  QTransform t;
  t.rotateRadians(radians);
  return transform(t, std::move(child), origin);
}

ViewPtr translate(QPointF delta, ViewPtr child) {
  // The origin makes no difference to a pure shift, since moving it to zero and back cancels out.
  return transform(QTransform::fromTranslate(delta.x(), delta.y()), std::move(child), alignments::topLeft);
}

ViewPtr repaintBoundary(ViewPtr child) { return single<RepaintBoundaryView>(std::move(child)); }

ViewPtr backdropBlur(double sigma, ViewPtr child, BorderRadius radius) {
  auto v = single<BackdropBlurView>(std::move(child));
  v->sigma = sigma;
  v->radius = radius;
  return v;
}

ViewPtr blurred(double sigma, ViewPtr child) {
  auto v = single<MaskBlurView>(std::move(child));
  v->sigma = sigma;
  return v;
}

}  // namespace selvane::ui
