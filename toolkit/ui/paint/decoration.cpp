/*
 * Builds the views that decorate, fade, transform, blur or isolate one child, and the render boxes
 * that paint them. A factory function makes a view and fills in its fields; the view creates its
 * render box and later copies changed fields into it, asking for a repaint when something differs.
 * Painting then goes through paintContent(), where a box draws around, under or over
 * paintChildren() with the painter from the PaintContext. Blurred shadows share one process-wide
 * picture cache, and in partial frames the decorated box takes a cheaper rectangle path when the
 * damage allows it.
 */
#include "toolkit/ui/paint/decoration.h"

#include <QBrush>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <map>

#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/pipeline_owner.h"
#include "toolkit/ui/core/qt_convert.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/blur.h"
#include "toolkit/ui/paint/packed_image.h"
#include "toolkit/ui/paint/paint_layer.h"

namespace selvane::ui {

QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r);

namespace {

// Colours without a matching stop are spread evenly by index: three colours and no stops land at
// 0, 0.5 and 1. A single colour sits at 0, which also avoids dividing by zero.
void setStops(QGradient& g, const std::vector<Color>& colors, const std::vector<double>& stops) {
  QGradientStops out;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const double at = i < stops.size() ? stops[i] : colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0;
    // QGradient rejects positions outside 0 to 1, so they are clamped rather than lost.
    out.push_back({std::clamp(at, 0.0, 1.0), toQColor(colors[i])});
  }
  g.setStops(out);
}

// Grows or, with a negative `by`, shrinks the four radii, stopping at 0: a radius of 4 shrunk by 6
// gives 0, and a square corner grown by 5 gets a radius of 5.
BorderRadius inflate(const BorderRadius& r, double by) {
  auto f = [by](double v) { return std::max(0.0, v + by); };
  return {f(r.topLeft), f(r.topRight), f(r.bottomRight), f(r.bottomLeft)};
}

// The outline shared by fill, shadow, border and hit test, so they agree on the shape. A circle is
// centred and takes the shorter side: a 100 × 40 rectangle gives a radius of 20, and borderRadius
// is ignored.
QPainterPath shapePath(const BoxDecoration& d, QRectF rect) {
  if (d.shape == BoxShape::circle) {
    QPainterPath p;
    const double r = std::min(rect.width(), rect.height()) / 2;
    p.addEllipse(rect.center(), r, r);
    return p;
  }
  return roundedRectPath(rect, d.borderRadius);
}

// Blurred shadow pictures by shape, size, blur and colour in device
// pixels: a list of equal cards blurs one shadow, not one per card.
struct ShadowKey {
  // Lengths are whole numbers from fixed(), so the compiler-made ordering compares exactly and
  // tiny floating-point differences don't split equal shadows into separate entries.
  long w, h, tl, tr, br, bl, sigma;
  int shape;
  std::uint32_t color;
  auto operator<=>(const ShadowKey&) const = default;
};

// Rounds to 1/64 of a pixel: 10.5 becomes 672. Lengths that round to the same step share a cache
// entry.
long fixed(double v) { return std::lround(v * 64); }

// Packed while the window rests, like the layers of repaint boundaries.
std::map<ShadowKey, KeptPicture>& shadowCache() {
  static std::map<ShadowKey, KeptPicture> cache;
  // The initialiser of this static runs once, at the first call, so the packing callback is
  // registered a single time. It uses `cache` without capturing it, which works because that is a
  // static too.
  static const bool resting = [] {
    addRestingCache([](std::size_t budget) {
      std::size_t used = 0;
      for (auto& [key, picture] : cache) {
        // The budget is checked before a picture is packed, so the last one packed may take the
        // total past it.
        if (used >= budget) break;
        used += picture.pack();
      }
      return used;
    });
    return true;
  }();
  (void)resting;
  return cache;
}

// Returns the kept picture for `key`, calling `make` when there is none. The reference must be
// used at once: a later call may clear the map and destroy the picture it points to.
KeptPicture& cachedShadow(const ShadowKey& key, const std::function<QImage()>& make) {
  std::map<ShadowKey, KeptPicture>& cache = shadowCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // No entry is aged out singly; at 64 entries the whole map is dropped and refilled as shadows
  // are painted again.
  if (cache.size() >= 64) cache.clear();
  return cache.emplace(key, KeptPicture(make())).first->second;
}

// Paints one shadow in one of three ways: a plain fill when there is no blur, a blurred layer when
// the painter is rotated, sheared or mirrored, and otherwise a cached picture placed in device
// pixels. `rect` is the box in the painter's coordinates, before spread and offset.
void paintShadow(PaintContext& context, const BoxDecoration& d, const BoxShadow& s, QRectF rect) {
  const QRectF spread = rect.adjusted(-s.spreadRadius, -s.spreadRadius, s.spreadRadius, s.spreadRadius)
                            .translated(s.offset);
  // A negative spread can shrink the shape to nothing: a spread of -20 leaves no height in a box
  // 40 high.
  if (spread.width() <= 0 || spread.height() <= 0) return;
  BoxDecoration grown = d;
  // The radii follow the spread, so the edge of the shadow stays parallel to rounded corners of
  // the box.
  grown.borderRadius = inflate(d.borderRadius, s.spreadRadius);
  QPainter& p = context.painter;
  const double sigma = blurRadiusToSigma(s.blurRadius);
  if (sigma <= 0) {
    p.fillPath(shapePath(grown, spread), toQColor(s.color));
    return;
  }
  const QTransform t = p.transform();
  // Transform types above TxScale rotate, shear or project. The cache key holds no angle or
  // mirroring, so a cached picture would be wrong for them.
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) {
    // Rotated or mirrored: blur in place.
    const double margin = 3 * sigma;
    const double deviceSigma = sigma * context.devicePixelRatio;
    const QPainterPath path = shapePath(grown, spread);
    paintInLayer(
        context, spread.adjusted(-margin, -margin, margin, margin),
        [&](PaintContext& inner) { inner.painter.fillPath(path, toQColor(s.color)); }, {}, 1,
        [&](QImage& image) { gaussianBlur(image, deviceSigma); }, std::ceil(3 * deviceSigma));
    return;
  }
  // The shape is drawn at the origin in device pixels, blurred once per
  // key and placed on the nearest whole pixel (a blur hides the shift).
  const double sx = t.m11(), sy = t.m22();
  // The blur takes a single sigma for both axes, so under an uneven scale the larger one is used.
  const double deviceSigma = sigma * std::max(sx, sy);
  // Room for the blur to fade out on each side: a device sigma of 4 gives 12 + 1 = 13 pixels. The
  // same margin is subtracted again when the picture is placed, so both uses must agree.
  const int margin = int(std::ceil(3 * deviceSigma)) + 1;
  const QRectF device = t.mapRect(spread);
  const BorderRadius& r = grown.borderRadius;
  const ShadowKey key{fixed(device.width()), fixed(device.height()), fixed(r.topLeft * sx), fixed(r.topRight * sx),
                      fixed(r.bottomRight * sx), fixed(r.bottomLeft * sx), fixed(deviceSigma), int(d.shape),
                      s.color.argb};
  KeptPicture& picture = cachedShadow(key, [&] {
    // A shadow of 100.4 × 40 device pixels with a margin of 13 needs an image of 127 × 66.
    QImage image(int(std::ceil(device.width())) + 2 * margin, int(std::ceil(device.height())) + 2 * margin,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing);
      ip.translate(margin, margin);
      // After this scale the shape is drawn in logical units, so the radii in `grown` need no
      // conversion. The position on screen is left out on purpose: the picture has to serve boxes
      // at other places too.
      ip.scale(sx, sy);
      ip.fillPath(shapePath(grown, QRectF(QPointF(), spread.size())), toQColor(s.color));
    }
    gaussianBlur(image, deviceSigma);
    return image;
  });
  const QPoint at(int(std::lround(device.left())) - margin, int(std::lround(device.top())) - margin);
  // `part` is in device pixels. It is moved back by `at` below to find the matching pixels inside
  // the picture.
  QRect part(at, picture.size());
  // A partial frame copies only the pixels the damage meets.
  if (context.cull) part &= context.cull->toAlignedRect();
  if (part.isEmpty()) return;
  p.save();
  // The picture is already in device pixels; with the transform left on it would be scaled twice.
  p.resetTransform();
  // Packed at rest: drawn as it is, not unpacked.
  if (!picture.drawPacked(p, at, part)) p.drawImage(part.topLeft(), picture.image(), part.translated(-at));
  p.restore();
}

