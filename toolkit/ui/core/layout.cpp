/*
 * Builds layout views out of two halves: a generic view that carries a props value, and a render
 * box that turns those props and its constraints into sizes and offsets. The factory functions at
 * the end make the view; the view creates its box and passes it new props, and the box asks for
 * another layout when they differ. During layout a box lays its child out before reading the
 * child's size, then sets its own size and the child's offset. Flexible and positioned boxes
 * mainly carry data, which the flex or stack around them finds by dynamic_cast.
 */
#include "toolkit/ui/core/layout.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/paint_layer.h"

namespace selvane::ui {

namespace {

// A view whose render box is made by a function and updated by another:
// keeps the many small layout views short.
template <class R, class Props>
class BoxView final : public RenderView {
 public:
  Props props;
  std::vector<ViewPtr> kids;
  // Not owned: the pointer must outlive the view, which the string literals passed by the
  // factories do.
  const char* name = "BoxView";
  std::string typeName() const override { return name; }
  // The box starts with default props; the view's own values reach it through updateRender.
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<R>(); }
  // The cast is unchecked, so the box handed in must be the R that createRender made.
  void updateRender(RenderBox& render) const override { static_cast<R&>(render).setProps(props); }
  std::span<const ViewPtr> childViews() const override { return kids; }
};

// Null children are dropped, so a factory may be given a null child and the box is then laid out
// as one without a child.
template <class R, class Props>
ViewPtr boxView(const char* name, Props props, std::vector<ViewPtr> children) {
  auto v = std::make_shared<BoxView<R, Props>>();
  v->name = name;
  v->props = std::move(props);
  std::erase(children, nullptr);
  v->kids = std::move(children);
  return v;
}

// Base of the boxes here: holds the props and decides when a change needs a new layout. Props must
// have operator== and a default value.
template <class Props>
class PropsBox : public RenderBox {
 public:
  void setProps(const Props& p) {
    // Equal props leave the box alone, so rebuilding a view with the same values costs no layout.
    // Any difference goes through layout, even one that alters just the painting, such as a clip
    // shape.
    if (p == props) return;
    props = p;
    markNeedsLayout();
  }
  // The braces matter for plain types: the bool of RenderOffstage starts as false, not undefined.
  Props props{};
};

// --- flex ---------------------------------------------------------------

struct FlexibleProps {
  // Weight in the split of the free space; at zero or below the child is laid out like an ordinary
  // one.
  int flex = 1;
  FlexFit fit = FlexFit::loose;
  bool operator==(const FlexibleProps&) const = default;
};
// Carries the flex and fit for RenderFlex, which looks for this type among its direct children.
// Wrapped in another box, it is not recognised and counts as an ordinary child.
class RenderFlexible final : public PropsBox<FlexibleProps> {
 public:
  std::string debugName() const override { return "RenderFlexible"; }
};

struct GapProps {
  double extent = 0;
  bool operator==(const GapProps&) const = default;
};
class RenderGap final : public PropsBox<GapProps> {
 public:
  std::string debugName() const override { return "RenderGap"; }
  bool horizontal = true;  // set by the flex that lays it out

 protected:
  // Takes room along one axis and none across it, so a gap adds nothing to the height of its row.
  void performLayout() override { setSize(horizontal ? QSizeF(props.extent, 0) : QSizeF(0, props.extent)); }
};

struct FlexProps {
  bool horizontal = true;
  FlexOptions options;
  // Written out by hand because FlexOptions has no operator==. A field added to FlexOptions must
  // be added here too, or changing it alone will not cause a new layout.
  bool operator==(const FlexProps& o) const {
    return horizontal == o.horizontal && options.mainAxisAlignment == o.options.mainAxisAlignment &&
           options.crossAxisAlignment == o.options.crossAxisAlignment &&
           options.mainAxisSize == o.options.mainAxisSize && options.gap == o.options.gap;
  }
};

// Lays out a row or column in two passes, ordinary children first and flexible ones from what is
// left, then places them in a third. Example: a row 320 wide with a gap of 10, one child of 100
// and two expanded ones of flex 1 and 3. Gaps and fixed child take 120, which leaves 200; the unit
// is 50 and the shares are 50 and 150.
class RenderFlex final : public PropsBox<FlexProps> {
 public:
  std::string debugName() const override { return props.horizontal ? "RenderRow" : "RenderColumn"; }

