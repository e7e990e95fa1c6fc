/*
 * Shows a row or column of viewport-sized pages that a swipe moves between. The state configures a
 * scrollable whose snap rule picks the resting page and whose settle callback reports page
 * changes, and the scrollable passes its position to the viewport's render box. Scrolling only
 * moves and repaints the pages, unless one comes near without a current layout. The controller
 * converts between page numbers and scroll offsets by the viewport's length.
 */
#include "toolkit/ui/scroll/page_view.h"

#include <QPainter>
#include <cmath>

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/render_box.h"

namespace selvane::ui {

namespace {

// A fling faster than this moves one page in its direction.
constexpr double kPageFlingSpeed = 300;

class RenderPageViewport final : public RenderBox {
 public:
  // Removes the listener, which captures `this`, from a position that may live on.
  ~RenderPageViewport() override { setPosition(nullptr); }
  std::string debugName() const override { return "RenderPageViewport"; }
  ScrollAxis axis = ScrollAxis::horizontal;

  void setPosition(std::shared_ptr<ScrollPosition> p) {
    if (p == position_) return;
    if (position_) position_->removeListener(listener_);
    position_ = std::move(p);
    if (position_) listener_ = position_->addListener([this] { placePages(); });
    markNeedsLayout();
  }

  bool hitTestChildren(HitTestResult& result, QPointF position) override {
    // Only the pages in sight answer.
    for (RenderBox* c : children()) {
      if (!visible(*c)) continue;
      const QTransform inverse = childTransform(*c).inverted();
      const QTransform saved = result.current;
      // Each child is tested in its own coordinates, with the transform put back afterwards, so
      // that a miss leaves the next page starting from this box's transform.
      result.current = result.current * inverse;
      const bool hit = c->hitTest(result, inverse.map(position));
      result.current = saved;
      if (hit) return true;
    }
    return false;
  }

 protected:
  // Only the pages in sight and their neighbours are laid out; a page
  // farther away is laid out as it comes near (a swipe, a move to it). A
  // page never visited shapes no text and loads no fonts until then, yet
  // keeps its state from the start.
  void performLayout() override {
    setSize(constraints().biggest());
    const double extent = axis == ScrollAxis::horizontal ? size().width() : size().height();
    // applyDimensions can notify the listener and so reach placePages in the middle of layout; the
    // flag keeps that call from marking this box for layout again.
    laying_ = true;
    if (position_) position_->applyDimensions(extent, extent * double(children().size()));
    laying_ = false;
    for (std::size_t i = 0; i < children().size(); ++i) {
      if (inReach(i)) children()[i]->layout(BoxConstraints::tight(size()));
    }
    placePages();
  }

  void paintContent(PaintContext& context, QPointF offset) override {
    QPainter& p = context.painter;
    p.save();
    p.setClipRect(QRectF(offset, size()), Qt::IntersectClip);
    for (RenderBox* c : children()) {
      if (visible(*c)) paintChild(context, *c, offset);
    }
    p.restore();
  }

 private:
  // Rectangles that only touch do not intersect: in a viewport 400 wide, a page at offset 400 is
  // neither painted nor hit.
  bool visible(const RenderBox& c) const {
    const QRectF page(c.offset(), c.size());
    return page.intersects(QRectF(QPointF(), size()));
  }
  bool inReach(std::size_t index) const {
    const double extent = axis == ScrollAxis::horizontal ? size().width() : size().height();
    if (extent <= 0) return true;
    const double px = position_ ? position_->pixels() : 0;
    // With an extent of 400 and pixels 400, pages 0 to 2 are in reach and page 3, exactly 800
    // away, is not. The small margin keeps rounding from letting it in. Half-way between two
    // pages, four can be in reach. Without a viewport length every page counts.
    return std::abs(double(index) * extent - px) < 2 * extent - 1e-6;
  }
  void placePages() {
    const double px = position_ ? position_->pixels() : 0;
    const double extent = axis == ScrollAxis::horizontal ? size().width() : size().height();
    double at = -px;
    for (RenderBox* c : children()) {
      c->setOffset(axis == ScrollAxis::horizontal ? QPointF(at, 0) : QPointF(0, at));
      at += extent;
    }
    markNeedsPaint();
    // During layout performLayout already handles the pages in reach, and before the first layout
    // there is no size to compare with.
    if (laying_ || !hasSize()) return;
    // A page that came near without a layout of this size gets one.
    for (std::size_t i = 0; i < children().size(); ++i) {
      const RenderBox& c = *children()[i];
      // A page needs layout if it never had one, was marked since, or was laid out for another
      // viewport size. Finding one is enough, because performLayout covers all pages in reach.
      if (inReach(i) && (!c.hasSize() || c.needsLayout() || !(c.constraints() == BoxConstraints::tight(size())))) {
        markNeedsLayout();
        return;
      }
    }
  }