// Draws the border inside the box. The caller must have checked that d.border is set, as it is
// dereferenced at once.
void paintBorder(QPainter& p, const BoxDecoration& d, QRectF rect) {
  const Border& b = *d.border;
  if (b.isUniform()) {
    if (!b.top || b.top->width <= 0) return;
    const double w = b.top->width;
    // A pen paints half its width to either side of the path, so the path is inset by half. With a
    // width of 2 and a radius of 8 it runs 1 inside the edge with a radius of 7, and the outer
    // edge of the stroke meets the box.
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
    if (side && side->width > 0) p.fillRect(r, toQColor(side->color));
  };
  // The bands are straight and overlap at the corners, where the left and right sides, painted
  // last, cover the top and bottom ones. An absent side gets zero thickness and is skipped by
  // `band`.
  band(b.top, QRectF(rect.left(), rect.top(), rect.width(), b.top ? b.top->width : 0));
  band(b.bottom, QRectF(rect.left(), rect.bottom() - (b.bottom ? b.bottom->width : 0), rect.width(),
                        b.bottom ? b.bottom->width : 0));
  band(b.left, QRectF(rect.left(), rect.top(), b.left ? b.left->width : 0, rect.height()));
  band(b.right, QRectF(rect.right() - (b.right ? b.right->width : 0), rect.top(), b.right ? b.right->width : 0,
                       rect.height()));
}

// In a partial frame, the part of a box the damage covers, in device pixels,
// when that part can be painted as plain rectangles: the box lies on whole
// device pixels (translated or scaled only) and the damage misses its
// rounded corners. There a rectangle fill gives the very pixels the shape's
// antialiased fill gives (full coverage), at a fraction of the cost of
// rasterising the whole outline; a row repainted in a long list costs that
// row. An empty rectangle: the damage misses the box. None: paint the shape.
std::optional<QRect> plainPart(const PaintContext& context, const BoxDecoration& d, QRectF rect) {
  // Without a cull rectangle the frame isn't partial, and a circle has no straight-sided part to
  // use.
  if (!context.cull || d.shape != BoxShape::rectangle) return std::nullopt;
  const QTransform& t = context.painter.transform();
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return std::nullopt;
  const QRectF device = t.mapRect(rect);
  // QRect's corner points are inclusive, hence the -1: a box from 10 to 50 covers pixels 10 to 49.
  const QRect whole(QPoint(int(std::lround(device.left())), int(std::lround(device.top()))),
                    QPoint(int(std::lround(device.right())) - 1, int(std::lround(device.bottom())) - 1));
  // The tolerance absorbs rounding errors from the transform, which would otherwise reject boxes
  // that do lie on whole pixels.
  auto onPixel = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
  if (!onPixel(device.left()) || !onPixel(device.top()) || !onPixel(device.right()) || !onPixel(device.bottom())) {
    return std::nullopt;
  }
  const QRect part = whole & context.cull->toAlignedRect();
  // An empty QRect differs from nullopt for the caller: it means there is nothing to fill, so the
  // outline isn't rasterised either.
  if (part.isEmpty()) return QRect();
  // Each corner's square (and a pixel of antialiasing) must stay out.
  const double sx = t.m11(), sy = t.m22();
  const BorderRadius& r = d.borderRadius;
  auto corner = [&](double radius, bool right, bool bottom) {
    if (radius <= 0) return false;
    // A radius of 8 at a scale of 1.5 keeps a square of 12 + 1 = 13 pixels clear of the damage.
    const int w = int(std::ceil(radius * sx)) + 1, h = int(std::ceil(radius * sy)) + 1;
    const QRect square(right ? whole.right() - w + 1 : whole.left(), bottom ? whole.bottom() - h + 1 : whole.top(), w,
                       h);
    return square.intersects(part);
  };
  if (corner(r.topLeft, false, false) || corner(r.topRight, true, false) || corner(r.bottomRight, true, true) ||
      corner(r.bottomLeft, false, true)) {
    return std::nullopt;
  }
  return part;
}

// Fills device rectangles with the painter's state but no transform.
void fillDevice(QPainter& p, const QRegion& area, const QColor& color) {
  if (area.isEmpty()) return;
  // Just the transform is put back by hand, since nothing else of the painter's state is changed
  // here.
  const QTransform saved = p.transform();
  p.resetTransform();
  for (const QRect& r : area) p.fillRect(r, color);
  p.setTransform(saved);
}

