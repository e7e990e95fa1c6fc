/*
 * Turns what render boxes say about themselves into a tree of nodes in root coordinates, and
 * supplies the views that attach such data to a child. Data travels from a view through
 * updateRender into its render box, where a later walk reads it back through describeSemantics.
 * Data flagged as a button also gets a focusable wrapper, which draws a ring while focused and
 * turns key presses into a synthetic touch sent through the view root, so keys and fingers share
 * one dispatch path.
 */
#include "toolkit/ui/core/semantics.h"

#include <Qt>
#include <chrono>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/pointer_event.h"
#include "toolkit/ui/paint/canvas.h"

namespace selvane::ui {

namespace {

void collect(const RenderBox& box, std::vector<SemanticsNode>& into) {
  if (box.isOffstage()) return;
  SemanticsData data;
  box.describeSemantics(data);
  // A box with nothing to say adds no level: its children land in the same list, in child order.
  // With A > plain > B, B becomes a direct child of A.
  if (data.empty()) {
    for (RenderBox* c : box.children()) collect(*c, into);
    return;
  }
  SemanticsNode node;
  node.data = std::move(data);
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

// The pointer of the taps a key sends to a focused control; no finger or
// mouse uses it.
constexpr int kKeyboardPointer = 0x7ffe;

// The ring around the control that holds the keyboard focus: two strokes, so
// it shows on light and dark surfaces alike. Drawn over the control, inside
// its box, and never hit.
class FocusRingPainter final : public CustomPainter {
 public:
  void paint(Canvas& canvas, QSizeF size) const override {
    // The inner ring is 6 smaller than the box each way, so a smaller box would give it a negative
    // size. A 20 by 20 box gets radii 10 and 8.
    if (size.width() < 6 || size.height() < 6) return;
    const double radius = std::min(10.0, std::min(size.width(), size.height()) / 2);
    canvas.drawRRect(QRectF(1, 1, size.width() - 2, size.height() - 2), BorderRadius::circular(radius),
                     Paint{.color = Color(0xFF3B82F6), .style = PaintStyle::stroke, .strokeWidth = 2});
    canvas.drawRRect(QRectF(3, 3, size.width() - 6, size.height() - 6), BorderRadius::circular(radius - 2),
                     Paint{.color = Color(0xCCFFFFFF), .style = PaintStyle::stroke, .strokeWidth = 1});
  }
  bool shouldRepaint(const CustomPainter&) const override { return false; }
  std::optional<bool> hitTest(QPointF) const override { return false; }
};

// A control announced as a button takes the keyboard focus in Tab order,
// shows the ring while it holds it, and Space or Enter presses it as a tap
// on its centre would (what assistive technology's "press" does too).
class FocusableButton final : public StatefulView {
 public:
  SemanticsData data;
  ViewPtr child;
  std::unique_ptr<StateBase> createState() const override;
};

class FocusableButtonState final : public State<FocusableButton> {
 public:
  ViewPtr build(BuildContext&) override {
    auto semanticsView = std::make_shared<SemanticsView>();
    semanticsView->data = view().data;
    semanticsView->child = view().child;
    // The painter holds no state, so all buttons share one instance.
    static const auto ring = std::make_shared<const FocusRingPainter>();
    return focus({.onKey = [this](const KeyEvent& e) { return onKey(e); },
                  .onFocusChange = [this](bool focused) { setState([&] { focused_ = focused; }); },
                  .canRequestFocus = !view().data.disabled,
                  .debugLabel = view().data.label},
                 customPaint(nullptr, semanticsView, {}, focused_ ? ring : nullptr));
  }

 private:
  bool onKey(const KeyEvent& e) {
    const bool activates = e.key == Qt::Key_Space || e.key == Qt::Key_Return || e.key == Qt::Key_Enter;
    // The keypad flag is masked out because keypad Enter carries it; with Shift or Ctrl held the
    // key is left unhandled.
    if (!activates || (e.modifiers & ~int(Qt::KeypadModifier)) != 0) return false;
    if (e.phase != KeyPhase::down) return true;  // held keys press once
    if (view().data.disabled) return true;
    press();
    return true;
  }

  void press() {
    auto* element = dynamic_cast<Element*>(&context());
    ViewRoot* root = context().root();
    RenderBox* box = element ? element->renderObject() : nullptr;
    if (!root || !box) return;
    PointerEvent e;
    e.pointer = kKeyboardPointer;
    e.kind = PointerKind::touch;
    // The centre is mapped to root coordinates: an 80 by 40 box is pressed at its local (40, 20).
    e.position = box->localToGlobal(QPointF(box->size().width() / 2, box->size().height() / 2));
    e.timeStamp =
        std::chrono::duration_cast<std::chrono::microseconds>(async::Scheduler::current().now().time_since_epoch());
    e.phase = PointerPhase::down;
    e.buttons = 1;
    // Down must precede up, with the same pointer, position and time, to read as one tap without
    // movement.
    root->dispatchPointer(e);
    e.phase = PointerPhase::up;
    e.buttons = 0;
    root->dispatchPointer(e);
  }

  bool focused_ = false;
};

std::unique_ptr<StateBase> FocusableButton::createState() const { return std::make_unique<FocusableButtonState>(); }

}  // namespace

const SemanticsNode* SemanticsNode::findByLabel(const std::string& label) const {
  // A node is tested before its children, so with duplicate labels the outer or earlier one wins.
  // The result points into this tree and lives no longer than it.
  if (data.label == label) return this;
  for (const auto& c : children) {
    if (const SemanticsNode* hit = c.findByLabel(label)) return hit;
  }
  return nullptr;
}

// The top node carries no data of its own; if the root box describes itself, that becomes a child.
// An offstage root yields a top node without children.
SemanticsNode buildSemantics(const RenderBox& root) {
  SemanticsNode top;
  top.rect = QRectF(QPointF(), root.size());
  collect(root, top.children);
  return top;
}

ViewPtr semantics(SemanticsData data, ViewPtr child) {
  // Only the button flag selects the focusable wrapper; a role text alone does not.
  if (data.button) {
    auto v = std::make_shared<FocusableButton>();
    v->data = std::move(data);
    v->child = std::move(child);
    return v;
  }
  auto v = std::make_shared<SemanticsView>();
  v->data = std::move(data);
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui
