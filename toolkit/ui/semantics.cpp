/*
 * Builds a tree of semantics nodes from the render tree on request. semantics() wraps a child in a
 * box that carries its data, and collect() reads such data back through describeSemantics().
 */
#include "toolkit/ui/semantics.h"

#include "toolkit/ui/render_box.h"

namespace selvane::ui {

namespace {

void collect(const RenderBox& box, std::vector<SemanticsNode>& into) {
  if (box.isOffstage()) return;
  SemanticsData data;
  box.describeSemantics(data);
  // A box with nothing to say adds no node; its children move up to the nearest described
  // ancestor, so the result can be much flatter than the render tree.
  if (data.empty()) {
    for (RenderBox* c : box.children()) collect(*c, into);
    return;
  }
  SemanticsNode node;
  node.data = std::move(data);
  // Root coordinates, not relative to the parent node. Sizes and offsets come from layout, so that
  // must have run before.
  node.rect = box.transformToRoot().mapRect(QRectF(QPointF(), box.size()));
  for (RenderBox* c : box.children()) collect(*c, node.children);
  into.push_back(std::move(node));
}

class RenderSemantics final : public RenderBox {
 public:
  SemanticsData data;
  std::string debugName() const override { return "RenderSemantics"; }
  void describeSemantics(SemanticsData& out) const override { out = data; }
};

class SemanticsView final : public SingleChildRenderView {
 public:
  SemanticsData data;
  std::unique_ptr<RenderBox> createRender() const override { return std::make_unique<RenderSemantics>(); }
  void updateRender(RenderBox& render) const override { static_cast<RenderSemantics&>(render).data = data; }
};

}  // namespace

const SemanticsNode* SemanticsNode::findByLabel(const std::string& label) const {
  // Depth first, the node itself before its children: the first match in that order wins.
  if (data.label == label) return this;
  for (const auto& c : children) {
    if (const SemanticsNode* hit = c.findByLabel(label)) return hit;
  }
  return nullptr;
}

SemanticsNode buildSemantics(const RenderBox& root) {
  SemanticsNode top;
  top.rect = QRectF(QPointF(), root.size());
  collect(root, top.children);
  return top;
}

ViewPtr semantics(SemanticsData data, ViewPtr child) {
  auto v = std::make_shared<SemanticsView>();
  v->data = std::move(data);
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui
