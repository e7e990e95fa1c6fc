#include "toolkit/ui/core/render_box.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "toolkit/ui/core/pipeline_owner.h"
#include "toolkit/ui/paint/packed_image.h"

namespace selvane::ui {

namespace {
// Rows a repaint boundary's cached pixels are copied in at a time: under the
// 96 beyond which Qt's raster engine splits a copy across its threads.
constexpr int kLayerBandRows = 64;
}  // namespace

// A repaint boundary's cached pixels, at the pixel ratio it was painted at.
struct RenderBox::Layer {
  KeptPicture picture;
  double dpr = 0;
};

RenderBox::RenderBox() = default;

RenderBox::~RenderBox() {
  if (parent_) parent_->dropChild(this);
  for (RenderBox* c : children_) c->parent_ = nullptr;
}

void RenderBox::dropChild(RenderBox* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) {
    children_.erase(it);
    markNeedsLayout();
  }
}

void RenderBox::attach(PipelineOwner* owner) {
  if (owner_ == owner) return;
  PipelineOwner* previous = std::exchange(owner_, owner);
  ownerChanged(previous);
  for (RenderBox* c : children_) c->attach(owner);
}

void RenderBox::setChildren(std::vector<RenderBox*> children) {
  if (children == children_) return;
  for (RenderBox* c : children_) {
    if (std::find(children.begin(), children.end(), c) == children.end()) c->parent_ = nullptr;
  }
  for (RenderBox* c : children) {
    if (c->parent_ && c->parent_ != this) c->parent_->dropChild(c);
    c->parent_ = this;
    c->attach(owner_);
    c->markNeedsPaint();
  }
  children_ = std::move(children);
  markNeedsLayout();
}

void RenderBox::markNeedsLayout() {
  RenderBox* node = this;
  // Layout flags run up to the root: layout then walks only the dirty path
  // and reuses every clean subtree whose constraints did not change.
  while (node && !node->needsLayout_) {
    node->needsLayout_ = true;
    node = node->parent_;
  }
  markNeedsPaint();
}

void PipelineOwner::paintedNothing(RenderBox& root) {
  root.needsPaint_ = false;
}

void RenderBox::markNeedsPaint() {
  selfDirty_ = true;
  // Always to the root: a subtree skipped by its parent (offstage, culled)
  // may keep a stale flag, which must not stop the walk. The bounds of every
  // box above may change with this one.
  for (RenderBox* node = this; node; node = node->parent_) {
    node->needsPaint_ = true;
    node->boundsValid_ = false;
  }
  if (owner_) owner_->needsFrame();
}

QRectF RenderBox::subtreeBounds() {
  if (boundsValid_) return bounds_;
  QRectF children;
  for (RenderBox* c : children_) {
    if (c->isOffstage()) continue;
    children |= childTransform(*c).mapRect(c->subtreeBounds());
  }
  if (clipsChildren()) children &= QRectF(QPointF(), size_);
  bounds_ = paintBounds() | children;
  boundsValid_ = true;
  return bounds_;
}

void RenderBox::setOffset(QPointF offset) {
  if (offset_ == offset) return;
  offset_ = offset;
  // Only this subtree moved: its old and new places are repainted, but its
  // own pixels (a cached layer) stay as they are.
  selfDirty_ = true;
  for (RenderBox* node = parent_; node; node = node->parent_) {
    node->needsPaint_ = true;
    node->boundsValid_ = false;
  }
  if (owner_) owner_->needsFrame();
}

void RenderBox::layout(const BoxConstraints& constraints, bool parentUsesSize) {
  (void)parentUsesSize;
  if (!needsLayout_ && hasSize_ && constraints == constraints_) return;
  const QSizeF before = size_;
  constraints_ = constraints;
  performLayout();
  hasSize_ = true;
  needsLayout_ = false;
  if (owner_) ++owner_->layouts;
  if (before != size_) markNeedsPaint();
}

void RenderBox::performLayout() {
  if (RenderBox* c = child()) {
    c->layout(constraints_);
    c->setOffset({});
    size_ = c->size();
  } else {
    size_ = constraints_.smallest();
  }
}

void RenderBox::paint(PaintContext& context, QPointF offset) {
  ++paintCount_;
  if (owner_) ++owner_->paints;
  needsPaint_ = false;
  selfDirty_ = false;
  if (!context.cached) {
    lastFrameRect_ = context.painter.transform().mapRect(subtreeBounds().translated(offset)).translated(
        context.frameOffset);
  }
  paintContent(context, offset);
}

void RenderBox::paintChildren(PaintContext& context, QPointF offset) {
  for (RenderBox* c : children_) paintChild(context, *c, offset);
}

void RenderBox::paintChild(PaintContext& context, RenderBox& child, QPointF offset) {
  if (child.isOffstage()) return;
  const QPointF at = offset + child.offset();
  if (context.cull) {
    // Antialiased edges and glyph overhangs reach a little past the bounds.
    const QRectF device = context.painter.transform().mapRect(child.subtreeBounds().translated(at));
    if (!device.adjusted(-2, -2, 2, 2).intersects(*context.cull)) return;
  }
  if (child.isRepaintBoundary()) {
    child.paintThroughLayer(context, at);
  } else {
    child.paint(context, at);
  }
}

void RenderBox::paintThroughLayer(PaintContext& context, QPointF offset) {
  const double dpr = context.devicePixelRatio;
  // What the box says it paints past its edges (a stroke along them) is
  // kept in a margin of whole device pixels, so the box stays on the layer's
  // pixel grid as it is on the frame's.
  const QRectF own = paintBounds();
  const double bleed = std::max({0.0, -own.left(), -own.top(), own.right() - size_.width(), own.bottom() - size_.height()});
  const int margin = int(std::ceil(bleed * dpr));
  const QSize pixels(int(std::ceil(size_.width() * dpr)) + 2 * margin, int(std::ceil(size_.height() * dpr)) + 2 * margin);
  if (pixels.width() <= 2 * margin || pixels.height() <= 2 * margin) {
    needsPaint_ = false;
    return;
  }
  if (!layer_) layer_ = std::make_unique<Layer>();
  if (needsPaint_ || layer_->dpr != dpr || layer_->picture.size() != pixels) {
    layer_->dpr = dpr;
    paintLayerImage(layer_->picture.repaint(pixels), dpr, margin,
                    [this](PaintContext& layerContext) { paint(layerContext, {}); });
  }
  QPainter& p = context.painter;
  if (!context.cached) {
    lastFrameRect_ = p.transform().mapRect(subtreeBounds().translated(offset)).translated(context.frameOffset);
  }
  selfDirty_ = false;
  // A layer packed at rest is drawn from its packed form where it lands on
  // whole device pixels: the first frame after a rest unpacks nothing.
  QTransform placed = p.transform();
  const QPointF device = placed.map(offset);
  placed.translate(offset.x() + (std::round(device.x()) - device.x()) / dpr,
                   offset.y() + (std::round(device.y()) - device.y()) / dpr);
  placed.scale(1 / dpr, 1 / dpr);
  placed.translate(-margin, -margin);
  const QPoint at(int(std::lround(placed.dx())), int(std::lround(placed.dy())));
  if (placed.type() <= QTransform::TxTranslate && std::abs(placed.dx() - at.x()) < 1e-6 &&
      std::abs(placed.dy() - at.y()) < 1e-6 && layer_->picture.drawPacked(p, at, QRect(at, pixels))) {
    return;
  }
  drawLayerImage(p, layer_->picture.image(), offset, dpr, margin);
}

std::size_t RenderBox::packLayer() {
  if (!layer_) return 0;
  if (needsPaint_ || !isRepaintBoundary()) {
    // Its next paint paints it afresh (or, switched off, paints straight
    // into the frame): nothing to keep.
    layer_.reset();
    return 0;
  }
  return layer_->picture.pack();
}

bool RenderBox::layerPacked() const { return layer_ && layer_->picture.packed(); }
std::size_t RenderBox::layerBytes() const { return layer_ ? layer_->picture.bytes() : 0; }

void paintLayerImage(QImage& image, double dpr, int margin, const std::function<void(PaintContext&)>& paint) {
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(margin, margin);
  painter.scale(dpr, dpr);
  PaintContext context{painter, dpr, nullptr};
  context.cached = true;
  paint(context);
}

void drawLayerImage(QPainter& p, const QImage& image, QPointF offset, double dpr, int margin) {
  p.save();
  // Snap the layer to device pixels so cached pixels are copied, not resampled.
  const QPointF device = p.transform().map(offset);
  const QPointF snapped(std::round(device.x()), std::round(device.y()));
  p.translate(offset + (snapped - device) / dpr);
  p.scale(1 / dpr, 1 / dpr);
  p.translate(-margin, -margin);
  if (p.transform().type() <= QTransform::TxTranslate) {
    // Copied in bands of rows: Qt's raster engine would hand a taller copy
    // to its thread pool in pieces, and waking those threads costs more than
    // copying the rows here. (Under a scale the bands would show seams.)
    for (int y = 0; y < image.height(); y += kLayerBandRows) {
      const int rows = std::min(kLayerBandRows, image.height() - y);
      p.drawImage(QPointF(0, y), image, QRectF(0, y, image.width(), rows));
    }
  } else {
    p.drawImage(QPointF(0, 0), image);
  }
  p.restore();
}

bool RenderBox::contains(QPointF position) const {
  return position.x() >= 0 && position.y() >= 0 && position.x() < size_.width() && position.y() < size_.height();
}

bool RenderBox::hitTest(HitTestResult& result, QPointF position) {
  if (isOffstage() || !contains(position)) return false;
  if (hitTestChildren(result, position) || hitTestSelf(position)) {
    result.add(this);
    return true;
  }
  return false;
}

bool RenderBox::hitTestChildren(HitTestResult& result, QPointF position) {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    RenderBox* c = *it;
    const QTransform t = childTransform(*c);
    const QTransform inverse = t.inverted();
    const QTransform saved = result.current;
    result.current = result.current * inverse;
    const bool hit = c->hitTest(result, inverse.map(position));
    result.current = saved;
    if (hit) return true;
  }
  return false;
}

QTransform RenderBox::childTransform(const RenderBox& child) const {
  return QTransform::fromTranslate(child.offset().x(), child.offset().y());
}

QTransform RenderBox::transformToRoot() const {
  QTransform t;
  const RenderBox* node = this;
  while (node->parent_) {
    t = t * node->parent_->childTransform(*node);
    node = node->parent_;
  }
  return t;
}

}  // namespace selvane::ui
