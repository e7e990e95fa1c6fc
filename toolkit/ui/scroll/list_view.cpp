/*
 * Builds, measures and places list rows during layout, so that only those near the visible window
 * exist. Each public function turns its input into an index-to-view builder, which makeList wraps
 * in a scrollable that supplies the shared scroll position. When the position moves, the render
 * box marks itself for layout, works out the window and asks its element for each row in it; the
 * element builds or reuses the row, then drops those outside the window. Measured lengths stay in
 * the box after their rows are gone and feed the estimate of the content length.
 */
#include "toolkit/ui/scroll/list_view.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/render_box.h"

namespace selvane::ui {

namespace {

struct LazyListProps {
  ScrollAxis axis = ScrollAxis::vertical;
  EdgeInsets padding;
  bool shrinkWrap = false;
  std::optional<double> itemExtent;
  double cacheExtent = 250;
  double estimatedItemExtent = 48;
  bool scrollbar = false;
  int count = 0;
  bool operator==(const LazyListProps&) const = default;
};

class LazyListElement;

// The viewport of a lazy list: asks its element for the rows that fall in
// the visible window (plus the cache extent) while it lays out.
class RenderLazyList final : public RenderBox {
 public:
  // The position is shared and can outlive this box, while its listener captures `this`; letting
  // go of the position here removes the listener.
  ~RenderLazyList() override { setPosition(nullptr); }
  std::string debugName() const override { return "RenderLazyList"; }

  // Set by the element after it mounts and cleared as it unmounts. While it is null, placeRows
  // builds no rows.
  LazyListElement* owner = nullptr;
  LazyListProps props;

  void setProps(const LazyListProps& p) {
    if (p == props) return;
    // Lengths are stored by row index, so a new count or fixed extent discards them all; the next
    // placeRows starts again from unknown. Other property changes keep them.
    if (p.count != props.count || p.itemExtent != props.itemExtent) extents_.clear();
    props = p;
    markNeedsLayout();
  }
  void setPosition(std::shared_ptr<ScrollPosition> p) {
    if (p == position_) return;
    if (position_) position_->removeListener(listener_);
    position_ = std::move(p);
    if (position_) {
      listener_ = position_->addListener([this] {
        // Layout itself can move the position through applyDimensions, and inLayout_ stops such a
        // notification from asking for another layout. Comparing with laidOutAt_ also skips
        // notifications for an offset whose rows are already in place.
        if (!inLayout_ && position_->pixels() != laidOutAt_) markNeedsLayout();
      });
    }
    markNeedsLayout();
  }

 protected:
  void performLayout() override;
  void paintContent(PaintContext& context, QPointF offset) override {
    QPainter& p = context.painter;
    p.save();
    // Rows in the cache extent are laid out beyond the box's edges, and the clip hides them. The
    // scrollbar is painted after the restore, on top of the rows.
    p.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
    paintChildren(context, offset);
    p.restore();
    if (props.scrollbar && position_) paintScrollbar(context, offset, size(), *position_, props.axis);
  }

 private:
  double extentOf(int i, double estimate) const {
    if (props.itemExtent) return *props.itemExtent;
    return i < int(extents_.size()) && extents_[i] >= 0 ? extents_[i] : estimate;
  }
  double estimate() const;
  double placeRows(double pixels, double viewport, double cross);

  std::shared_ptr<ScrollPosition> position_;
  int listener_ = 0;
  bool inLayout_ = false;
  double laidOutAt_ = -1;
  std::vector<double> extents_;  // measured lengths; -1 unknown
};

class LazyListView final : public RenderView {
 public:
  LazyListProps props;
  IndexedViewBuilder itemBuilder;
  std::shared_ptr<ScrollPosition> position;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderLazyList>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderLazyList&>(render);
    r.setProps(props);
    r.setPosition(position);
  }
  std::unique_ptr<Element> createElement() const override;
};

// Keeps the rows' elements in index order (children_ with a parallel index
// list) so the render box's children follow the rows.
class LazyListElement final : public RenderElement {
 public:
  using RenderElement::RenderElement;

