#pragma once

#include <QAccessible>
#include <QString>
#include <memory>

#include "toolkit/ui/core/semantics.h"

class QWindow;

namespace selvane::ui {

class ViewRoot;

// How one semantics node looks to assistive technology. A named role wins
// ("switch", "dialog" ...); then a toggle or check is a check box, a
// selectable control a page tab (the tab bar, the icon rail), a button a
// button, a header a heading; anything else is text (a group when it only
// holds other nodes).
QAccessible::Role accessibleRole(const SemanticsData& data, bool hasChildren);
QAccessible::State accessibleState(const SemanticsData& data);
// The hint, after the value when the value has no other way to the desktop's
// bridge (it carries a value only for range controls, and no attributes).
QString accessibleDescription(const SemanticsData& data);
// Whether the node offers the "press" action: an enabled control.
bool accessiblePressable(const SemanticsData& data);

// Shows the semantics tree of a window's root to the desktop's assistive
// technology: the window's accessible children are the tree's nodes, each
// with its role, label, hint, value, states and place on the screen, and a
// control's "press" is a tap at its centre. The tree is read when a client
// first asks for it, and from then on follows the frames while the
// platform's accessibility is active, telling it what changed; without a
// listener a frame costs nothing more.
class WindowAccessibility {
 public:
  WindowAccessibility(QWindow& window, ViewRoot& root);
  ~WindowAccessibility();
  WindowAccessibility(const WindowAccessibility&) = delete;
  WindowAccessibility& operator=(const WindowAccessibility&) = delete;

  // After each frame the root draws.
  void frameDrawn();

  struct Tree;

 private:
  std::unique_ptr<Tree> tree_;
};

}  // namespace selvane::ui
