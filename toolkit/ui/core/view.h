#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "toolkit/ui/core/geometry.h"

namespace selvane::ui {

class Element;
class RenderBox;
class StateBase;
class ViewRoot;
class InheritedView;
struct MediaData;

// Identifies a view among its siblings across rebuilds, so its element (and
// state) follows it when the list is reordered.
struct Key {
  std::string value;
  Key() = default;
  Key(std::string v) : value(std::move(v)) {}          // NOLINT
  Key(const char* v) : value(v) {}                     // NOLINT
  Key(long long v) : value("#") { value += std::to_string(v); }  // NOLINT
  Key(int v) : Key(static_cast<long long>(v)) {}        // NOLINT
  bool operator==(const Key&) const = default;
};

// An immutable description of a piece of UI. Views are cheap, shared and
// rebuilt freely; the element tree keeps what lives across rebuilds.
class View : public std::enable_shared_from_this<View> {
 public:
  virtual ~View() = default;
  virtual std::unique_ptr<Element> createElement() const = 0;
  // The type name used by the tester's finders and in error logs: the class
  // name, or what a made-by-function view calls itself ("Row", "Padding").
  virtual std::string typeName() const;

  std::optional<Key> key;
};

using ViewPtr = std::shared_ptr<const View>;

template <class V, class... Args>
std::shared_ptr<const V> make(Args&&... args) {
  return std::make_shared<const V>(std::forward<Args>(args)...);
}

// What a view's build sees of its place in the tree.
class BuildContext {
 public:
  virtual ~BuildContext() = default;

  // The nearest scope of type T above, registering this context as its
  // dependant (rebuilt when the scope's update rule says so). Null if none.
  template <class T>
  const T* dependOn() {
    return static_cast<const T*>(dependOnInherited(typeid(T)));
  }
  // The nearest scope of type T above, without a dependency.
  template <class T>
  const T* find() const {
    return static_cast<const T*>(findInherited(typeid(T)));
  }
  // The nearest state of type S above.
  template <class S>
  S* findAncestorState() const {
    for (StateBase* s : ancestorStates()) {
      if (auto* hit = dynamic_cast<S*>(s)) return hit;
    }
    return nullptr;
  }

  // The media data in force (dependency registered). Defaults when no scope.
  const MediaData& media();

  // The size of this context's render box after the last layout, if laid out.
  virtual std::optional<QSizeF> size() const = 0;
  virtual ViewRoot* root() const = 0;

 protected:
  virtual const InheritedView* dependOnInherited(const std::type_info& type) = 0;
  virtual const InheritedView* findInherited(const std::type_info& type) const = 0;
  virtual std::vector<StateBase*> ancestorStates() const = 0;
};

// A view built from its inputs alone.
class StatelessView : public View {
 public:
  virtual ViewPtr build(BuildContext& context) const = 0;
  std::unique_ptr<Element> createElement() const override;
};

// A view whose element keeps a State across rebuilds.
class StatefulView : public View {
 public:
  virtual std::unique_ptr<StateBase> createState() const = 0;
  std::unique_ptr<Element> createElement() const override;
};

class StatefulElement;

class StateBase {
 public:
  virtual ~StateBase();

  virtual void initState() {}
  virtual void didChangeDependencies() {}
  virtual void dispose() {}
  virtual ViewPtr build(BuildContext& context) = 0;

  bool mounted() const { return element_ != nullptr; }
  // Runs `change` and rebuilds this view in the next frame. Calls after
  // dispose are ignored, so late async continuations are harmless.
  void setState(const std::function<void()>& change = {});
  BuildContext& context() const;
  // Expires when the state is disposed: hand it to async continuations.
  std::weak_ptr<void> lifetime() const { return alive_; }

 protected:
  const View& viewBase() const { return *view_; }
  virtual void didUpdateViewBase(const View& oldView) = 0;

 private:
  friend class StatefulElement;
  StatefulElement* element_ = nullptr;
  std::shared_ptr<const View> view_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <class V>
class State : public StateBase {
 public:
  const V& view() const { return static_cast<const V&>(viewBase()); }
  // The view was replaced by a new one of the same type and key.
  virtual void didUpdateView(const V& oldView) { (void)oldView; }

 protected:
  void didUpdateViewBase(const View& oldView) final { didUpdateView(static_cast<const V&>(oldView)); }
};

// Carries data down the tree. Dependants are rebuilt when a new scope
// replaces this one and updateShouldNotify(old) says so.
class InheritedView : public View {
 public:
  ViewPtr child;
  virtual bool updateShouldNotify(const InheritedView& oldView) const = 0;
  std::unique_ptr<Element> createElement() const override;
};

// Typed convenience for scopes: `static const T& of(BuildContext&)`.
template <class Derived>
class Scope : public InheritedView {
 public:
  static const Derived* maybeOf(BuildContext& context) { return context.dependOn<Derived>(); }
  // A context without the scope above is a programming error.
  static const Derived& of(BuildContext& context);
  bool updateShouldNotify(const InheritedView& oldView) const final {
    return shouldNotify(static_cast<const Derived&>(oldView));
  }
  virtual bool shouldNotify(const Derived& oldView) const = 0;
};

[[noreturn]] void throwMissingScope(const char* type);

template <class Derived>
const Derived& Scope<Derived>::of(BuildContext& context) {
  const Derived* scope = context.dependOn<Derived>();
  if (!scope) throwMissingScope(typeid(Derived).name());
  return *scope;
}

// A view that lays out and paints through a render box.
class RenderView : public View {
 public:
  virtual std::unique_ptr<RenderBox> createRender() const = 0;
  // Copies this view's properties onto an existing render box of its type.
  virtual void updateRender(RenderBox& render) const { (void)render; }
  virtual std::span<const ViewPtr> childViews() const { return {}; }
  std::unique_ptr<Element> createElement() const override;
};

class SingleChildRenderView : public RenderView {
 public:
  ViewPtr child;
  std::span<const ViewPtr> childViews() const override {
    return child ? std::span<const ViewPtr>(&child, 1) : std::span<const ViewPtr>();
  }
};

class MultiChildRenderView : public RenderView {
 public:
  std::vector<ViewPtr> children;
  std::span<const ViewPtr> childViews() const override { return children; }
};

using BuildFunction = std::function<ViewPtr(BuildContext&)>;
using LayoutBuildFunction = std::function<ViewPtr(BuildContext&, const BoxConstraints&)>;

// Builds its child with its own context (for reading scopes close by).
ViewPtr builder(BuildFunction build);
// Builds its child during layout, with the incoming constraints.
ViewPtr layoutBuilder(LayoutBuildFunction build);
// Gives `child` a key without changing its type.
ViewPtr keyed(Key key, ViewPtr child);

// What replaces a view whose build failed. The default paints a red box with
// the message; the app can set its own.
using ErrorViewBuilder = std::function<ViewPtr(const std::string& message)>;
void setErrorViewBuilder(ErrorViewBuilder builder);
ViewPtr errorViewFor(const std::string& message);

}  // namespace selvane::ui