  std::shared_ptr<ScrollPosition> position_;
  int listener_ = 0;
  bool laying_ = false;
};

class PageViewportView final : public MultiChildRenderView {
 public:
  ScrollAxis axis = ScrollAxis::horizontal;
  std::shared_ptr<ScrollPosition> position;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderPageViewport>(); }
  void updateRender(RenderBox& render) const override {
    auto& r = static_cast<RenderPageViewport&>(render);
    if (r.axis != axis) {
      r.axis = axis;
      r.markNeedsLayout();
    }
    r.setPosition(position);
  }
};

class PageView final : public StatefulView {
 public:
  std::vector<ViewPtr> pages;
  PageViewOptions options;
  std::unique_ptr<StateBase> createState() const override;
};

class PageViewState final : public State<PageView> {
 public:
  void initState() override {
    // Starting from the initial page means that coming to rest there is not reported as a change.
    lastReported_ = view().options.controller ? view().options.controller->initialPage : 0;
  }

  ViewPtr build(BuildContext&) override {
    const auto& o = view().options;
    ScrollableOptions s;
    s.axis = o.axis;
    s.controller = o.controller ? &o.controller->scrollController() : nullptr;
    s.physics = o.physics;
    s.scrollbar = false;
    s.wheel = false;
    s.keepFraction = true;
    // Until the viewport is measured, offsets are counted in pages, so initial page 2 is offset 2.
    // PageController reads and writes the position the same way.
    s.initialOffset = o.controller ? o.controller->initialPage : 0;
    s.snap = [](double pixels, double velocity, const ScrollPosition& position) -> std::optional<double> {
      const double extent = position.viewportDimension();
      if (extent <= 0) return std::nullopt;
      // With an extent of 400, pixels 520 is page 1.3: a slow release goes back to 400, a forward
      // fling goes on to 800 and a backward one returns to 400. The tiny offsets below stop a
      // fling from a page's exact position, slightly off by rounding, from skipping to the next
      // page.
      const double page = pixels / extent;
      double target = std::round(page);
      if (velocity > kPageFlingSpeed) target = std::ceil(page - 1e-9);
      if (velocity < -kPageFlingSpeed) target = std::floor(page + 1e-9);
      return target * extent;
    };
    s.onSettled = [this](const ScrollPosition& position) {
      const double extent = position.viewportDimension();
      if (extent <= 0) return;
      const double page = position.pixels() / extent;
      // Only a page at rest counts (not a drag that stopped half-way).
      if (std::abs(page - std::round(page)) > 1e-6) return;
      const int settled = int(std::lround(page));
      if (settled == lastReported_) return;
      // Stored before the callback runs, so if the callback leads to another settle on this page,
      // it is not reported twice.
      lastReported_ = settled;
      if (view().options.onPageChanged) view().options.onPageChanged(settled);
    };
    auto pages = view().pages;
    const ScrollAxis axis = o.axis;
    return scrollable(s, [pages, axis](BuildContext&, const std::shared_ptr<ScrollPosition>& position, bool) -> ViewPtr {
      auto v = std::make_shared<PageViewportView>();
      v->axis = axis;
      v->position = position;
      v->children = pages;
      return v;
    });
  }

 private:
  int lastReported_ = 0;
};

std::unique_ptr<StateBase> PageView::createState() const { return std::make_unique<PageViewState>(); }

}  // namespace

double PageController::page() const {
  if (!scroll_.hasClients()) return initialPage;
  const ScrollPosition& p = scroll_.position();
  // The result is fractional between pages: pixels 600 over an extent of 400 is 1.5. Before the
  // viewport is measured, the offset is itself the page number.
  if (!p.hasDimensions() || p.viewportDimension() <= 0) return p.pixels();
  return p.pixels() / p.viewportDimension();
}

async::Future<void> PageController::animateToPage(int page, async::Duration duration, Curve curve) {
  // With no scroll view attached there is nothing to move, and the future returned is already
  // complete so that a waiting caller goes on. The requested page is not remembered.
  if (!scroll_.hasClients()) {
    async::Completer<void> done;
    done.complete();
    return done.future();
  }
  ScrollPosition& p = scroll_.position();
  const double extent = p.hasDimensions() ? p.viewportDimension() : 1;
  return p.animateTo(page * extent, duration, std::move(curve));
}

void PageController::jumpToPage(int page) {
  if (!scroll_.hasClients()) return;
  ScrollPosition& p = scroll_.position();
  // Before measurement the factor is 1, which stores the page number itself as the offset.
  p.jumpTo(page * (p.hasDimensions() ? p.viewportDimension() : 1));
}

ViewPtr pageView(std::vector<ViewPtr> pages, PageViewOptions options) {
  auto v = std::make_shared<PageView>();
  v->pages = std::move(pages);
  v->options = std::move(options);
  return v;
}

}  // namespace selvane::ui
