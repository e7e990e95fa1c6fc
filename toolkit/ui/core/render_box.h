#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <cstddef>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/core/geometry.h"
#include "toolkit/ui/input/pointer_event.h"

class QPainter;
class QImage;

namespace selvane::ui {

class Element;
class PipelineOwner;
class RenderBox;
struct SemanticsData;

// The painter of one frame (or of one cached layer) with its pixel ratio.
struct PaintContext {
  QPainter& painter;
  double devicePixelRatio = 1;
  // The frame being painted, for backdrop filters; null inside cached layers
  // painted apart from the frame.
  QImage* frame = nullptr;
  // Only what meets this rectangle (device pixels of the painter) is
  // painted; none: everything (a cached layer paints whole).
  std::optional<QRectF> cull;
  // Device pixels of this painter to those of the frame (offscreen layers
  // composited at an offset).
  QPointF frameOffset;
  // Inside a repaint boundary's cached layer: positions there say nothing
  // about the frame.
  bool cached = false;
};

// Paints `paint` into `image` as a repaint boundary paints its cached layer:
// cleared, antialiased, `margin` device pixels in from the image's edges, at
// `dpr`. Safe on any thread when `paint` touches nothing shared.
void paintLayerImage(QImage& image, double dpr, int margin, const std::function<void(PaintContext&)>& paint);

// Shows a layer's pixels with their top-left `margin` device pixels before
// `offset`, snapped to whole device pixels so they are copied, not resampled.
void drawLayerImage(QPainter& painter, const QImage& image, QPointF offset, double dpr, int margin = 0);

struct HitTestEntry {
  RenderBox* target;
  // Root to local coordinates of `target`.
  QTransform toLocal;
};

class HitTestResult {
 public:
  std::vector<HitTestEntry> path;
  // Prepended transform stack while descending.
  QTransform current;
  void add(RenderBox* target) { path.push_back({target, current}); }
};

// A box in the render tree: laid out with box constraints by its parent,
// painted at an offset the parent chose. Owned by its element; parents hold
// children by pointer.
class RenderBox {
 public:
  RenderBox();
  virtual ~RenderBox();
  RenderBox(const RenderBox&) = delete;
  RenderBox& operator=(const RenderBox&) = delete;

  // Tree.
  RenderBox* parent() const { return parent_; }
  const std::vector<RenderBox*>& children() const { return children_; }
  RenderBox* child() const { return children_.empty() ? nullptr : children_.front(); }
  void setChildren(std::vector<RenderBox*> children);
  void attach(PipelineOwner* owner);
  PipelineOwner* owner() const { return owner_; }
  Element* element = nullptr;

  // Layout.
  void layout(const BoxConstraints& constraints, bool parentUsesSize = true);
  const BoxConstraints& constraints() const { return constraints_; }
  QSizeF size() const { return size_; }
  QPointF offset() const { return offset_; }
  void setOffset(QPointF offset);
  bool needsLayout() const { return needsLayout_; }
  void markNeedsLayout();
  bool hasSize() const { return hasSize_; }

  // Painting.
  void markNeedsPaint();
  bool needsPaint() const { return needsPaint_; }
  virtual bool isRepaintBoundary() const { return false; }
  // Paints this box with its top-left corner at `offset`.
  void paint(PaintContext& context, QPointF offset);
  // Paints `child` (one of ours) at `offset` + its own offset, through its
  // cached layer when it is a repaint boundary.
  void paintChild(PaintContext& context, RenderBox& child, QPointF offset);
  void paintChildren(PaintContext& context, QPointF offset);
  // While the window rests: packs the pixels this repaint boundary keeps for
  // its next paint, or lets them go when that paint repaints it anyway.
  // Returns the bytes of pixels read to pack them.
  std::size_t packLayer();
  // Whether this box's layer is held packed, its pixels let go.
  bool layerPacked() const;
  // Bytes this box's layer holds, pixels and packed form (for benchmarks).
  std::size_t layerBytes() const;
  // How often this box's own paint ran (for tests and benchmarks).
  int paintCount() const { return paintCount_; }

  // What this box itself paints, in its own coordinates (shadows and blurs
  // reach beyond the box). Painting outside it is cut off in partial frames.
  virtual QRectF paintBounds() const { return QRectF(QPointF(), size_); }
  // Whether the children are clipped to this box.
  virtual bool clipsChildren() const { return false; }
  // How far (logical pixels) this box reads the frame around itself (a
  // backdrop blur); a change that close repaints it whole.
  virtual double backdropReach() const { return 0; }
  // This box and everything below it, in its own coordinates.
  QRectF subtreeBounds();
  // Where this subtree was last painted in the frame (device pixels).
  const std::optional<QRectF>& lastFrameRect() const { return lastFrameRect_; }
  // Changed or moved since its last paint (not merely above something that
  // changed).
  bool paintChangedItself() const { return selfDirty_; }
  void clearPaintChange() { selfDirty_ = false; }

  // Hit testing in local coordinates.
  bool hitTest(HitTestResult& result, QPointF position);
  virtual bool hitTestSelf(QPointF position) const { (void)position; return false; }
  virtual bool hitTestChildren(HitTestResult& result, QPointF position);
  // Whether `position` (local) counts for this box at all.
  virtual bool contains(QPointF position) const;
  virtual void handleEvent(const PointerEvent& event) { (void)event; }
  // Wants hover enter/exit/move (mouse regions, tooltips).
  virtual bool tracksHover() const { return false; }

  // Transforms from this box's coordinates to its parent's for a child.
  virtual QTransform childTransform(const RenderBox& child) const;
  QTransform transformToRoot() const;
  QPointF localToGlobal(QPointF local) const { return transformToRoot().map(local); }
  QPointF globalToLocal(QPointF global) const { return transformToRoot().inverted().map(global); }

  // Semantics this box contributes (empty: none).
  virtual void describeSemantics(SemanticsData& data) const { (void)data; }
  // Whether this box hides its subtree from painting, hit tests and semantics.
  virtual bool isOffstage() const { return false; }

  virtual std::string debugName() const { return "RenderBox"; }

 protected:
  // Computes size_ (within constraints()) and lays out children.
  virtual void performLayout();
  void setSize(QSizeF size) { size_ = constraints_.constrain(size); }
  // Paints this box's content; the default paints the children.
  virtual void paintContent(PaintContext& context, QPointF offset) { paintChildren(context, offset); }
  // This box was attached to another pipeline (or detached: null); the
  // previous one may be null too.
  virtual void ownerChanged(PipelineOwner* previous) { (void)previous; }
  template <class T>
  bool set(T& field, const T& value, bool layout) {
    if (field == value) return false;
    field = value;
    layout ? markNeedsLayout() : markNeedsPaint();
    return true;
  }

 private:
  friend class PipelineOwner;
  void dropChild(RenderBox* child);
  void paintThroughLayer(PaintContext& context, QPointF offset);

  RenderBox* parent_ = nullptr;
  std::vector<RenderBox*> children_;
  PipelineOwner* owner_ = nullptr;
  BoxConstraints constraints_{-1, -1, -1, -1};
  QSizeF size_;
  QPointF offset_;
  bool needsLayout_ = true;
  bool needsPaint_ = true;
  bool selfDirty_ = true;
  bool boundsValid_ = false;
  QRectF bounds_;
  std::optional<QRectF> lastFrameRect_;
  bool hasSize_ = false;
  int paintCount_ = 0;
  struct Layer;
  std::unique_ptr<Layer> layer_;
};

}  // namespace selvane::ui
