/*
 * Mirrors a view root's semantics tree as Qt accessibility interfaces. Free functions map
 * semantics data to a role, states and a description; a per-window Tree holds long-lived nodes,
 * matches them against a fresh read of the semantics and sends events for the differences. Clients
 * arrive through a factory that looks the window up in a process-wide table, and their first
 * question about children builds the nodes. Later frames either sync the tree or mark it stale.
 * Presses travel the other way, as a touch down and up dispatched to the root.
 */
#include "toolkit/host/window_accessibility.h"

#include <QAccessibleObject>
#include <QGuiApplication>
#include <QHash>
#include <QWindow>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/view_root.h"
#include "toolkit/ui/input/pointer_event.h"

namespace selvane::ui {

namespace {

// The pointer of the taps a "press" sends; no finger or mouse uses it.
constexpr int kAccessibilityPointer = 90;

struct NamedRole {
  std::string_view name;
  QAccessible::Role role;
};
// Matched exactly, case included. A role name that is not listed falls through to the flag tests
// in accessibleRole().
constexpr NamedRole kNamedRoles[] = {
    {"alert", QAccessible::AlertMessage},
    {"status", QAccessible::Notification},
    {"progressbar", QAccessible::ProgressBar},
    {"dialog", QAccessible::Dialog},
    {"drawer", QAccessible::Pane},
    {"menu", QAccessible::PopupMenu},
    {"textField", QAccessible::EditableText},
    {"image", QAccessible::Graphic},
    {"switch", QAccessible::CheckBox},
    {"checkbox", QAccessible::CheckBox},
    {"radio", QAccessible::RadioButton},
};

// Roles that carry the press action. EditableText is left out: accessibleState() makes it
// focusable by itself, and it offers no press.
bool interactiveRole(QAccessible::Role role) {
  return role == QAccessible::Button || role == QAccessible::PageTab || role == QAccessible::CheckBox ||
         role == QAccessible::RadioButton;
}

// A progress bar's value ("42%") as the number a range control reports.
std::optional<double> percentOf(const std::string& value) {
  // A lone "%" has no digits to parse, hence the minimum of two characters.
  if (value.size() < 2 || value.back() != '%') return std::nullopt;
  double number = 0;
  const char* end = value.data() + value.size() - 1;
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  // from_chars accepts a numeric prefix, so the stop position must be checked too: "42%" stops
  // right at the percent sign and gives 42, while "42 %" stops at the space and is rejected.
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// A progress bar whose value is no percentage, such as "loading", is not range valued; its text
// then goes into the description instead.
bool rangeValued(QAccessible::Role role, const SemanticsData& data) {
  return role == QAccessible::ProgressBar && percentOf(data.value);
}

// A value the states already tell: a check box's mixed state.
bool valueInState(QAccessible::Role role, const SemanticsData& data) {
  return role == QAccessible::CheckBox && data.value == "mixed";
}

}  // namespace

// The order of the tests decides when several flags are set: a selectable button becomes a page
// tab, not a button.
QAccessible::Role accessibleRole(const SemanticsData& data, bool hasChildren) {
  for (const NamedRole& named : kNamedRoles) {
    if (data.role == named.name) return named.role;
  }
  // Tests whether the flags are present, not what they hold: a switch that is off is still a check
  // box.
  if (data.toggled || data.checked) return QAccessible::CheckBox;
  if (data.selected) return QAccessible::PageTab;
  if (data.button) return QAccessible::Button;
  if (data.header) return QAccessible::Heading;
  // The one place where hasChildren counts. Callers that pass false may get StaticText for a
  // group, so they must not tell these two roles apart.
  if (data.label.empty() && hasChildren) return QAccessible::Grouping;
  return QAccessible::StaticText;
}

QAccessible::State accessibleState(const SemanticsData& data) {
  const QAccessible::Role role = accessibleRole(data, false);
  QAccessible::State state;
  state.disabled = data.disabled;
  // Being selectable follows from the flag being present, whatever the role; its value tells
  // whether the node is selected now.
  if (data.selected) {
    state.selectable = true;
    state.selected = *data.selected;
  }
  if (role == QAccessible::CheckBox || role == QAccessible::RadioButton) {
    state.checkable = true;
    // A toggle wins over a check when both are present; with neither, a named "checkbox" reads as
    // unchecked.
    state.checked = data.toggled.value_or(data.checked.value_or(false));
    // Mixed overrides whatever the flags said, so a client never sees checked and mixed together.
    if (valueInState(role, data)) {
      state.checked = false;
      state.checkStateMixed = true;
    }
  }
  if (role == QAccessible::EditableText) {
    state.editable = !data.disabled;
    state.focusable = !data.disabled;
  }
  if (interactiveRole(role) && !data.disabled) state.focusable = true;
  return state;
}

// With value "3 new" and hint "Opens the inbox" a button gives "3 new, Opens the inbox"; a
// progress bar at "42%" gives its hint alone, because the value interface carries the number.
QString accessibleDescription(const SemanticsData& data) {
  const QAccessible::Role role = accessibleRole(data, false);
  QString description;
  if (!data.value.empty() && !rangeValued(role, data) && !valueInState(role, data)) {
    description = QString::fromStdString(data.value);
  }
  if (!data.hint.empty()) {
    if (!description.isEmpty()) description += QStringLiteral(", ");
    description += QString::fromStdString(data.hint);
  }
  return description;
}

bool accessiblePressable(const SemanticsData& data) {
  return !data.disabled && interactiveRole(accessibleRole(data, false));
}

// ---------------------------------------------------------------------------

namespace {

class AccessibleNode;

// Windows with a live WindowAccessibility, keyed by address. The entries own nothing: the
// constructor adds one and the destructor takes it out.
QHash<const QObject*, WindowAccessibility::Tree*>& accessibleTrees() {
  static QHash<const QObject*, WindowAccessibility::Tree*> all;
  return all;
}

void notifyAccessibility(QAccessibleInterface* node, QAccessible::Event type) {
  QAccessibleEvent event(node, type);
  QAccessible::updateAccessibility(&event);
}

// The flags set in `changed` name the states that differ, not their new values; a client reads
// those from state().
void notifyStates(QAccessibleInterface* node, QAccessible::State changed) {
  QAccessibleStateChangeEvent event(node, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

// The accessible side of one window. It borrows the window and the root, so both must outlive it,
// and its node pointers are non-owning in the C++ sense: Qt's cache deletes the nodes when drop()
// asks.
struct WindowAccessibility::Tree {
  Tree(QWindow& w, ViewRoot& r) : window(w), root(r) {}
  ~Tree();

  QWindow& window;
  ViewRoot& root;
  std::vector<AccessibleNode*> top;  // the window's children
  bool built = false;                // a client has asked for them
  bool stale = false;                // frames went by while nobody listened

  const std::vector<AccessibleNode*>& current();
  void sync(bool notify);
  void syncChildren(AccessibleNode* parent, std::vector<AccessibleNode*>& nodes,
                    const std::vector<SemanticsNode>& fresh, bool notify);
  void update(AccessibleNode& node, const SemanticsNode& fresh, bool notify);
  AccessibleNode* make(const SemanticsNode& fresh, AccessibleNode* parent, QAccessible::Role role);
  void drop(AccessibleNode* node);
  // Out of the window: a page kept alive beside the one shown, a row
  // scrolled away but still built.
  bool outside(const QRectF& area) const { return !area.intersects(QRectF(QPointF(), root.media().size)); }
  // Rounds outward, so the screen rectangle covers the whole area: with the window at x = 100, an
  // area from 10.4 to 20.6 becomes 110 to 121.
  QRect toScreen(const QRectF& area) const {
    return area.translated(window.mapToGlobal(QPointF(0, 0))).toAlignedRect();
  }
  QAccessibleInterface* windowInterface() const { return QAccessible::queryAccessibleInterface(&window); }
  void press(QPointF at);
};

namespace {

QAccessibleInterface* childAtPoint(const std::vector<AccessibleNode*>& children, int x, int y);

// One semantics node; owned by Qt's accessibility cache once registered, and
// deleted through it when it leaves the tree.
class AccessibleNode final : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleValueInterface {
 public:
  AccessibleNode(WindowAccessibility::Tree* tree, AccessibleNode* parent, QAccessible::Role role)
      : tree_(tree), parent_(parent), role_(role) {}

  WindowAccessibility::Tree* tree_;  // none once gone from the tree
  AccessibleNode* parent_;           // none at the top: the window
  std::vector<AccessibleNode*> children_;
  // Fixed for the node's life. Matching demands an equal role, so a control that changes its role
  // gets a new node.
  QAccessible::Role role_;
  // Whether the value interface is offered; fixed like the role, because clients may hold on to
  // the interfaces they were given.
  bool valued_ = false;
  // A copy from the last sync. Queries on a node answer from it and do not read the root.
  SemanticsData data_;
  QRectF area_;  // root coordinates
  bool outside_ = false;  // nothing of it within the window: not showing
  // The handle from registration; drop() needs it to have Qt delete the node.
  QAccessible::Id id_ = 0;

  // QAccessibleInterface
  bool isValid() const override { return tree_ != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return tree_ ? &tree_->window : nullptr; }
  // A top node has no parent node and answers with the window's interface, which closes the chain
  // upwards.
  QAccessibleInterface* parent() const override {
    if (parent_) return parent_;
    return tree_ ? tree_->windowInterface() : nullptr;
  }
  QAccessibleInterface* child(int index) const override {
    return index >= 0 && index < int(children_.size()) ? children_[std::size_t(index)] : nullptr;
  }
  int childCount() const override { return int(children_.size()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (children_[i] == child) return int(i);
    }
    return -1;
  }
  // Looks at direct children only; a client that wants the deepest node asks again on the result.
  QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(children_, x, y); }
  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name: return QString::fromStdString(data_.label);
      case QAccessible::Description: return accessibleDescription(data_);
      case QAccessible::Value: return QString::fromStdString(data_.value);
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Mapped to the screen on each call, so moving the window needs no sync.
  QRect rect() const override { return tree_ ? tree_->toScreen(area_) : QRect(); }
  QAccessible::Role role() const override { return role_; }
  QAccessible::State state() const override {
    QAccessible::State state = accessibleState(data_);
    // Added here because accessibleState() sees only the semantics data and knows nothing of the
    // place.
    state.offscreen = outside_;
    return state;
  }
  // The explicit casts are needed: the result travels as void*, and each base class sits at its
  // own offset within the node.
  void* interface_cast(QAccessible::InterfaceType type) override {
    // By role, not by the moment's state, so the set a client caches holds.
    if (type == QAccessible::ActionInterface && interactiveRole(role_)) {
      return static_cast<QAccessibleActionInterface*>(this);
    }
    if (type == QAccessible::ValueInterface && valued_) return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
  }

  // QAccessibleActionInterface: "press" taps the control's centre.
  QStringList actionNames() const override {
    // A disabled control keeps its action interface but lists no action.
    return accessiblePressable(data_) ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    // Checked again at the call, since the control may have been disabled after the client read
    // the action names.
    if (!tree_ || name != pressAction() || !accessiblePressable(data_)) return;
    // The tap may change the tree; nothing of this node is read after it.
    tree_->press(area_.center());
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // QAccessibleValueInterface: a progress bar's percentage, read only.
  QVariant currentValue() const override { return percentOf(data_.value).value_or(0); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }
};

// The topmost child under a point (screen coordinates): the last painted.
QAccessibleInterface* childAtPoint(const std::vector<AccessibleNode*>& children, int x, int y) {
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if ((*it)->rect().contains(x, y)) return *it;
  }
  return nullptr;
}

// The window: its children are the top nodes of the semantics tree.
class AccessibleHostWindow final : public QAccessibleObject {
 public:
  explicit AccessibleHostWindow(QWindow* window) : QAccessibleObject(window) {}

  // The interface can outlive the WindowAccessibility; without a tree in the table it reports
  // itself invalid.
  bool isValid() const override { return QAccessibleObject::isValid() && tree(); }
  QWindow* window() const override { return hostWindow(); }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
  // Counting the children already reads the semantics: current() builds or catches up first.
  int childCount() const override { return tree() ? int(tree()->current().size()) : 0; }
  QAccessibleInterface* child(int index) const override {
    if (!tree()) return nullptr;
    const auto& top = tree()->current();
    return index >= 0 && index < int(top.size()) ? top[std::size_t(index)] : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!tree()) return -1;
    const auto& top = tree()->current();
    for (std::size_t i = 0; i < top.size(); ++i) {
      if (top[i] == child) return int(i);
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    return tree() ? childAtPoint(tree()->current(), x, y) : nullptr;
  }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? hostWindow()->title() : QString();
  }
  QRect rect() const override { return hostWindow()->geometry(); }
  QAccessible::Role role() const override { return QAccessible::Window; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.focusable = true;
    state.active = hostWindow()->isActive();
    state.invisible = !hostWindow()->isVisible();
    return state;
  }

 private:
  QWindow* hostWindow() const { return static_cast<QWindow*>(object()); }
  // Looked up on each call instead of stored, so an interface that a client still holds finds
  // nothing, rather than a dangling pointer, once the tree is gone.
  WindowAccessibility::Tree* tree() const { return object() ? accessibleTrees().value(object()) : nullptr; }
};

// Qt calls this for objects of many kinds. Null leaves them to other factories, and the cast holds
// because only windows are ever put in the table.
QAccessibleInterface* hostWindowInterface(const QString&, QObject* object) {
  if (!accessibleTrees().contains(object)) return nullptr;
  return new AccessibleHostWindow(static_cast<QWindow*>(object));
}

}  // namespace

// ---------------------------------------------------------------------------

WindowAccessibility::Tree::~Tree() {
  // No events here: the nodes are just handed back to Qt for deletion.
  for (AccessibleNode* node : top) drop(node);
}

const std::vector<AccessibleNode*>& WindowAccessibility::Tree::current() {
  // A client that asks has seen nothing of a tree not yet read; one that
  // fell behind while nobody listened hears what changed.
  if (!built || stale) sync(built && QAccessible::isActive());
  return top;
}

void WindowAccessibility::Tree::sync(bool notify) {
  const SemanticsNode fresh = root.semantics();
  // Both flags are set before events go out, so a client that asks for children from inside an
  // event gets the current list instead of starting a second sync.
  built = true;
  stale = false;
  // The root semantics node itself is not shown; the window stands in its place and takes its
  // children.
  syncChildren(nullptr, top, fresh.children, notify);
}

// Keeps the nodes that are still there (same role and label, in order; else
// the same role in the same place, whose label changed), so a client's
// references and caches stay good; tells what went and what came.
void WindowAccessibility::Tree::syncChildren(AccessibleNode* parent, std::vector<AccessibleNode*>& nodes,
                                             const std::vector<SemanticsNode>& fresh, bool notify) {
  const std::size_t count = fresh.size();
  std::vector<QAccessible::Role> roles(count);
  std::vector<bool> valued(count);
  for (std::size_t i = 0; i < count; ++i) {
    roles[i] = accessibleRole(fresh[i].data, !fresh[i].children.empty());
    valued[i] = rangeValued(roles[i], fresh[i].data);
  }
  // The least two nodes must share to be the same one. A progress bar going from "loading" to
  // "42%" fails on valued_ and is replaced, since it gains an interface.
  auto alike = [&](std::size_t i, std::size_t k) {
    return nodes[k]->role_ == roles[i] && nodes[k]->valued_ == valued[i];
  };

  // For each fresh node the index of the old node it continues, or -1. Matched indices rise
  // strictly, so kept nodes never change their relative order.
  std::vector<std::ptrdiff_t> match(count, -1);
  std::vector<bool> kept(nodes.size(), false);
  // First pass, by role and label. Old A B C against fresh B C D, all of one role, pairs B with 1
  // and C with 2; A and D stay unmatched. Moving `from` past each hit keeps the order and stops
  // two equal labels from claiming one node.
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = from; k < nodes.size(); ++k) {
      if (alike(i, k) && nodes[k]->data_.label == fresh[i].data.label) {
        match[i] = std::ptrdiff_t(k);
        kept[k] = true;
        from = k + 1;
        break;
      }
    }
  }
  // Second pass, for the gaps between matches. Old "Save", "Inbox 3", "Quit" against "Save",
  // "Inbox 4", "Quit" leaves fresh 1 open with low = 1 and high = 2, so old 1 is kept and only its
  // name changes.
  std::size_t low = 0;
  for (std::size_t i = 0; i < count;) {
    if (match[i] >= 0) {
      low = std::size_t(match[i]) + 1;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < count && match[end] < 0) ++end;
    const std::size_t high = end < count ? std::size_t(match[end]) : nodes.size();
    // Both sides step together: a pair of unlike roles is skipped on both, not searched further.
    // The old nodes between low and high are all still free, because the first pass matches in
    // order.
    for (std::size_t f = i, k = low; f < end && k < high; ++f, ++k) {
      if (alike(f, k)) {
        match[f] = std::ptrdiff_t(k);
        kept[k] = true;
      }
    }
    i = end;
  }

