/*
 * Keeps track of which place in one element tree has the keyboard focus and sends key events
 * there. A view's state attaches a FocusNode to its Element; the manager stores only that mapping
 * and works out ancestor chains and Tab order by walking the elements when asked, so there is no
 * second tree to keep in step. Focus changes pass through setPrimary, which notifies the nodes
 * that enter or leave the focused chain, and the view's listener turns this into onFocusChange.
 * dispatchKey offers a key along the chain and hands an unused Tab to focusNext.
 */
#include "toolkit/ui/input/focus.h"

#include <QRectF>
#include <Qt>
#include <algorithm>
#include <optional>

#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/render_box.h"
#include "toolkit/ui/core/view_root.h"

namespace selvane::ui {

bool KeyCombo::matches(const KeyEvent& event) const {
  if (event.phase == KeyPhase::up) return false;
  // Both sides are masked with the same four bits, so the match is exact for these: a Ctrl combo
  // does not match Ctrl+Shift, because Shift survives the mask.
  const int relevant = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return event.key == key && (event.modifiers & relevant) == (modifiers & relevant);
}

// ---------------------------------------------------------------------------
// FocusNode

FocusNode::FocusNode(std::string label) : debugLabel(std::move(label)) {}

// Runs while the members are still alive, which matters: if this node holds the focus, detach()
// notifies its own listeners from here.
FocusNode::~FocusNode() {
  if (manager_) manager_->detach(*this);
}

bool FocusNode::hasPrimaryFocus() const { return manager_ && manager_->primaryFocus() == this; }

bool FocusNode::hasFocus() const {
  if (!manager_ || !manager_->primaryFocus()) return false;
  if (hasPrimaryFocus()) return true;
  // Looks up from the focused node rather than down from this one, so it costs one walk to the
  // root.
  const auto above = manager_->ancestorsOf(*manager_->primaryFocus());
  return std::find(above.begin(), above.end(), this) != above.end();
}

void FocusNode::requestFocus() {
  if (manager_ && canRequestFocus) manager_->setPrimary(this);
}

void FocusNode::unfocus() {
  if (hasPrimaryFocus()) manager_->setPrimary(nullptr);
}

int FocusNode::addListener(std::function<void()> listener) {
  listeners_.emplace(nextId_, std::move(listener));
  return nextId_++;
}

void FocusNode::removeListener(int id) { listeners_.erase(id); }

void FocusNode::notify() {
  // Iterates over a copy, so a listener may add or remove listeners. One removed during the round
  // is still called in it; one added waits for the next round.
  auto copy = listeners_;
  for (auto& [id, l] : copy) {
    try {
      l();
    } catch (...) {
      reportUncaught("focus listener", std::current_exception());
    }
  }
}

// ---------------------------------------------------------------------------
// FocusManager

FocusManager::~FocusManager() {
  // Nodes can outlive the manager. Clearing their pointers keeps their destructors from calling
  // detach() on a manager that is gone; no listener is told.
  for (auto& [element, node] : byElement_) {
    node->manager_ = nullptr;
    node->element_ = nullptr;
  }
}

void FocusManager::attach(FocusNode& node, Element& element, bool scope) {
  // A node has one place at a time. Attaching it again first leaves the old place, which drops the
  // focus if the node or one below it held it.
  if (node.manager_) node.manager_->detach(node);
  node.manager_ = this;
  node.element_ = &element;
  node.scope_ = scope;
  byElement_[&element] = &node;
}

void FocusManager::detach(FocusNode& node) {
  if (node.manager_ != this) return;
  // The focus must go while the node is still in the map and knows its element: setPrimary() needs
  // both to find the chain to notify.
  if (primary_ == &node) setPrimary(nullptr);
  // A node that held the focus below this one loses its place too.
  if (primary_) {
    const auto above = ancestorsOf(*primary_);
    if (std::find(above.begin(), above.end(), &node) != above.end()) setPrimary(nullptr);
  }
  if (node.element_) {
    // Another node may have been attached to the same element since, so the entry is erased only
    // if it still names this one.
    auto it = byElement_.find(node.element_);
    if (it != byElement_.end() && it->second == &node) byElement_.erase(it);
  }
  node.manager_ = nullptr;
  node.element_ = nullptr;
}

std::vector<FocusNode*> FocusManager::ancestorsOf(const FocusNode& node) const {
  std::vector<FocusNode*> out;
  if (!node.element_) return out;
  // Starts at the parent, so the node itself is not in the result. Elements without a focus node
  // are passed over, and an unattached node has no ancestors.
  for (Element* e = node.element_->parent(); e; e = e->parent()) {
    auto it = byElement_.find(e);
    if (it != byElement_.end()) out.push_back(it->second);
  }
  return out;
}

// Compares the old and the new chain and notifies only the difference. Moving from A to B inside
// the same page gives {A, page} and {B, page}: A and B are told, the page is not, since its
// hasFocus() stays true. Moving from A to the page itself tells only A. A null node clears the
// focus.
void FocusManager::setPrimary(FocusNode* node) {
  if (node == primary_) return;
  std::vector<FocusNode*> before, after;
  if (primary_) {
    before = ancestorsOf(*primary_);
    before.insert(before.begin(), primary_);
  }
  if (node) {
    after = ancestorsOf(*node);
    after.insert(after.begin(), node);
  }
  // Set before the notifications, because listeners ask hasFocus() and must see the new state.
  primary_ = node;
  // Tell every node whose focus changed (entering or leaving the chain).
  std::vector<FocusNode*> changed;
  for (FocusNode* n : before) {
    if (std::find(after.begin(), after.end(), n) == after.end()) changed.push_back(n);
  }
  for (FocusNode* n : after) {
    if (std::find(before.begin(), before.end(), n) == before.end()) changed.push_back(n);
  }
  for (FocusNode* n : changed) n->notify();
}

// Parents come before their children, and siblings in the order visitChildren gives them. The
// indexes into this list are what focusNext() compares.
std::vector<FocusNode*> FocusManager::inTreeOrder() const {
  std::vector<FocusNode*> out;
  std::function<void(Element&)> walk = [&](Element& e) {
    if (auto it = byElement_.find(&e); it != byElement_.end()) out.push_back(it->second);
    e.visitChildren(walk);
  };
  if (root_) walk(*root_);
  return out;
}

namespace {

// False if the element's box or a box above it is offstage. An element with no render object
// counts as shown.
bool shown(const FocusNode& node, Element* element) {
  (void)node;
  RenderBox* box = element ? element->renderObject() : nullptr;
  for (RenderBox* b = box; b; b = b->parent()) {
    if (b->isOffstage()) return false;
  }
  return true;
}

// The ancestor itself counts as below.
bool isBelow(Element* element, Element* ancestor) {
  for (Element* e = element; e; e = e->parent()) {
    if (e == ancestor) return true;
  }
  return false;
}

}  // namespace

bool FocusManager::focusNext(bool backwards) {
  // Tab goes through the nearest scope of the focused node and wraps inside
  // it; a scope that does not hold the traversal is left past its ends for
  // the scope around it (a page's scope does not keep the keyboard from the
  // rail and the title bar). Places out of the window (a page out of view)
  // are passed over.
  std::vector<FocusNode*> scopes;
  if (primary_) {
    for (FocusNode* n : ancestorsOf(*primary_)) {
      if (n->scope_) scopes.push_back(n);
    }
  }
  scopes.push_back(nullptr);  // the whole tree
  const std::vector<FocusNode*> order = inTreeOrder();
  const auto primaryAt = std::find(order.begin(), order.end(), primary_);
  // Position of the focused node in tree order, or -1 if nothing is focused.
  const std::ptrdiff_t here = primaryAt == order.end() ? -1 : primaryAt - order.begin();
  const QRectF window = root_ && root_->renderObject() ? QRectF(QPointF(), root_->renderObject()->size()) : QRectF();
  auto visible = [&](Element* element) {
    RenderBox* box = element ? element->renderObject() : nullptr;
    // Without a box or a window size there is nothing to compare, so the place is not ruled out.
    if (!box || window.isEmpty()) return true;
    return box->transformToRoot().mapRect(QRectF(QPointF(), box->size())).intersects(window);
  };
  for (FocusNode* scopeNode : scopes) {
    Element* scope = scopeNode ? scopeNode->element_ : nullptr;
    std::vector<std::ptrdiff_t> candidates;
    for (std::size_t i = 0; i < order.size(); ++i) {
      FocusNode* n = order[i];
      if (n->scope_ || !n->canRequestFocus || n->skipTraversal || !shown(*n, n->element_)) continue;
      if (scope && !isBelow(n->element_, scope)) continue;
      // The focused node stays a candidate even when scrolled out of the window, so a scope where
      // it is the only stop does not look empty and get skipped.
      if (n != primary_ && !visible(n->element_)) continue;
      candidates.push_back(std::ptrdiff_t(i));
    }
    if (candidates.empty()) continue;
    std::optional<std::ptrdiff_t> next;
    if (here < 0) {
      next = backwards ? candidates.back() : candidates.front();
    } else if (!backwards) {
      // With candidates {2, 5, 9} and here = 5, forwards finds 9; backwards, lower_bound stops at
      // 5 and the one before it is 2. From 9 forwards there is none, and next stays empty. The
      // search also works when here is not itself a candidate.
      const auto it = std::upper_bound(candidates.begin(), candidates.end(), here);
      if (it != candidates.end()) next = *it;
    } else {
      const auto it = std::lower_bound(candidates.begin(), candidates.end(), here);
      if (it != candidates.begin()) next = *(it - 1);
    }
    if (!next && scopeNode && !scopeNode->holdsTraversal) continue;  // past its end: the scope around it
    // Wraps round, in a scope that holds the traversal or in the whole tree.
    if (!next) next = backwards ? candidates.back() : candidates.front();
    // The only stop is the one already focused: the key still counts as used.
    if (order[std::size_t(*next)] == primary_) return true;
    setPrimary(order[std::size_t(*next)]);
    return true;
  }
  return false;
}

bool FocusManager::dispatchKey(const KeyEvent& event) {
  std::vector<FocusNode*> chain;
  if (primary_) {
    chain = ancestorsOf(*primary_);
    chain.insert(chain.begin(), primary_);
    // Shortcuts inside the focused part come after its own handlers: a page
    // whose scope holds the focus still hears the shortcuts of its views.
    for (FocusNode* n : inTreeOrder()) {
      if (!n->handlesUnfocused || n == primary_) continue;
      const std::vector<FocusNode*> above = ancestorsOf(*n);
      // These are added in tree order, so an outer shortcut node is asked before one nested in it.
      if (std::find(above.begin(), above.end(), primary_) != above.end()) chain.push_back(n);
    }
  } else {
    // Nothing focused: shortcuts anywhere in the tree, innermost first.
    for (FocusNode* n : inTreeOrder()) {
      // Tree order has parents first, so inserting at the front reverses it: A, its child B, then
      // C become C, B, A.
      if (n->handlesUnfocused) chain.insert(chain.begin(), n);
    }
  }
  for (FocusNode* n : chain) {
    if (!n->onKey) continue;
    try {
      if (n->onKey(event)) return true;
    } catch (...) {
      reportUncaught("key handler", std::current_exception());
      // A handler that throws counts as having used the key, so neither later handlers nor Tab
      // traversal act on it.
      return true;
    }
  }
  // Qt normally reports Shift+Tab as Key_Backtab, but Tab with the Shift bit is taken too.
  // Releases are left out, or one press would move the focus twice.
  if (event.phase != KeyPhase::up && (event.key == Qt::Key_Tab || event.key == Qt::Key_Backtab)) {
    const bool back = event.key == Qt::Key_Backtab || (event.modifiers & Qt::ShiftModifier);
    return focusNext(back);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Views

namespace {

// One view serves focus(), focusScope() and shortcuts(): the scope flag marks the second,
// non-empty bindings the third.
class FocusView final : public StatefulView {
 public:
  FocusOptions options;
  bool scope = false;
  std::vector<Shortcut> bindings;
  ViewPtr child;
  std::unique_ptr<StateBase> createState() const override;
};

class FocusState final : public State<FocusView> {
 public:
  void initState() override {
    attach();
    if (view().options.autofocus) {
      if (ViewRoot* root = context().root()) {
        // Whether something has the focus is checked when the callback runs, not here. If several
        // views ask for autofocus in the same frame, the first callback to take the focus wins and
        // the others leave it alone.
        root->addPostFrameCallback(async::whileAlive(lifetime(), [this] {
          if (node_ && node_->manager() && !node_->manager()->primaryFocus()) node_->requestFocus();
        }));
      }
    }
  }
  void didUpdateView(const FocusView& old) override {
    // detach() works from node_, the old node, so it is right even though view() already returns
    // the new options.
    if (old.options.node != view().options.node) {
      detach();
      attach();
    } else {
      configure();
    }
  }
  void dispose() override { detach(); }
  ViewPtr build(BuildContext&) override { return view().child; }

 private:
  void attach() {
    FocusNode* node = view().options.node;
    if (!node) {
      own_ = std::make_unique<FocusNode>(view().options.debugLabel);
      node = own_.get();
    }
    node_ = node;
    // A node from outside may be destroyed before this state; detach() asks this before touching
    // node_.
    nodeAlive_ = node->lifetime();
    configure();
    auto* element = dynamic_cast<Element*>(&context());
    ViewRoot* root = context().root();
    if (element && root) root->focusManager().attach(*node, *element, view().scope);
    wasFocused_ = node->hasFocus();
    listener_ = node->addListener([this] {
      const bool now = node_->hasFocus();
      // A listener may itself move the focus, so a notification can arrive when the state is the
      // one last reported. Comparing keeps onFocusChange to real changes.
      if (now == wasFocused_) return;
      wasFocused_ = now;
      if (view().options.onFocusChange) view().options.onFocusChange(now);
    });
  }
  void configure() {
    const FocusOptions& o = view().options;
    if (o.node) return;  // an outside node keeps its own settings
    // A scope never takes the focus itself, only the places in it do.
    node_->canRequestFocus = o.canRequestFocus && !view().scope;
    node_->skipTraversal = o.skipTraversal;
    // A shortcuts node is never focused or a Tab stop; it hears keys through the chain
    // dispatchKey() builds. The handler keeps its own copy of the bindings.
    if (!view().bindings.empty()) {
      auto bindings = view().bindings;
      node_->handlesUnfocused = true;
      node_->canRequestFocus = false;
      node_->skipTraversal = true;
      node_->onKey = [bindings](const KeyEvent& e) {
        for (const Shortcut& s : bindings) {
          if (s.combo.matches(e)) {
            // The first matching binding uses up the key, even without an action.
            if (s.action) s.action();
            return true;
          }
        }
        return false;
      };
    } else {
      node_->onKey = o.onKey;
    }
  }
  void detach() {
    if (node_ && !nodeAlive_.expired()) {
      // Removed before the focus is dropped, so taking the view down does not call
      // onFocusChange(false).
      node_->removeListener(listener_);
      if (ViewRoot* root = mounted() ? context().root() : nullptr) root->focusManager().detach(*node_);
      else if (node_->attached()) node_->unfocus();
    }
    node_ = nullptr;
    // If the owned node is still attached, its destructor detaches it.
    own_.reset();
  }
  std::unique_ptr<FocusNode> own_;
  FocusNode* node_ = nullptr;
  std::weak_ptr<void> nodeAlive_;
  int listener_ = 0;
  bool wasFocused_ = false;
};

std::unique_ptr<StateBase> FocusView::createState() const { return std::make_unique<FocusState>(); }

}  // namespace

ViewPtr focus(FocusOptions options, ViewPtr child) {
  auto v = std::make_shared<FocusView>();
  v->options = std::move(options);
  v->child = std::move(child);
  return v;
}

ViewPtr focusScope(ViewPtr child, FocusOptions options) {
  auto v = std::make_shared<FocusView>();
  v->options = std::move(options);
  v->scope = true;
  v->child = std::move(child);
  return v;
}

ViewPtr shortcuts(std::vector<Shortcut> bindings, ViewPtr child) {
  auto v = std::make_shared<FocusView>();
  v->bindings = std::move(bindings);
  v->child = std::move(child);
  return v;
}

}  // namespace selvane::ui