  void mount(Element* parent, BuildOwner* owner) override {
    RenderElement::mount(parent, owner);
    static_cast<RenderLazyList&>(*render_).owner = this;
  }
  void update(ViewPtr newView) override {
    // No row is rebuilt here. Raising the generation makes each kept row stale, and row() renews
    // it in place when the next layout asks for it.
    Element::update(std::move(newView));
    static_cast<const LazyListView&>(view()).updateRender(*render_);
    // A new builder may build different rows: every row rebuilds at the next layout.
    ++generation_;
    render_->markNeedsLayout();
    setClean();
  }
  void didChangeDependencies() override {
    // Row builders receive this element as their context, so a dependency read by one row is
    // recorded for the whole list and a change makes all rows stale.
    ++generation_;
    render_->markNeedsLayout();
  }
  void unmount() override {
    static_cast<RenderLazyList&>(*render_).owner = nullptr;
    RenderElement::unmount();
    indices_.clear();
    generations_.clear();
  }

  // The render box of row `index`, built now when it is missing or stale.
  RenderBox* row(int index) {
    // The lower bound is both where an existing row sits and where a missing one belongs. With
    // rows 3, 4 and 6 built, asking for 5 gives position 2, and it goes in before 6. The three
    // parallel vectors must change at the same position.
    auto it = std::lower_bound(indices_.begin(), indices_.end(), index);
    const std::size_t at = std::size_t(it - indices_.begin());
    const bool present = it != indices_.end() && *it == index;
    if (present && generations_[at] == generation_) return children_[at]->renderObject();
    ViewPtr built;
    // A builder that throws costs only its own row: the error is reported and an error view takes
    // its place, so layout goes on. A null view is replaced likewise.
    try {
      const auto& v = static_cast<const LazyListView&>(view());
      built = v.itemBuilder ? v.itemBuilder(*this, index) : nullptr;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      reportUncaught("building row " + std::to_string(index) + " of " + view().typeName(), error);
      built = errorViewFor(describeException(error));
    }
    if (!built) built = errorViewFor("row " + std::to_string(index) + " built nothing");
    updatingChildren_ = true;
    if (present) {
      children_[at] = updateChild(std::move(children_[at]), built);
      generations_[at] = generation_;
    } else {
      children_.insert(children_.begin() + long(at), updateChild(nullptr, built));
      indices_.insert(indices_.begin() + long(at), index);
      generations_.insert(generations_.begin() + long(at), generation_);
    }
    updatingChildren_ = false;
    // Set even for an update in place, since updateChild may hand back a different element. The
    // box's child list is synced later in keepOnly, once for the whole pass instead of once per
    // row.
    dirtyChildren_ = true;
    return children_[at]->renderObject();
  }

  // Drops the rows outside [first, last] and hands the rest to the box.
  void keepOnly(int first, int last) {
    updatingChildren_ = true;
    // Going backwards, an erase shifts only entries already visited. An empty range, such as first
    // 0 and last -1 for a list without rows, drops everything.
    for (std::size_t i = indices_.size(); i-- > 0;) {
      if (indices_[i] >= first && indices_[i] <= last) continue;
      children_[i]->unmount();
      children_.erase(children_.begin() + long(i));
      indices_.erase(indices_.begin() + long(i));
      generations_.erase(generations_.begin() + long(i));
      dirtyChildren_ = true;
    }
    updatingChildren_ = false;
    if (dirtyChildren_) {
      dirtyChildren_ = false;
      syncRenderChildren();
    }
  }

  int builtRows() const { return int(indices_.size()); }

