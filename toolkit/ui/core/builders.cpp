/*
 * Makes views that build through a caller's function, put a key on a subtree, or replace a failed
 * build. Plain builders and keyed subtrees hand a FunctionElement a lambda that casts the view
 * back to its own type. Layout builders build later: their element only flags the need, and the
 * render box calls back into it during layout, once the constraints are known. The error view
 * builder is shared by the whole program and guarded by a mutex.
 */
#include <mutex>

#include "toolkit/core/debug_print.h"

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::ui {

namespace {

class BuilderView final : public View {
 public:
  BuildFunction build;
  std::unique_ptr<Element> createElement() const override {
    return std::make_unique<FunctionElement>(shared_from_this(), [](const View& v, BuildContext& context) {
      return static_cast<const BuilderView&>(v).build(context);
    });
  }
};

class KeyedSubtree final : public View {
 public:
  ViewPtr child;
  std::unique_ptr<Element> createElement() const override {
    return std::make_unique<FunctionElement>(shared_from_this(), [](const View& v, BuildContext&) {
      return static_cast<const KeyedSubtree&>(v).child;
    });
  }
};

class LayoutBuilderElement;

// Lays out by first building its child with the incoming constraints.
class RenderLayoutBuilder final : public RenderBox {
 public:
  LayoutBuilderElement* owner = nullptr;
  std::string debugName() const override { return "RenderLayoutBuilder"; }

 protected:
  void performLayout() override;
};

class LayoutBuilderView final : public RenderView {
 public:
  LayoutBuildFunction build;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderLayoutBuilder>(); }
  std::unique_ptr<Element> createElement() const override;
};

class LayoutBuilderElement final : public RenderElement {
 public:
  using RenderElement::RenderElement;
  // createRender() cannot know the element, so the box gets its back pointer here. No child exists
  // until the first layout calls buildFor.
  void mount(Element* parent, BuildOwner* owner) override {
    RenderElement::mount(parent, owner);
    static_cast<RenderLayoutBuilder&>(*render_).owner = this;
    needsBuild_ = true;
  }
  void update(ViewPtr newView) override {
    // Not RenderElement::update: this view lists no children, which would
    // drop the built child (and every state below) on each parent rebuild.
    Element::update(std::move(newView));
    static_cast<const LayoutBuilderView&>(view()).updateRender(*render_);
    setClean();
    needsBuild_ = true;
    // Layout is the only route to buildFor, so setting the flag without this mark would leave the
    // old child on screen.
    render_->markNeedsLayout();
  }
  void didChangeDependencies() override {
    needsBuild_ = true;
    render_->markNeedsLayout();
  }
  void buildFor(const BoxConstraints& constraints) {
    // Two layouts with equal constraints build once; a maximum width going from 300 to 200 builds
    // again even though the view is unchanged.
    if (!needsBuild_ && lastConstraints_ == constraints) return;
    // Cleared before the build, so that a dependency change arriving while it runs sets the flag
    // again and is not lost.
    needsBuild_ = false;
    lastConstraints_ = constraints;
    ViewPtr built;
    try {
      built = static_cast<const LayoutBuilderView&>(view()).build(*this, constraints);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      reportUncaught("building " + view().typeName(), error);
      built = errorViewFor(describeException(error));
    }
    // A null view is skipped by updateChildren, which leaves the box without a child.
    std::vector<ViewPtr> one{built};
    updateChildren(one);
  }

 private:
  bool needsBuild_ = true;
  std::optional<BoxConstraints> lastConstraints_;
};

std::unique_ptr<Element> LayoutBuilderView::createElement() const {
  return std::make_unique<LayoutBuilderElement>(shared_from_this());
}

// Building comes first because it may replace the child box; child() read earlier could point to
// the old one. Without a child the box takes the least size allowed, such as 0 x 0 under loose
// constraints.
void RenderLayoutBuilder::performLayout() {
  if (owner) owner->buildFor(constraints());
  if (RenderBox* c = child()) {
    c->layout(constraints());
    c->setOffset({});
    setSize(c->size());
  } else {
    setSize(constraints().smallest());
  }
}

std::mutex& errorMutex() {
  static std::mutex m;
  return m;
}

ErrorViewBuilder& errorBuilder() {
  static ErrorViewBuilder b;
  return b;
}

}  // namespace

ViewPtr builder(BuildFunction build) {
  auto v = std::make_shared<BuilderView>();
  v->build = std::move(build);
  return v;
}

ViewPtr layoutBuilder(LayoutBuildFunction build) {
  auto v = std::make_shared<LayoutBuilderView>();
  v->build = std::move(build);
  return v;
}

ViewPtr keyed(Key key, ViewPtr child) {
  auto v = std::make_shared<KeyedSubtree>();
  // The key sits on the wrapper and the child keeps its own. A different key makes canUpdate fail,
  // so everything below is created anew, states included.
  v->key = std::move(key);
  v->child = std::move(child);
  return v;
}

void setErrorViewBuilder(ErrorViewBuilder builder) {
  std::lock_guard lock(errorMutex());
  errorBuilder() = std::move(builder);
}

ViewPtr errorViewFor(const std::string& message) {
  // The builder is copied under the lock and called outside it. Called inside, a builder that
  // itself used setErrorViewBuilder would block on the mutex this thread already holds.
  ErrorViewBuilder b;
  {
    std::lock_guard lock(errorMutex());
    b = errorBuilder();
  }
  if (b) {
    try {
      // A null result counts as no answer and falls through to the default box, as does a builder
      // that throws.
      if (ViewPtr v = b(message)) return v;
    } catch (...) {
      reportUncaught("error view builder", std::current_exception());
    }
  }
  // The default: a red box that says what failed.
  return box({.padding = EdgeInsets::all(4), .color = Color(0xFFB00020)},
             text(message, TextStyle{.color = kWhite, .fontSize = 12}));
}

}  // namespace selvane::ui