 private:
  // A flexible child has no share to take when the main axis is unbounded
  // (a column in a scroll view): it is laid out at its own size, and the
  // mistake is reported once per box.
  void reportUnboundedFlex() {
    if (reportedUnboundedFlex_) return;
    reportedUnboundedFlex_ = true;
    const char* axis = props.horizontal ? "width" : "height";
    debugPrint(std::string("🔴 layout: a flexible child in a ") + (props.horizontal ? "row" : "column") +
               " whose " + axis + " is unbounded takes its own size; bound the " + axis +
               " or drop the flex");
  }
  // Not reset once set, so repeated layouts of the same box do not flood the output.
  bool reportedUnboundedFlex_ = false;

 protected:
  void performLayout() override {
    const bool h = props.horizontal;
    const auto& o = props.options;
    const BoxConstraints& c = constraints();
    // Main is the axis the children follow and cross the other one; these helpers let a single
    // algorithm serve both rows and columns.
    auto mainOf = [h](QSizeF s) { return h ? s.width() : s.height(); };
    auto crossOf = [h](QSizeF s) { return h ? s.height() : s.width(); };
    const double maxMain = h ? c.maxWidth : c.maxHeight;
    const double maxCross = h ? c.maxHeight : c.maxWidth;
    const bool bounded = maxMain < kInfinity;
    const bool stretch = o.crossAxisAlignment == CrossAxisAlignment::stretch;

    // Stretch raises the cross minimum to the maximum, which leaves the child one possible cross
    // size. The initialiser takes the width pair first, so the pairs swap for a column.
    auto childConstraints = [&](double minMain, double maxMainChild) {
      const double minCross = stretch ? maxCross : 0;
      return h ? BoxConstraints{minMain, maxMainChild, minCross, maxCross}
               : BoxConstraints{minCross, maxCross, minMain, maxMainChild};
    };

    const auto& kids = children();
    // n children have n - 1 gaps between them. A gap() box counts as a child, so the spacing
    // applies on both sides of it as well.
    const double gaps = kids.size() > 1 ? o.gap * double(kids.size() - 1) : 0;
    double allocated = gaps;
    double cross = 0;
    int totalFlex = 0;
    for (RenderBox* k : kids) {
      // Must come before the layout call below, as the gap picks its axis from this flag.
      if (auto* g = dynamic_cast<RenderGap*>(k)) g->horizontal = h;
      auto* f = dynamic_cast<RenderFlexible*>(k);
      if (f && bounded && f->props.flex > 0) {
        totalFlex += f->props.flex;
        // Skipped for now: its share is unknown until the other children have been measured.
        continue;
      }
      if (f && !bounded && f->props.flex > 0) reportUnboundedFlex();
      // No limit along the main axis: the child takes its own length, even if the row then
      // overflows.
      k->layout(childConstraints(0, kInfinity));
      allocated += mainOf(k->size());
      cross = std::max(cross, crossOf(k->size()));
    }
    // Clamped at zero, so in an overfull row the flexible children get a share of 0 rather than a
    // negative one.
    const double free = bounded ? std::max(0.0, maxMain - allocated) : 0;
    if (totalFlex > 0) {
      const double unit = free / totalFlex;
      for (RenderBox* k : kids) {
        auto* f = dynamic_cast<RenderFlexible*>(k);
        if (!f || f->props.flex <= 0) continue;
        const double share = unit * f->props.flex;
        // Tight forces the child to fill its share; loose lets it stay smaller. Room a loose child
        // leaves is not offered to the other flexible children; it goes into the remaining space
        // used for alignment.
        k->layout(childConstraints(f->props.fit == FlexFit::tight ? share : 0, share));
        allocated += mainOf(k->size());
        cross = std::max(cross, crossOf(k->size()));
      }
    }
    // An unbounded axis has no maximum to fill, so MainAxisSize::max falls back to the length of
    // the content there.
    const double mainSize = o.mainAxisSize == MainAxisSize::max && bounded
                                ? maxMain
                                : (h ? c.constrainWidth(allocated) : c.constrainHeight(allocated));
    const double crossSize = stretch ? (h ? c.constrainHeight(maxCross) : c.constrainWidth(maxCross))
                                     : (h ? c.constrainHeight(cross) : c.constrainWidth(cross));
    setSize(h ? QSizeF(mainSize, crossSize) : QSizeF(crossSize, mainSize));
    const double finalMain = mainOf(size()), finalCross = crossOf(size());

    // Zero when the children overflow: they then start at the leading edge whatever the main
    // alignment, and run past the end.
    const double remaining = std::max(0.0, finalMain - allocated);
    const std::size_t n = kids.size();
    double lead = 0, between = o.gap;
    // Splits the remaining space into a lead before the first child and an extra between
    // neighbours. With 60 left and three children, spaceBetween adds 30 between them; spaceAround
    // leads with 10 and adds 20; spaceEvenly uses 15 for both. A single child under spaceBetween
    // stays at the start, and the checks on n avoid dividing by zero.
    switch (o.mainAxisAlignment) {
      case MainAxisAlignment::start: break;
      case MainAxisAlignment::end: lead = remaining; break;
      case MainAxisAlignment::center: lead = remaining / 2; break;
      case MainAxisAlignment::spaceBetween: between += n > 1 ? remaining / double(n - 1) : 0; break;
      case MainAxisAlignment::spaceAround:
        lead = n ? remaining / double(n) / 2 : 0;
        between += n ? remaining / double(n) : 0;
        break;
      case MainAxisAlignment::spaceEvenly:
        lead = remaining / double(n + 1);
        between += remaining / double(n + 1);
        break;
    }
    double pos = lead;
    for (RenderBox* k : kids) {
      double crossPos = 0;
      switch (o.crossAxisAlignment) {
        case CrossAxisAlignment::start:
        // Stretched children were already laid out to the full cross size, so they start at zero.
        case CrossAxisAlignment::stretch: break;
        case CrossAxisAlignment::end: crossPos = finalCross - crossOf(k->size()); break;
        case CrossAxisAlignment::center: crossPos = (finalCross - crossOf(k->size())) / 2; break;
      }
      k->setOffset(h ? QPointF(pos, crossPos) : QPointF(crossPos, pos));
      pos += mainOf(k->size()) + between;
    }
  }
};

// --- single-child boxes ----------------------------------------------------

class RenderPadding final : public PropsBox<EdgeInsets> {
 public:
  std::string debugName() const override { return "RenderPadding"; }

 protected:
  void performLayout() override {
    const EdgeInsets& p = props;
    if (RenderBox* k = child()) {
      // The insets come off the constraints first and are added back to the child's size below, so
      // the padding counts against the room the parent offers.
      k->layout(constraints().deflate(p));
      k->setOffset({p.left, p.top});
      setSize({k->size().width() + p.horizontal(), k->size().height() + p.vertical()});
    } else {
      // Without a child the insets alone make up the size.
      setSize({p.horizontal(), p.vertical()});
    }
  }
};

struct AlignProps {
  Alignment alignment;
  // An empty factor means fill the axis if it is bounded; a set one multiplies the child's size,
  // so 1.5 around a child 40 wide asks for 60.
  std::optional<double> widthFactor, heightFactor;
  bool operator==(const AlignProps&) const = default;
};
class RenderAlign final : public PropsBox<AlignProps> {
 public:
  std::string debugName() const override { return "RenderAlign"; }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    // An unbounded axis cannot be filled, so the box wraps the child there even without a factor.
    const bool shrinkW = props.widthFactor || !c.hasBoundedWidth();
    const bool shrinkH = props.heightFactor || !c.hasBoundedHeight();
    if (RenderBox* k = child()) {
      k->layout(c.loosen());
      const QSizeF s = k->size();
      // Infinity asks for all the room on that axis and relies on setSize to bring it down to the
      // constraints.
      setSize({shrinkW ? s.width() * props.widthFactor.value_or(1) : kInfinity,
               shrinkH ? s.height() * props.heightFactor.value_or(1) : kInfinity});
      // Needs the final size(), so it has to follow setSize.
      k->setOffset(props.alignment.inscribe(size(), s));
    } else {
      setSize({shrinkW ? 0 : kInfinity, shrinkH ? 0 : kInfinity});
    }
  }
};

// Serves both sizedBox and constrainedBox: props are the view's own limits, which are combined
// with the parent's before the child sees them.
class RenderConstrained final : public PropsBox<BoxConstraints> {
 public:
  std::string debugName() const override { return "RenderConstrainedBox"; }

 protected:
  void performLayout() override {
    const BoxConstraints inner = props.enforce(constraints());
    if (RenderBox* k = child()) {
      k->layout(inner);
      k->setOffset({});
      setSize(k->size());
    } else {
      // With no child the box takes the smallest size the combined limits allow, which is how an
      // empty sizedBox still keeps its room.
      setSize(inner.constrain({0, 0}));
    }
  }
};

struct MaxWidthProps {
  double width = kInfinity;
  bool operator==(const MaxWidthProps&) const = default;
};
// Narrows the child and keeps the offered width for itself. With a parent forcing 800 and a limit
// of 600, the child is laid out at 600, the box is 800 wide and the child sits at x = 100.
class RenderMaxWidth final : public PropsBox<MaxWidthProps> {
 public:
  std::string debugName() const override { return "RenderMaxWidth"; }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    BoxConstraints inner = c;
    inner.maxWidth = std::min(c.maxWidth, props.width);
    // The minimum comes down with the maximum; otherwise a parent that forces a larger width would
    // leave a minimum above the maximum.
    inner.minWidth = std::min(c.minWidth, inner.maxWidth);
    if (RenderBox* k = child()) {
      k->layout(inner);
      // With no bounded width there is nothing to centre in, so the box shrinks to the child.
      setSize({c.hasBoundedWidth() ? c.maxWidth : k->size().width(), k->size().height()});
      k->setOffset({(size().width() - k->size().width()) / 2, 0});
    } else {
      setSize({0, 0});
    }
  }
};

struct RatioProps {
  // Width divided by height. It is also used as a divisor, so it must not be zero.
  double ratio = 1;
  bool operator==(const RatioProps&) const = default;
};
class RenderAspectRatio final : public PropsBox<RatioProps> {
 public:
  std::string debugName() const override { return "RenderAspectRatio"; }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    const double r = props.ratio;
    // Starts from the widest choice; without a width limit it works back from the height limit,
    // and without either it starts from the minimum width.
    double w = c.hasBoundedWidth() ? c.maxWidth : (c.hasBoundedHeight() ? c.maxHeight * r : c.minWidth);
    double hgt = w / r;
    // Each correction recomputes the other side to keep the ratio. Ratio 2 within 300 by 100
    // starts at 300 by 150, is too tall, and becomes 200 by 100. The order matters: a later
    // correction wins over an earlier one, so the minimum height has the last word.
    if (hgt > c.maxHeight) {
      hgt = c.maxHeight;
      w = hgt * r;
    }
    if (w < c.minWidth) {
      w = c.minWidth;
      hgt = w / r;
    }
    if (hgt < c.minHeight) {
      hgt = c.minHeight;
      w = hgt * r;
    }
    setSize({w, hgt});
    if (RenderBox* k = child()) {
      // Tight constraints: the child gets no say in the size.
      k->layout(BoxConstraints::tight(size()));
      k->setOffset({});
    }
  }
};

// --- stack ----------------------------------------------------------------

struct PositionProps {
  std::optional<double> left, top, right, bottom, width, height;
  bool operator==(const PositionProps&) const = default;
};
// Carries the edges and sizes for RenderStack, which reads them when this box is its direct child.
class RenderPositioned final : public PropsBox<PositionProps> {
 public:
  std::string debugName() const override { return "RenderPositioned"; }
};

struct StackProps {
  Alignment alignment;
  StackFit fit = StackFit::loose;
  bool operator==(const StackProps&) const = default;
};
// Sizes itself from the children that are not positioned, then places them all. Positioned
// children wait for the second loop because their constraints depend on the finished size, and
// they do not influence it.
class RenderStack final : public PropsBox<StackProps> {
 public:
  std::string debugName() const override { return "RenderStack"; }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    const BoxConstraints inner = props.fit == StackFit::expand ? BoxConstraints::tight(c.biggest()) : c.loosen();
    bool any = false;
    // Starting from the minimum keeps the stack from asking for less than its parent requires.
    double w = c.minWidth, hgt = c.minHeight;
    for (RenderBox* k : children()) {
      if (dynamic_cast<RenderPositioned*>(k)) continue;
      any = true;
      k->layout(inner);
      w = std::max(w, k->size().width());
      hgt = std::max(hgt, k->size().height());
    }
    // With no ordinary child there is nothing to measure, so the stack asks for all the room it
    // may have.
    setSize(any ? QSizeF(w, hgt) : c.biggest());
    for (RenderBox* k : children()) {
      auto* p = dynamic_cast<RenderPositioned*>(k);
      if (!p) {
        k->setOffset(props.alignment.inscribe(size(), k->size()));
        continue;
      }
      const auto& q = p->props;
      BoxConstraints pc;
      if (q.left && q.right) {
        // Two opposite edges fix the size and win over an explicit width: in a stack 200 wide,
        // left 10 and right 30 give 160. Edges that overlap give zero, not a negative width.
        pc.minWidth = pc.maxWidth = std::max(0.0, size().width() - *q.left - *q.right);
      } else if (q.width) {
        pc.minWidth = pc.maxWidth = *q.width;
      }
      if (q.top && q.bottom) {
        pc.minHeight = pc.maxHeight = std::max(0.0, size().height() - *q.top - *q.bottom);
      } else if (q.height) {
        pc.minHeight = pc.maxHeight = *q.height;
      }
      k->layout(pc);
      const QPointF aligned = props.alignment.inscribe(size(), k->size());
      // Left wins over right, and top over bottom; an axis with neither edge falls back to the
      // stack's alignment.
      const double x = q.left ? *q.left : q.right ? size().width() - *q.right - k->size().width() : aligned.x();
      const double y = q.top ? *q.top : q.bottom ? size().height() - *q.bottom - k->size().height() : aligned.y();
      k->setOffset({x, y});
    }
  }
};

struct TranslationProps {
  QPointF fraction;
  bool operator==(const TranslationProps&) const = default;
};
// Moves the child when painting and mapping coordinates, leaving layout as it was. A fraction of 1
// across a box 120 wide shifts it by 120.
class RenderFractionalTranslation final : public PropsBox<TranslationProps> {
 public:
  std::string debugName() const override { return "RenderFractionalTranslation"; }
  // Must use the same shift as paintContent, or coordinates mapped through it would miss the place
  // where the child is drawn.
  QTransform childTransform(const RenderBox& k) const override {
    return QTransform::fromTranslate(k.offset().x() + props.fraction.x() * size().width(),
                                     k.offset().y() + props.fraction.y() * size().height());
  }
  bool contains(QPointF) const override { return true; }  // the child decides, where it moved to

 protected:
  void paintContent(PaintContext& context, QPointF offset) override {
    paintChildren(context, offset + QPointF(props.fraction.x() * size().width(), props.fraction.y() * size().height()));
  }
};

// --- wrap -------------------------------------------------------------------

struct WrapProps {
  double spacing = 0, runSpacing = 0;
  bool operator==(const WrapProps&) const = default;
};
// Fills runs from left to right and opens a new one when the next child does not fit. With 100
// available, spacing 10 and three children of 40, the first two reach 90; the third would reach
// 140 and starts the second run.
class RenderWrap final : public PropsBox<WrapProps> {
 public:
  std::string debugName() const override { return "RenderWrap"; }