// Paints a BoxDecoration around its children: shadows, then colour, then gradient, then the
// children, and the border last so that it lies over them.
class RenderDecoratedBox final : public RenderBox {
 public:
  BoxDecoration decoration;
  std::string debugName() const override { return "RenderDecoratedBox"; }
  QRectF paintBounds() const override {
    QRectF out(QPointF(), size());
    for (const BoxShadow& s : decoration.boxShadow) {
      // A blur is taken to reach three sigma; the extra 1 covers antialiasing and the rounding of
      // the shadow's position. Bounds that are too small would leave stale shadow pixels behind
      // after a partial repaint.
      const double reach = s.spreadRadius + 3 * blurRadiusToSigma(s.blurRadius) + 1;
      out |= QRectF(QPointF(), size()).adjusted(-reach, -reach, reach, reach).translated(s.offset);
    }
    return out;
  }
  bool hitTestSelf(QPointF position) const override {
    // Tests the shape, not the rectangle, so a point in a cut-off rounded corner does not hit the
    // box itself.
    return shapePath(decoration, QRectF(QPointF(), size())).contains(position);
  }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    const QRectF rect(offset, size());
    QPainter& p = context.painter;
    for (const BoxShadow& s : decoration.boxShadow) paintShadow(context, decoration, s, rect);
    // Worked out once and used for both the fill and the border, which is painted after the
    // children.
    const std::optional<QRect> plain = plainPart(context, decoration, rect);
    if (decoration.color && !decoration.gradient && plain) {
      fillDevice(p, *plain, toQColor(*decoration.color));
    } else if (decoration.color || decoration.gradient) {
      // With both set, the gradient goes over the colour, which shows where the gradient is
      // translucent.
      const QPainterPath path = shapePath(decoration, rect);
      if (decoration.color) p.fillPath(path, toQColor(*decoration.color));
      if (decoration.gradient) p.fillPath(path, gradientBrush(*decoration.gradient, rect));
    }
    paintChildren(context, offset);
    if (decoration.border) {
      if (plain) {
        paintPlainBorder(p, *plain, rect);
      } else {
        paintBorder(p, decoration, rect);
      }
    }
  }

 private:
  // A uniform border of whole device pixels within the plain part: the
  // part less the box shrunk by the border's width.
  void paintPlainBorder(QPainter& p, const QRect& part, QRectF rect) {
    const Border& b = *decoration.border;
    const QTransform& t = p.transform();
    // Measured on the top side, which stands for the other sides once isUniform() holds; borders
    // that aren't uniform leave through the next test.
    const double wx = b.top ? b.top->width * t.m11() : 0, wy = b.top ? b.top->width * t.m22() : 0;
    // A border of 1 at a scale of 1.5 would be 1.5 pixels wide and needs antialiasing, so it goes
    // back to the stroked path.
    if (!b.isUniform() || std::abs(wx - std::round(wx)) > 1e-6 || std::abs(wy - std::round(wy)) > 1e-6) {
      paintBorder(p, decoration, rect);
      return;
    }
    if (!b.top || b.top->width <= 0 || part.isEmpty()) return;
    const QRectF device = t.mapRect(rect);
    const int ix = int(std::lround(wx)), iy = int(std::lround(wy));
    const QRect whole(QPoint(int(std::lround(device.left())), int(std::lround(device.top()))),
                      QPoint(int(std::lround(device.right())) - 1, int(std::lround(device.bottom())) - 1));
    const QRect inside = whole.adjusted(ix, iy, -ix, -iy);
    // The region difference leaves just the ring of border pixels inside the damage, with no
    // outline rasterised. Damage wholly in the middle of the box leaves an empty region, which
    // fillDevice() skips.
    fillDevice(p, QRegion(part) - QRegion(inside), toQColor(b.top->color));
  }
};

class DecoratedBoxView final : public SingleChildRenderView {
 public:
  BoxDecoration decoration;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderDecoratedBox>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderDecoratedBox&>(render);
    // An equal decoration returns early, so rebuilding a view with the same values costs no
    // repaint. A changed one asks for a repaint but not for a new layout.
    if (r.decoration == decoration) return;
    r.decoration = decoration;
    r.markNeedsPaint();
  }
};

