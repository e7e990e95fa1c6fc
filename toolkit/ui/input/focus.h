#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {

class Element;
class FocusManager;

enum class KeyPhase { down, repeat, up };

// Key codes and modifier bits are Qt's (Qt::Key, Qt::KeyboardModifier).
struct KeyEvent {
  KeyPhase phase = KeyPhase::down;
  int key = 0;
  int modifiers = 0;
  std::string text;
};

// A key with its modifiers, as a shortcut names it.
struct KeyCombo {
  int key = 0;
  int modifiers = 0;
  // Down and repeat events of exactly this key and these modifiers (the
  // keypad bit is ignored).
  bool matches(const KeyEvent& event) const;
  bool operator==(const KeyCombo&) const = default;
};

// One place in the tree that can hold the keyboard focus, or a scope that
// groups such places for Tab traversal. Owned by a state (or by the focus view
// that made it) and attached to the tree by a focus view.
class FocusNode {
 public:
  explicit FocusNode(std::string debugLabel = {});
  ~FocusNode();
  FocusNode(const FocusNode&) = delete;
  FocusNode& operator=(const FocusNode&) = delete;

  // This node, or one below it, holds the focus.
  bool hasFocus() const;
  // This node itself holds the focus.
  bool hasPrimaryFocus() const;
  // Takes the focus (when attached and allowed); notifies the listeners.
  void requestFocus();
  void unfocus();
  bool attached() const { return manager_ != nullptr; }
  FocusManager* manager() const { return manager_; }

  std::string debugLabel;
  bool canRequestFocus = true;
  bool skipTraversal = false;
  // For a scope: Tab wraps inside it; false lets Tab go on past its ends to
  // the places around it.
  bool holdsTraversal = true;
  // Sees the keys while this node or one below it has the focus; returns
  // whether it used the key (then nothing else sees it).
  std::function<bool(const KeyEvent&)> onKey;
  // Gets keys even when nothing has the focus (shortcuts).
  bool handlesUnfocused = false;

  int addListener(std::function<void()> listener);
  void removeListener(int id);
  // Expires when the node is destroyed.
  std::weak_ptr<void> lifetime() const { return alive_; }

 private:
  friend class FocusManager;
  void notify();
  FocusManager* manager_ = nullptr;
  Element* element_ = nullptr;
  bool scope_ = false;
  std::map<int, std::function<void()>> listeners_;
  int nextId_ = 1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Keeps the focus of one view root: which node holds it, Tab traversal, and
// key events to the focused node and up its ancestors.
class FocusManager {
 public:
  explicit FocusManager(Element* root) : root_(root) {}
  ~FocusManager();

  FocusNode* primaryFocus() const { return primary_; }
  void attach(FocusNode& node, Element& element, bool scope);
  void detach(FocusNode& node);
  void setPrimary(FocusNode* node);

  // Returns whether a node used the key. Unused Tab and Shift+Tab move the
  // focus to the next or previous node in tree order, within the scope of the
  // focused node.
  bool dispatchKey(const KeyEvent& event);
  bool focusNext(bool backwards = false);

  // The focus nodes above `node` (nearest first).
  std::vector<FocusNode*> ancestorsOf(const FocusNode& node) const;

 private:
  std::vector<FocusNode*> inTreeOrder() const;
  Element* root_;
  FocusNode* primary_ = nullptr;
  std::map<Element*, FocusNode*> byElement_;
};

struct FocusOptions {
  // The node to attach; none: the view makes and owns one.
  FocusNode* node = nullptr;
  std::function<bool(const KeyEvent&)> onKey;
  std::function<void(bool)> onFocusChange;
  bool autofocus = false;
  bool canRequestFocus = true;
  bool skipTraversal = false;
  std::string debugLabel;
};

// A place that can take the keyboard focus.
ViewPtr focus(FocusOptions options, ViewPtr child);
// Groups focus places: Tab moves within the scope of the focused node.
ViewPtr focusScope(ViewPtr child, FocusOptions options = {});

struct Shortcut {
  KeyCombo combo;
  std::function<void()> action;
};
// Runs an action when its keys are pressed while the focus is inside, or
// while nothing has the focus.
ViewPtr shortcuts(std::vector<Shortcut> bindings, ViewPtr child);

}  // namespace selvane::ui