 protected:
  void performLayout() override {
    const BoxConstraints& c = constraints();
    const double maxW = c.maxWidth;
    double x = 0, y = 0, runHeight = 0, widest = 0;
    std::vector<RenderBox*> run;
    auto placeRun = [&] {
      // The height of a run is known only when it is complete, so children get their x at once and
      // are centred vertically here.
      for (RenderBox* k : run) k->setOffset({k->offset().x(), y + (runHeight - k->size().height()) / 2});
      run.clear();
    };
    for (RenderBox* k : children()) {
      k->layout(BoxConstraints{0, maxW, 0, kInfinity});
      const double w = k->size().width();
      // The check for an empty run keeps a child wider than the room from opening one empty run
      // after another.
      if (!run.empty() && x + props.spacing + w > maxW) {
        placeRun();
        y += runHeight + props.runSpacing;
        x = 0;
        runHeight = 0;
      }
      if (!run.empty()) x += props.spacing;
      k->setOffset({x, y});
      run.push_back(k);
      x += w;
      // Taken before any spacing for a next child is added, so trailing spacing does not widen the
      // box.
      widest = std::max(widest, x);
      runHeight = std::max(runHeight, k->size().height());
    }
    // The last run is not closed by a line break, so it is placed here, while y and runHeight
    // still describe it.
    placeRun();
    setSize({widest, children().empty() ? 0 : y + runHeight});
  }
};

// --- fitted -------------------------------------------------------------------

struct FitProps {
  BoxFit fit = BoxFit::contain;
  Alignment alignment;
  bool operator==(const FitProps&) const = default;
};
// Lays the child out apart from the parent's limits, then scales the result into the box with a
// transform worked out during layout.
class RenderFitted final : public PropsBox<FitProps> {
 public:
  std::string debugName() const override { return "RenderFitted"; }
  bool clipsChildren() const override { return true; }
  QTransform childTransform(const RenderBox&) const override { return transform_; }

 protected:
  void performLayout() override {
    RenderBox* k = child();
    if (!k) {
      setSize(constraints().smallest());
      return;
    }
    k->layout(BoxConstraints{});
    const QSizeF s = k->size();
    // The box asks for the child's own size, so scaling starts where the constraints do not allow
    // that size.
    setSize(constraints().constrain(s));
    // A child with no width or height gets a scale of 1 on that axis instead of a division by
    // zero.
    double sx = s.width() > 0 ? size().width() / s.width() : 1;
    double sy = s.height() > 0 ? size().height() / s.height() : 1;
    // For a child of 200 by 100 in a box of 100 by 100 the scales are 0.5 and 1: contain takes
    // 0.5, cover takes 1 and overflows sideways, fill keeps both and distorts. scaleDown is
    // contain that does not enlarge.
    switch (props.fit) {
      case BoxFit::contain: sx = sy = std::min(sx, sy); break;
      case BoxFit::cover: sx = sy = std::max(sx, sy); break;
      case BoxFit::fill: break;
      case BoxFit::scaleDown: sx = sy = std::min({sx, sy, 1.0}); break;
    }
    const QPointF at = props.alignment.inscribe(size(), QSizeF(s.width() * sx, s.height() * sy));
    transform_ = QTransform(sx, 0, 0, sy, at.x(), at.y());
    markNeedsPaint();
  }
  void paintContent(PaintContext& context, QPointF offset) override {
    RenderBox* k = child();
    if (!k) return;
    QPainter& p = context.painter;
    p.save();
    // Set before the transform, so the clip is the box's rectangle and not the scaled child's.
    // Intersecting keeps any clip already in force.
    p.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
    p.translate(offset);
    p.setTransform(transform_, true);
    // The painter already holds offset and scale, so the child paints at the origin.
    k->paint(context, {});
    p.restore();
  }

 private:
  QTransform transform_;
};

// --- clips and offstage ---------------------------------------------------------