// At 0 or below the children aren't painted; at 1 or above they are painted directly, which saves
// the layer. In between they go into one layer and the opacity is applied to that, so overlapping
// children don't show through one another.
class RenderOpacity final : public RenderBox {
 public:
  double opacity = 1;
  std::string debugName() const override { return "RenderOpacity"; }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    if (opacity <= 0) return;
    if (opacity >= 1) {
      paintChildren(context, offset);
      return;
    }
    // The layer reaches 64 units past the box on each side to keep what children paint outside it,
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

// Applies a matrix around an origin when painting and hit testing; setting it asks for a repaint,
// so layout keeps the untransformed box.
class RenderTransform final : public RenderBox {
 public:
  QTransform matrix;
  Alignment origin;
  std::string debugName() const override { return "RenderTransform"; }
  QTransform effective() const {
    // QTransform products apply from left to right: move the origin to zero, apply the matrix,
    // move back. With the origin at (50, 20) and a scale of 2, the point (0, 0) goes to (-50,
    // -20), (-100, -40) and finally (-50, -20).
    const QPointF o = origin.along(size());
    return QTransform::fromTranslate(-o.x(), -o.y()) * matrix * QTransform::fromTranslate(o.x(), o.y());
  }
  QTransform childTransform(const RenderBox& c) const override {
    // The child's own offset comes first, then the matrix, the same order as in painting. The two
    // must stay in step or hits would land beside what is drawn.
    return QTransform::fromTranslate(c.offset().x(), c.offset().y()) * effective();
  }
  // The transformed child may lie outside this box, so the box's own bounds must not rule out a
  // point.
  bool contains(QPointF) const override { return true; }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    QPainter& p = context.painter;
    p.save();
    p.translate(offset);
    // `true` combines with the current transform: points go through the matrix first and then
    // through the translation above. The offset is now in the painter, so the children are painted
    // at zero.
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

// Marks its subtree as a repaint boundary while `enabled`. `bleed` widens the bounds on each side
// for children that paint past the box.
class RenderRepaintBoundary final : public RenderBox {
 public:
  bool enabled = true;
  double bleed = 0;
  std::string debugName() const override { return "RenderRepaintBoundary"; }
  bool isRepaintBoundary() const override { return enabled; }
  // Its layer takes in what it bounds.
  QRectF paintBounds() const override { return QRectF(QPointF(), size()).adjusted(-bleed, -bleed, bleed, bleed); }
};

class RepaintBoundaryView final : public SingleChildRenderView {
 public:
  bool enabled = true;
  double bleed = 0;
  std::unique_ptr<RenderBox> createRender() const override {
    auto render = std::make_unique<RenderRepaintBoundary>();
    // Set at creation, so isRepaintBoundary() and paintBounds() give the right answers from the
    // start.
    render->enabled = enabled;
    render->bleed = bleed;
    return render;
  }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderRepaintBoundary&>(render);
    if (r.enabled == enabled && r.bleed == bleed) return;
    r.enabled = enabled;
    r.bleed = bleed;
    r.markNeedsPaint();
  }
};

// Blurs what the frame already holds behind the box and then paints the children over it. The
// pipeline owner's backdropBoxes counts these boxes, so a box must be added and removed exactly
// once per owner.
class RenderBackdropBlur final : public RenderBox {
 public:
  double sigma = 0;
  BorderRadius radius;
  ~RenderBackdropBlur() override {
    // By the time the base destructor runs, a virtual call no longer reaches ownerChanged() here,
    // so the box takes itself off the count now.
    if (owner()) --owner()->backdropBoxes;
  }
  std::string debugName() const override { return "RenderBackdropBlur"; }
  // How far beyond its edges the box reads the frame: a change there alters the blur inside, even
  // though the box itself did not change.
  double backdropReach() const override { return 3 * sigma + 1; }

 protected:
  void ownerChanged(PipelineOwner* previous) override {
    if (previous) --previous->backdropBoxes;
    if (owner()) ++owner()->backdropBoxes;
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    const QRectF rect(offset, size());
    QImage* frame = context.frame;
    // Without a frame image there are no pixels to read, so the children are painted with no blur
    // behind them.
    if (sigma > 0 && frame) blurBehind(context, *frame, rect);
    paintChildren(context, offset);
  }