 private:
  std::vector<int> indices_;
  std::vector<int> generations_;
  int generation_ = 0;
  bool dirtyChildren_ = false;
};

std::unique_ptr<Element> LazyListView::createElement() const {
  return std::make_unique<LazyListElement>(shared_from_this());
}

// The mean of the measured rows: with 40 and 60 known and the rest at -1, it gives 50. Until a row
// has been measured it falls back to estimatedItemExtent.
double RenderLazyList::estimate() const {
  if (props.itemExtent) return *props.itemExtent;
  double sum = 0;
  int n = 0;
  for (double e : extents_) {
    if (e >= 0) {
      sum += e;
      ++n;
    }
  }
  return n ? sum / n : props.estimatedItemExtent;
}

// Lays out the rows of the window at `pixels` and returns the content length.
double RenderLazyList::placeRows(double pixels, double viewport, double cross) {
  const bool vertical = props.axis == ScrollAxis::vertical;
  const int count = std::max(0, props.count);
  if (int(extents_.size()) != count && !props.itemExtent) extents_.resize(std::size_t(count), -1);
  const double est = estimate();
  const double leading = vertical ? props.padding.top : props.padding.left;
  const double trailing = vertical ? props.padding.bottom : props.padding.right;
  const double crossLead = vertical ? props.padding.left : props.padding.top;
  const double crossExtent = std::max(0.0, cross - (vertical ? props.padding.horizontal() : props.padding.vertical()));
  // The window is counted from the start of the first row, hence the subtraction of the leading
  // padding. At pixels 1000 with a viewport of 600, cache 250 and padding 10, it runs from 740 to
  // 1840.
  const double windowStart = props.shrinkWrap ? -kInfinity : pixels - props.cacheExtent - leading;
  const double windowEnd = props.shrinkWrap ? kInfinity : pixels + viewport + props.cacheExtent - leading;

  // The first row that reaches into the window.
  int first = 0;
  double start = 0;
  if (props.itemExtent && *props.itemExtent > 0) {
    // With rows of 50 and a window starting at 740, this gives row 14, starting at 700. The clamp
    // holds an offset past the end to the last row, and gives 0 for an empty list.
    first = std::clamp(int(std::floor(std::max(0.0, windowStart) / *props.itemExtent)), 0, std::max(0, count - 1));
    start = first * *props.itemExtent;
  } else {
    // Rows that end at or before the window start are skipped by measured length or estimate,
    // without building them. Stopping at count - 1 leaves the last row as a candidate however far
    // the offset goes.
    while (first < count - 1 && start + extentOf(first, est) <= windowStart) {
      start += extentOf(first, est);
      ++first;
    }
  }
  // If the loop places nothing, the range stays empty and keepOnly removes all rows.
  int last = first - 1;
  double at = start;
  for (int i = first; i < count && at < windowEnd; ++i) {
    RenderBox* box = owner ? owner->row(i) : nullptr;
    if (!box) break;
    // Across the axis a row must fill the width left by the padding. Along it a row takes the
    // fixed extent exactly, or chooses its own length when there is none.
    const BoxConstraints c = vertical ? BoxConstraints{crossExtent, crossExtent, props.itemExtent.value_or(0),
                                                       props.itemExtent.value_or(kInfinity)}
                                      : BoxConstraints{props.itemExtent.value_or(0), props.itemExtent.value_or(kInfinity),
                                                       crossExtent, crossExtent};
    box->layout(c);
    const double length = vertical ? box->size().height() : box->size().width();
    if (!props.itemExtent) extents_[std::size_t(i)] = length;
    // Offsets are relative to the viewport: a row starting at 700 with padding 10 and pixels 1000
    // sits at -290, above the visible edge.
    const double mainPos = leading + at - pixels;
    box->setOffset(vertical ? QPointF(crossLead, mainPos) : QPointF(mainPos, crossLead));
    at += length;
    last = i;
  }
  if (owner) owner->keepOnly(first, last);
  // Content: measured rows where known, the estimate elsewhere.
  double content = 0;
  if (props.itemExtent) {
    content = count * *props.itemExtent;
  } else {
    // Estimated again because the loop may have measured new rows. If 4 of 10 rows are known and
    // each is 60 long, the content counts as 600.
    const double est2 = estimate();
    for (int i = 0; i < count; ++i) content += extentOf(i, est2);
  }
  return leading + content + trailing;
}

void RenderLazyList::performLayout() {
  inLayout_ = true;
  const BoxConstraints& c = constraints();
  const bool vertical = props.axis == ScrollAxis::vertical;
  const double maxMain = vertical ? c.maxHeight : c.maxWidth;
  const double cross = vertical ? (c.hasBoundedWidth() ? c.maxWidth : c.minWidth)
                                : (c.hasBoundedHeight() ? c.maxHeight : c.minHeight);
  // An unbounded main axis leaves no viewport length to fill, so the list takes its content's
  // length, as with shrinkWrap.
  const bool shrink = props.shrinkWrap || maxMain >= kInfinity;
  double pixels = position_ ? position_->pixels() : 0;
  const double viewportGuess = shrink ? 0 : maxMain;
  // When shrinking, the infinite viewport puts every row inside the window, since the content
  // length must be known before the box can choose its own.
  double content = placeRows(shrink ? 0 : pixels, shrink ? kInfinity : viewportGuess, cross);
  const double main = shrink ? std::min(content, maxMain) : maxMain;
  if (position_) {
    position_->applyDimensions(main, content);
    if (position_->pixels() != pixels) {
      // The content was shorter than the offset: lay out again where it landed.
      pixels = position_->pixels();
      content = placeRows(pixels, main, cross);
      // The second pass can measure rows the first did not reach, which changes the content
      // length, so the position is told again.
      position_->applyDimensions(main, content);
    }
  }
  laidOutAt_ = position_ ? position_->pixels() : 0;
  setSize(vertical ? QSizeF(cross, main) : QSizeF(main, cross));
  inLayout_ = false;
}

ViewPtr makeList(int count, IndexedViewBuilder builder, const ListViewOptions& o) {
  ScrollableOptions s;
  s.axis = o.axis;
  s.controller = o.controller;
  s.physics = o.physics;
  s.scrollbar = o.scrollbar;
  LazyListProps props;
  props.axis = o.axis;
  props.padding = o.padding;
  props.shrinkWrap = o.shrinkWrap;
  props.itemExtent = o.itemExtent;
  props.cacheExtent = o.cacheExtent;
  props.estimatedItemExtent = o.estimatedItemExtent;
  props.count = count;
  // The builder runs with the position the scrollable owns, and takes the scrollbar choice from
  // `bar`, which replaces the default in the captured props.
  return scrollable(s, [props, builder = std::move(builder)](BuildContext&, const std::shared_ptr<ScrollPosition>& position,
                                                             bool bar) -> ViewPtr {
    auto v = std::make_shared<LazyListView>();
    v->props = props;
    v->props.scrollbar = bar;
    v->itemBuilder = builder;
    v->position = position;
    return v;
  });
}

}  // namespace

ViewPtr listView(int itemCount, IndexedViewBuilder itemBuilder, ListViewOptions options) {
  return makeList(itemCount, std::move(itemBuilder), options);
}

ViewPtr listViewSeparated(int itemCount, IndexedViewBuilder itemBuilder, IndexedViewBuilder separatorBuilder,
                          ListViewOptions options) {
  // Three items make five rows: even rows are items and odd ones separators, so row 3 is separator
  // 1. A count of zero or less gives no rows.
  const int total = itemCount > 0 ? itemCount * 2 - 1 : 0;
  return makeList(
      total,
      [item = std::move(itemBuilder), sep = std::move(separatorBuilder)](BuildContext& context, int index) -> ViewPtr {
        return index % 2 == 0 ? item(context, index / 2) : sep(context, index / 2);
      },
      options);
}

ViewPtr listViewOf(std::vector<ViewPtr> children, ListViewOptions options) {
  // The count is read before the vector moves into the builder, which then owns the views for as
  // long as the list may ask for them.
  const int count = int(children.size());
  return makeList(
      count,
      [children = std::move(children)](BuildContext&, int index) -> ViewPtr { return children[std::size_t(index)]; },
      options);
}

}  // namespace selvane::ui