enum class ClipShape { rect, rrect, oval };
struct ClipProps {
  ClipShape shape = ClipShape::rect;
  // Read for the rrect shape only.
  BorderRadius radius;
  bool operator==(const ClipProps&) const = default;
};
class RenderClip final : public PropsBox<ClipProps> {
 public:
  std::string debugName() const override { return "RenderClip"; }
  bool clipsChildren() const override { return true; }
  bool contains(QPointF position) const override {
    // The bounds are tested first, so the path is built just for points inside them. It is made at
    // the origin because the position is relative to this box, and the corners outside the shape
    // do not count as hits.
    return RenderBox::contains(position) && (props.shape == ClipShape::rect || path({}).contains(position));
  }

 protected:
  QPainterPath path(QPointF offset) const;
  void paintContent(PaintContext& context, QPointF offset) override {
    // A plain rectangle can use the painter's own clip; the curved shapes go through paintClipped
    // with a path.
    if (props.shape == ClipShape::rect) {
      QPainter& p = context.painter;
      p.save();
      p.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
      paintChildren(context, offset);
      p.restore();
      return;
    }
    paintClipped(context, path(offset), [&](PaintContext& inner) { paintChildren(inner, offset); });
  }
};

// The single prop is true while the child is hidden.
class RenderOffstage final : public PropsBox<bool> {
 public:
  std::string debugName() const override { return "RenderOffstage"; }
  bool isOffstage() const override { return props; }

 protected:
  void performLayout() override {
    RenderBox* k = child();
    if (k) {
      // Runs while hidden too, with the constraints it would have when shown, so the child has a
      // valid size; only the size this box reports shrinks.
      k->layout(constraints());
      k->setOffset({});
    }
    setSize(props ? constraints().smallest() : (k ? k->size() : constraints().smallest()));
  }
};

}  // namespace

// Declared ahead because RenderClip::path calls it before its definition.
QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r);

QPainterPath RenderClip::path(QPointF offset) const {
  const QRectF rect(offset, size());
  if (props.shape == ClipShape::oval) {
    QPainterPath p;
    p.addEllipse(rect);
    return p;
  }
  return roundedRectPath(rect, props.radius);
}

// Corner radii larger than half a side shrink together, as a pill.
QPainterPath roundedRectPath(QRectF rect, const BorderRadius& r) {
  QPainterPath path;
  if (r.isZero()) {
    path.addRect(rect);
    return path;
  }
  // One factor for all four corners, set by the tightest side. In a rectangle of 100 by 40 with
  // radii of 30, the short sides need 60, the scale becomes 2/3 and the radii 20.
  double scale = 1;
  auto fit = [&](double a, double b, double side) {
    if (a + b > side && a + b > 0) scale = std::min(scale, side / (a + b));
  };
  fit(r.topLeft, r.topRight, rect.width());
  fit(r.bottomLeft, r.bottomRight, rect.width());
  fit(r.topLeft, r.bottomLeft, rect.height());
  fit(r.topRight, r.bottomRight, rect.height());
  const double tl = r.topLeft * scale, tr = r.topRight * scale, br = r.bottomRight * scale, bl = r.bottomLeft * scale;
  const double x0 = rect.left(), y0 = rect.top(), x1 = rect.right(), y1 = rect.bottom();
  // Goes clockwise from the top left. Qt measures arc angles counterclockwise from three o'clock,
  // hence the sweeps of -90. For a zero radius the line already ends in the corner, so the arc is
  // skipped.
  path.moveTo(x0 + tl, y0);
  path.lineTo(x1 - tr, y0);
  if (tr > 0) path.arcTo(QRectF(x1 - 2 * tr, y0, 2 * tr, 2 * tr), 90, -90);
  path.lineTo(x1, y1 - br);
  if (br > 0) path.arcTo(QRectF(x1 - 2 * br, y1 - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(x0 + bl, y1);
  if (bl > 0) path.arcTo(QRectF(x0, y1 - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(x0, y0 + tl);
  if (tl > 0) path.arcTo(QRectF(x0, y0, 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

ViewPtr row(std::vector<ViewPtr> children, FlexOptions options) {
  return boxView<RenderFlex>("Row", FlexProps{true, options}, std::move(children));
}
ViewPtr column(std::vector<ViewPtr> children, FlexOptions options) {
  return boxView<RenderFlex>("Column", FlexProps{false, options}, std::move(children));
}
ViewPtr flexible(ViewPtr child, int flex, FlexFit fit) {
  // The braces make a list of one; if the child is null, boxView empties it.
  return boxView<RenderFlexible>("Flexible", FlexibleProps{flex, fit}, {std::move(child)});
}
ViewPtr expanded(ViewPtr child, int flex) { return flexible(std::move(child), flex, FlexFit::tight); }
// The tight fit gives the empty box its whole share, whatever its own size of zero.
ViewPtr spacer(int flex) { return expanded(sizedBox(0, 0), flex); }
ViewPtr gap(double extent) { return boxView<RenderGap>("Gap", GapProps{extent}, {}); }
ViewPtr padding(EdgeInsets insets, ViewPtr child) { return boxView<RenderPadding>("Padding", insets, {std::move(child)}); }
ViewPtr align(Alignment alignment, ViewPtr child, std::optional<double> widthFactor,
              std::optional<double> heightFactor) {
  return boxView<RenderAlign>("Align", AlignProps{alignment, widthFactor, heightFactor}, {std::move(child)});
}
ViewPtr center(ViewPtr child) { return align(alignments::center, std::move(child)); }
ViewPtr sizedBox(std::optional<double> width, std::optional<double> height, ViewPtr child) {
  return boxView<RenderConstrained>("SizedBox", BoxConstraints::tightFor(width, height), {std::move(child)});
}
ViewPtr constrainedBox(BoxConstraints constraints, ViewPtr child) {
  return boxView<RenderConstrained>("ConstrainedBox", constraints, {std::move(child)});
}
ViewPtr maxWidthBox(double width, ViewPtr child) {
  return boxView<RenderMaxWidth>("MaxWidthBox", MaxWidthProps{width}, {std::move(child)});
}
ViewPtr aspectRatio(double ratio, ViewPtr child) {
  return boxView<RenderAspectRatio>("AspectRatio", RatioProps{ratio}, {std::move(child)});
}
ViewPtr stack(std::vector<ViewPtr> children, Alignment alignment, StackFit fit) {
  return boxView<RenderStack>("Stack", StackProps{alignment, fit}, std::move(children));
}
ViewPtr positioned(Position p, ViewPtr child) {
  // Copied field by field into PositionProps, which has the equality operator that Position lacks.
  return boxView<RenderPositioned>("Positioned", PositionProps{p.left, p.top, p.right, p.bottom, p.width, p.height},
                                   {std::move(child)});
}
// Zero on all four edges gives the child exactly the size of the stack.
ViewPtr positionedFill(ViewPtr child) { return positioned({0, 0, 0, 0, {}, {}}, std::move(child)); }
ViewPtr fractionalTranslation(QPointF fraction, ViewPtr child) {
  return boxView<RenderFractionalTranslation>("FractionalTranslation", TranslationProps{fraction}, {std::move(child)});
}
ViewPtr wrap(std::vector<ViewPtr> children, WrapOptions options) {
  return boxView<RenderWrap>("Wrap", WrapProps{options.spacing, options.runSpacing}, std::move(children));
}
ViewPtr fitted(ViewPtr child, BoxFit fit, Alignment alignment) {
  return boxView<RenderFitted>("Fitted", FitProps{fit, alignment}, {std::move(child)});
}
ViewPtr clipRect(ViewPtr child) { return boxView<RenderClip>("ClipRect", ClipProps{}, {std::move(child)}); }
ViewPtr clipRRect(BorderRadius radius, ViewPtr child) {
  return boxView<RenderClip>("ClipRRect", ClipProps{ClipShape::rrect, radius}, {std::move(child)});
}
ViewPtr clipOval(ViewPtr child) { return boxView<RenderClip>("ClipOval", ClipProps{ClipShape::oval, {}}, {std::move(child)}); }
ViewPtr offstage(bool hidden, ViewPtr child) { return boxView<RenderOffstage>("Offstage", hidden, {std::move(child)}); }

}  // namespace selvane::ui