 private:
  // Replaces the pixels under the rounded rectangle with their blurred version. The inside is
  // written as whole-pixel bands; the corners and fractional edges are cut by an antialiased mask.
  void blurBehind(PaintContext& context, QImage& frame, QRectF rect) {
    QPainter& p = context.painter;
    const QTransform t = p.transform();
    const double deviceSigma = sigma * context.devicePixelRatio;
    // The source grows by three sigma so the edges blur what lies beyond.
    const double grow = std::ceil(3 * deviceSigma);
    const QRect target = t.mapRect(rect).toAlignedRect().intersected(frame.rect());
    // Near the border of the frame the source is cut short, as there are no pixels beyond it to
    // read.
    const QRect source = target.adjusted(-int(grow), -int(grow), int(grow), int(grow)).intersected(frame.rect());
    if (target.isEmpty()) return;
    // Worked out (downsampled) once; written by parts below.
    const RegionBlur blur(frame, source, deviceSigma);
    const QPainterPath deviceClip = t.map(roundedRectPath(rect, radius));
    p.save();
    p.resetTransform();
    // Starts as the whole target. Under a rotation nothing is taken out of it, so the entire panel
    // goes through the masked path below.
    QRegion edges(target);
    if (t.type() <= QTransform::TxScale) {
      // Whole pixels well inside the rounded shape take the blur as it is;
      // only the corners and the fractional edges need the cut below.
      const QRectF d = t.mapRect(rect);
      // Rounds inwards to fully covered pixels: a left edge of 10.3 starts at 11, and a right edge
      // of 50.6 ends with pixel 49.
      const QRect inner(QPoint(int(std::ceil(d.left())), int(std::ceil(d.top()))),
                        QPoint(int(std::floor(d.right())) - 1, int(std::floor(d.bottom())) - 1));
      const double r = std::max({radius.topLeft, radius.topRight, radius.bottomRight, radius.bottomLeft}) *
                       std::max(t.m11(), t.m22());
      const int c = int(std::ceil(r)) + 1;
      QRegion plain;
      // Two overlapping bands form a cross that leaves out a square of `c` pixels at each corner.
      // The largest radius is used for all four. On a panel too small for a band, the rectangle is
      // empty and adds nothing.
      plain += inner.adjusted(c, 0, -c, 0);
      plain += inner.adjusted(0, c, 0, -c);
      plain &= target;
      // Direct writes bypass the painter, so its clip has to be known as a region and its opacity
      // has to be 1. Otherwise the bands are drawn through the painter, which applies both.
      const std::optional<QRegion> clip = pixelClipRegion(p, frame.rect());
      if (clip && p.opacity() == 1) {
        // Straight into the frame (it replaces what lies under the panel),
        // within the clip.
        for (const QRect& band : plain & *clip) blur.write(band, frame, band.topLeft());
      } else {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& band : plain) {
          QImage part(band.size(), QImage::Format_ARGB32_Premultiplied);
          blur.write(band, part, {0, 0});
          p.drawImage(band.topLeft(), part);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      }
      edges -= plain;
    }
    // Anti-aliased edge: the blurred part is cut by the rounded shape, and
    // replaces (not blends with) what lies under the panel.
    for (const QRect& part : edges) {
      QImage piece(part.size(), QImage::Format_ARGB32_Premultiplied);
      blur.write(part, piece, {0, 0});
      QImage cut(part.size(), QImage::Format_ARGB32_Premultiplied);
      cut.fill(Qt::transparent);
      {
        QPainter cp(&cut);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.translate(-part.topLeft());
        // The black fill supplies just its alpha: SourceIn then keeps the blurred pixels in
        // proportion to the coverage of the shape.
        cp.fillPath(deviceClip, Qt::black);
        cp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        cp.drawImage(part.topLeft(), piece);
      }
      p.save();
      // The whole outline is filled below, so without this clip each pass would also erase pixels
      // belonging to other parts.
      p.setClipRect(part, Qt::IntersectClip);
      // Takes the old pixels out by coverage, then Plus adds the blurred ones by the same
      // coverage. At a coverage of 0.25, an old value of 200 and a blurred one of 100 give 150 +
      // 25 = 175. Drawing normally instead would let old pixels show through a translucent blur.
      p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillPath(deviceClip, Qt::black);
      p.setCompositionMode(QPainter::CompositionMode_Plus);
      p.drawImage(part.topLeft(), cut);
      p.restore();
    }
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

// Blurs its own children, unlike the backdrop blur: they are painted into a layer that is three
// sigma larger on each side, and the finished image is blurred. A sigma of 0 or less skips the
// layer.
class RenderMaskBlur final : public RenderBox {
 public:
  double sigma = 0;
  std::string debugName() const override { return "RenderMaskBlur"; }
  QRectF paintBounds() const override {
    const double m = 3 * sigma + 1;
    return QRectF(QPointF(), size()).adjusted(-m, -m, m, m);
  }

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    if (sigma <= 0) {
      paintChildren(context, offset);
      return;
    }
    const double m = 3 * sigma;
    // The layer's image is in device pixels, so sigma is scaled to match: 4 at a pixel ratio of 2
    // blurs with 8.
    const double deviceSigma = sigma * context.devicePixelRatio;
    paintInLayer(
        context, QRectF(offset, size()).adjusted(-m, -m, m, m),
        [&](PaintContext& inner) { paintChildren(inner, offset); }, {}, 1,
        [&](QImage& image) { gaussianBlur(image, deviceSigma); }, std::ceil(3 * deviceSigma));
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

// Makes a view of type V that holds `child`; the factories below then fill in the remaining
// fields. The child may be null, as box() can pass none on.
template <class V>
std::shared_ptr<V> single(ViewPtr child) {
  auto v = std::make_shared<V>();
  v->child = std::move(child);
  return v;
}

}  // namespace

// Turns a gradient into a brush whose points are placed relative to `rect`, so the same gradient
// stretches with the box it fills.
QBrush gradientBrush(const Gradient& gradient, const QRectF& rect) {
  if (auto* l = std::get_if<LinearGradient>(&gradient)) {
    QLinearGradient g(rect.topLeft() + l->begin.along(rect.size()), rect.topLeft() + l->end.along(rect.size()));
    setStops(g, l->colors, l->stops);
    return QBrush(g);
  }
  const auto& r = std::get<RadialGradient>(gradient);
  // The radius is a fraction of the shorter side: 0.5 in a 200 × 100 rectangle gives 50.
  QRadialGradient g(rect.topLeft() + r.center.along(rect.size()), r.radius * std::min(rect.width(), rect.height()));
  setStops(g, r.colors, r.stops);
  return QBrush(g);
}

ViewPtr decoratedBox(BoxDecoration decoration, ViewPtr child) {
  auto v = single<DecoratedBoxView>(std::move(child));
  v->decoration = std::move(decoration);
  return v;
}

// Wraps the child from the inside out: alignment, padding, colour, decoration, size, margin. The
// order carries the meaning: padding lies inside the painted area, while the margin stays outside
// both the paint and the given size.
ViewPtr box(BoxOptions o, ViewPtr child) {
  ViewPtr v = std::move(child);
  if (o.alignment) v = align(*o.alignment, std::move(v));
  if (o.padding != EdgeInsets{}) v = padding(o.padding, std::move(v));
  if (o.color) {
    BoxDecoration d;
    d.color = o.color;
    v = decoratedBox(std::move(d), std::move(v));
  }
  // Being the outer box, the decoration fills behind `color` but draws its border over it.
  if (o.decoration) v = decoratedBox(*o.decoration, std::move(v));
  BoxConstraints c = o.constraints.value_or(BoxConstraints{});
  // The width and height become tight constraints, then enforce() reconciles them with the given
  // constraints.
  if (o.width || o.height) c = BoxConstraints::tightFor(o.width, o.height).enforce(c);
  if (o.constraints || o.width || o.height) v = constrainedBox(c, std::move(v));
  if (o.margin != EdgeInsets{}) v = padding(o.margin, std::move(v));
  // With no child and no options nothing was built, so an unconstrained box stands in and the
  // caller doesn't get null.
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

ViewPtr rotate(double radians, ViewPtr child, Alignment origin) {
  QTransform t;
  t.rotateRadians(radians);
  return transform(t, std::move(child), origin);
}

ViewPtr translate(QPointF delta, ViewPtr child) {
  // The origin makes no difference here: moving it to zero and back cancels out around a pure
  // translation.
  return transform(QTransform::fromTranslate(delta.x(), delta.y()), std::move(child), alignments::topLeft);
}

ViewPtr repaintBoundary(ViewPtr child, bool enabled, double bleed) {
  auto v = single<RepaintBoundaryView>(std::move(child));
  v->enabled = enabled;
  // A negative bleed would shrink the layer's bounds below the box and cut off its edges, so it
  // counts as 0.
  v->bleed = std::max(0.0, bleed);
  return v;
}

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