  // What went is told while it is still in place.
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (!kept[k] && notify) notifyAccessibility(nodes[k], QAccessible::ObjectDestroyed);
  }
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    // Deleting waits for its own loop, so every destroyed event goes out while the siblings still
    // exist. Descendants go along with the node and send no event of their own.
    if (!kept[k]) drop(nodes[k]);
  }
  std::vector<AccessibleNode*> next;
  std::vector<AccessibleNode*> added;
  next.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (match[i] >= 0) {
      next.push_back(nodes[std::size_t(match[i])]);
    } else {
      // Builds the whole subtree silently; one created event for its top node follows below.
      next.push_back(make(fresh[i], parent, roles[i]));
      added.push_back(next.back());
    }
  }
  // The new list is in place before the created events, so a client that reacts by listing the
  // children finds the new node.
  nodes = std::move(next);
  if (notify) {
    for (AccessibleNode* node : added) notifyAccessibility(node, QAccessible::ObjectCreated);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // By now `nodes` runs parallel to `fresh`, and match[i] only tells kept from new. New nodes
    // are skipped, as make() has already filled them.
    if (match[i] >= 0) update(*nodes[i], fresh[i], notify);
  }
}

void WindowAccessibility::Tree::update(AccessibleNode& node, const SemanticsNode& fresh, bool notify) {
  // The new data is stored before any event, so a client that queries the node in response reads
  // the new values; the old copy serves the comparisons below.
  const SemanticsData before = std::exchange(node.data_, fresh.data);
  // A move alone sends no event; rect() gives the new place when asked.
  node.area_ = fresh.rect;
  // Depends on the root's size as well as the rectangle, so resizing the window can flip it while
  // the node stays put.
  const bool wasOutside = std::exchange(node.outside_, outside(fresh.rect));
  if (notify && wasOutside != node.outside_) {
    QAccessible::State changed;
    changed.offscreen = true;
    notifyStates(&node, changed);
    // What Qt's AT-SPI bridge tells as the "showing" state.
    notifyAccessibility(&node, node.outside_ ? QAccessible::ObjectHide : QAccessible::ObjectShow);
  }
  if (notify && !(before == node.data_)) {
    if (before.label != node.data_.label) notifyAccessibility(&node, QAccessible::NameChanged);
    // Compares the finished texts, not the hints, because a changed value shows up in the
    // description of some roles.
    if (accessibleDescription(before) != accessibleDescription(node.data_)) {
      notifyAccessibility(&node, QAccessible::DescriptionChanged);
    }
    // Goes out as a value event, since a range control's value is kept out of the description.
    if (node.valued_ && before.value != node.data_.value) {
      QAccessibleValueChangeEvent event(&node, node.currentValue());
      QAccessible::updateAccessibility(&event);
    }
    // One event a kind of state: bridges read one from each.
    const QAccessible::State was = accessibleState(before), now = accessibleState(node.data_);
    QAccessible::State changed;
    // Checked and mixed share one event: going from mixed to checked changes both flags but is
    // told once.
    if (was.checked != now.checked || was.checkStateMixed != now.checkStateMixed) {
      changed = {};
      changed.checked = true;
      notifyStates(&node, changed);
    }
    if (was.disabled != now.disabled) {
      changed = {};
      changed.disabled = true;
      notifyStates(&node, changed);
    }
    if (was.selected != now.selected) {
      changed = {};
      changed.selected = true;
      notifyStates(&node, changed);
      // Qt's AT-SPI bridge tells a change of "selected" from these only.
      notifyAccessibility(&node, now.selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
    }
    // Disabling a button changes both disabled and focusable, and so sends two events.
    if (was.focusable != now.focusable) {
      changed = {};
      changed.focusable = true;
      notifyStates(&node, changed);
    }
  }
  // Runs even when this node's own data is unchanged, as a difference may lie deeper down.
  syncChildren(&node, node.children_, fresh.children, notify);
}

AccessibleNode* WindowAccessibility::Tree::make(const SemanticsNode& fresh, AccessibleNode* parent,
                                                QAccessible::Role role) {
  auto* node = new AccessibleNode(this, parent, role);
  node->data_ = fresh.data;
  node->area_ = fresh.rect;
  node->outside_ = outside(fresh.rect);
  node->valued_ = rangeValued(role, fresh.data);
  // From here Qt's cache owns the node; it must be deleted through this id and not with delete.
  node->id_ = QAccessible::registerAccessibleInterface(node);
  node->children_.reserve(fresh.children.size());
  for (const SemanticsNode& child : fresh.children) {
    node->children_.push_back(make(child, node, accessibleRole(child.data, !child.children.empty())));
  }
  return node;
}

// Children go first, while the list that names them still exists. The caller must not touch the
// node afterwards, and has to remove or replace its own pointer to it.
void WindowAccessibility::Tree::drop(AccessibleNode* node) {
  for (AccessibleNode* child : node->children_) drop(child);
  node->children_.clear();
  // Makes isValid() false and turns doAction() into a no-op for a call that arrives during the
  // deletion.
  node->tree_ = nullptr;
  QAccessible::deleteAccessibleInterface(node->id_);
}

// The point is in root coordinates. The tap goes through the normal pointer path, so whatever the
// root finds at that point receives it.
void WindowAccessibility::Tree::press(QPointF at) {
  PointerEvent e;
  e.pointer = kAccessibilityPointer;
  e.kind = PointerKind::touch;
  e.position = at;
  // Taken once for both events, so down and up carry the same stamp and the press has no length.
  e.timeStamp =
      std::chrono::duration_cast<std::chrono::microseconds>(async::Scheduler::current().now().time_since_epoch());
  e.phase = PointerPhase::down;
  e.buttons = 1;
  root.dispatchPointer(e);
  e.phase = PointerPhase::up;
  e.buttons = 0;
  root.dispatchPointer(e);
}

// ---------------------------------------------------------------------------

WindowAccessibility::WindowAccessibility(QWindow& window, ViewRoot& root)
    : tree_(std::make_unique<Tree>(window, root)) {
  // The factory is installed once per process, however many windows there are. It can stay in
  // place, because it declines windows that are not in the table.
  static const bool installed = [] {
    QAccessible::installFactory(&hostWindowInterface);
    return true;
  }();
  (void)installed;
  accessibleTrees().insert(&window, tree_.get());
}

WindowAccessibility::~WindowAccessibility() {
  // Leaves the table before the nodes die, so a query during their deletion finds no tree.
  accessibleTrees().remove(&tree_->window);
  tree_.reset();
}

// A tree nobody asked for stays unread. With accessibility inactive the frame is only noted as
// missed, and the next active frame or child query catches up in a single sync.
void WindowAccessibility::frameDrawn() {
  if (!tree_->built) return;  // nobody has asked
  if (!QAccessible::isActive()) {
    tree_->stale = true;
    return;
  }
  tree_->sync(true);
}

}  // namespace selvane::ui
