#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {

class InheritedElement;
class PipelineOwner;
class RenderElement;

// Keeps the dirty elements and rebuilds them, shallowest first.
class BuildOwner {
 public:
  PipelineOwner* pipeline = nullptr;
  ViewRoot* root = nullptr;
  std::function<void()> requestFrame;
  int builds = 0;  // element rebuilds since the counter was reset

  void scheduleBuildFor(Element* element);
  void forget(Element* element);
  void buildDirtyElements();
  bool hasDirtyElements() const { return !dirty_.empty(); }

 private:
  std::vector<Element*> dirty_;
  std::vector<Element*> current_;
  bool building_ = false;
};

// The living instance of a view at one place in the tree.
class Element : public BuildContext {
 public:
  explicit Element(ViewPtr view);
  ~Element() override;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const View& view() const { return *view_; }
  const ViewPtr& viewPtr() const { return view_; }
  Element* parent() const { return parent_; }
  int depth() const { return depth_; }
  BuildOwner* owner() const { return owner_; }
  bool dirty() const { return dirty_; }
  bool isMounted() const { return mounted_; }

  virtual void mount(Element* parent, BuildOwner* owner);
  // Takes a new view of the same type and key.
  virtual void update(ViewPtr newView);
  virtual void unmount();
  virtual void visitChildren(const std::function<void(Element&)>& visit) const { (void)visit; }

  void markNeedsBuild();
  void rebuild();
  // Called when a scope this element depends on changed.
  virtual void didChangeDependencies() { markNeedsBuild(); }

  // The nearest render box at or below this element.
  virtual RenderBox* renderObject() const = 0;
  RenderElement* renderAncestor() const;
  virtual StateBase* state() const { return nullptr; }

  static bool canUpdate(const View& oldView, const View& newView);

  // BuildContext.
  std::optional<QSizeF> size() const override;
  ViewRoot* root() const override;

 protected:
  virtual void performRebuild() {}
  // Rebuilds now (after update() took a new view).
  void rebuildNow() {
    dirty_ = true;
    rebuild();
  }
  void setClean() { dirty_ = false; }
  std::unique_ptr<Element> updateChild(std::unique_ptr<Element> child, const ViewPtr& newView);
  const InheritedView* dependOnInherited(const std::type_info& type) override;
  const InheritedView* findInherited(const std::type_info& type) const override;
  std::vector<StateBase*> ancestorStates() const override;

  using InheritedMap = std::map<std::type_index, InheritedElement*>;
  std::shared_ptr<const InheritedMap> inherited_;

 private:
  friend class BuildOwner;
  friend class InheritedElement;
  ViewPtr view_;
  Element* parent_ = nullptr;
  BuildOwner* owner_ = nullptr;
  int depth_ = 0;
  bool dirty_ = true;
  bool mounted_ = false;
  std::set<InheritedElement*> dependencies_;
};

// An element that builds one child view.
class ComponentElement : public Element {
 public:
  using Element::Element;
  void mount(Element* parent, BuildOwner* owner) override;
  void unmount() override;
  void visitChildren(const std::function<void(Element&)>& visit) const override;
  RenderBox* renderObject() const override;
  Element* child() const { return child_.get(); }

 protected:
  virtual ViewPtr build() = 0;
  void performRebuild() override;
  void firstBuild();

 private:
  std::unique_ptr<Element> child_;
};

class StatelessElement final : public ComponentElement {
 public:
  using ComponentElement::ComponentElement;
  void update(ViewPtr newView) override;

 protected:
  ViewPtr build() override;
};

class StatefulElement final : public ComponentElement {
 public:
  explicit StatefulElement(ViewPtr view);
  ~StatefulElement() override;
  void mount(Element* parent, BuildOwner* owner) override;
  void update(ViewPtr newView) override;
  void unmount() override;
  void didChangeDependencies() override;
  StateBase* state() const override { return state_.get(); }

 protected:
  ViewPtr build() override;

 private:
  std::unique_ptr<StateBase> state_;
  bool dependenciesChanged_ = false;
};

class InheritedElement final : public ComponentElement {
 public:
  using ComponentElement::ComponentElement;
  void mount(Element* parent, BuildOwner* owner) override;
  void update(ViewPtr newView) override;
  void unmount() override;
  void addDependent(Element* element) { dependents_.insert(element); }
  void removeDependent(Element* element) { dependents_.erase(element); }
  std::size_t dependentCount() const { return dependents_.size(); }

 protected:
  ViewPtr build() override;

 private:
  std::set<Element*> dependents_;
};

// Builds through a function of the context (builder, keyed subtree).
class FunctionElement final : public ComponentElement {
 public:
  FunctionElement(ViewPtr view, std::function<ViewPtr(const View&, BuildContext&)> build)
      : ComponentElement(std::move(view)), build_(std::move(build)) {}
  void update(ViewPtr newView) override;

 protected:
  ViewPtr build() override { return build_(view(), *this); }

 private:
  std::function<ViewPtr(const View&, BuildContext&)> build_;
};

// An element with a render box; its child elements give the box's children.
class RenderElement : public Element {
 public:
  using Element::Element;
  ~RenderElement() override;
  void mount(Element* parent, BuildOwner* owner) override;
  void update(ViewPtr newView) override;
  void unmount() override;
  void visitChildren(const std::function<void(Element&)>& visit) const override;
  RenderBox* renderObject() const override { return render_.get(); }
  // Gives the render box the render boxes of the child elements, in order.
  void syncRenderChildren();

 protected:
  void updateChildren(std::span<const ViewPtr> views);
  std::unique_ptr<RenderBox> render_;
  bool updatingChildren_ = false;
  std::vector<std::unique_ptr<Element>> children_;
};

}  // namespace selvane::ui
