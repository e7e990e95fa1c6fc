/*
 * Keeps the tree of living elements in step with the immutable views that describe it. A mark from
 * setState or a changed scope queues an element with the BuildOwner, whose next pass rebuilds it;
 * the new view then goes through updateChild, which keeps, updates or replaces the child. Render
 * elements collect the boxes found below them and pass them to their own box. Scopes travel down
 * as a shared map taken at mount, and each dependency is recorded on both sides so that either end
 * can drop it. View callbacks that throw are logged, and the tree carries on.
 */
#include "toolkit/ui/core/element.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "toolkit/core/debug_print.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/pipeline_owner.h"
#include "toolkit/ui/core/render_box.h"

namespace selvane::ui {

namespace {

// Turns "a::Card<b::Item>" into "Card". The template arguments go first, since the last "::" may
// lie inside them and would give "Item>". If demangling fails, the raw name goes through the same
// cuts.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && out ? out.get() : name;
  // The tester finds views by their bare class name.
  if (auto lt = text.find('<'); lt != std::string::npos) text = text.substr(0, lt);
  if (auto colon = text.rfind("::"); colon != std::string::npos) text = text.substr(colon + 2);
  return text;
}

// Runs a view callback inside the error boundary.
template <class F>
bool guarded(const View& view, const char* what, F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    reportUncaught(std::string(what) + " " + view.typeName(), std::current_exception());
    return false;
  }
}

}  // namespace

std::string View::typeName() const { return demangle(typeid(*this).name()); }

void throwMissingScope(const char* type) {
  throw std::logic_error("no " + demangle(type) + " above this context");
}

const MediaData& BuildContext::media() {
  // Static because a reference is returned and must outlive the call.
  static const MediaData kDefault;
  const MediaScope* scope = dependOn<MediaScope>();
  return scope ? scope->data : kDefault;
}

std::unique_ptr<Element> StatelessView::createElement() const {
  return std::make_unique<StatelessElement>(shared_from_this());
}
std::unique_ptr<Element> StatefulView::createElement() const {
  return std::make_unique<StatefulElement>(shared_from_this());
}
std::unique_ptr<Element> InheritedView::createElement() const {
  return std::make_unique<InheritedElement>(shared_from_this());
}
std::unique_ptr<Element> RenderView::createElement() const {
  return std::make_unique<RenderElement>(shared_from_this());
}

// ---------------------------------------------------------------------------
// BuildOwner

void BuildOwner::scheduleBuildFor(Element* element) {
  // An element can be queued twice: marked, rebuilt through its parent's update, then marked
  // again. The second visit finds it clean and returns at once.
  dirty_.push_back(element);
  if (requestFrame) requestFrame();
}

void BuildOwner::forget(Element* element) {
  std::erase(dirty_, element);
  // Entries of the running batch are nulled, not erased, because buildDirtyElements walks it by
  // index and erasing would shift elements past the cursor.
  std::replace(current_.begin(), current_.end(), element, static_cast<Element*>(nullptr));
}

void BuildOwner::buildDirtyElements() {
  // A nested call returns at once; whatever it wanted built is in dirty_ and the outer loop picks
  // it up.
  if (building_) return;
  building_ = true;
  // Rebuilding may dirty more elements (scopes notify dependants); keep going
  // until none is left, shallowest first so a parent's rebuild covers its
  // children.
  while (!dirty_.empty()) {
    // Marks made during the batch land in the emptied dirty_ and form the next one. If elements at
    // depth 2 and 5 are both dirty, the one at 2 goes first; should that update the deeper one,
    // its own turn finds it clean.
    current_.swap(dirty_);
    dirty_.clear();
    std::sort(current_.begin(), current_.end(), [](Element* a, Element* b) { return a->depth() < b->depth(); });
    current_.erase(std::unique(current_.begin(), current_.end()), current_.end());
    for (std::size_t i = 0; i < current_.size(); ++i) {
      // An element unmounted by an earlier rebuild of this batch was nulled.
      if (Element* e = current_[i]) e->rebuild();
    }
    current_.clear();
  }
  building_ = false;
}

// ---------------------------------------------------------------------------
// Element

Element::Element(ViewPtr view) : view_(std::move(view)) {}

Element::~Element() = default;

// Compares the dynamic types, so two views of one class without keys match and the element with
// its state is kept.
bool Element::canUpdate(const View& oldView, const View& newView) {
  return typeid(oldView) == typeid(newView) && oldView.key == newView.key;
}

void Element::mount(Element* parent, BuildOwner* owner) {
  parent_ = parent;
  owner_ = owner;
  depth_ = parent ? parent->depth_ + 1 : 0;
  // The parent's map is shared, not copied; a scope makes its own extended copy. The root starts
  // with an empty map, so lookups after mount need no null check.
  inherited_ = parent ? parent->inherited_ : std::make_shared<const InheritedMap>();
  mounted_ = true;
}

void Element::update(ViewPtr newView) { view_ = std::move(newView); }

void Element::unmount() {
  // Both the scopes and the owner hold raw pointers to this element, so they must let go before it
  // is destroyed.
  for (InheritedElement* scope : dependencies_) scope->removeDependent(this);
  dependencies_.clear();
  if (owner_) owner_->forget(this);
  mounted_ = false;
}

void Element::markNeedsBuild() {
  // An element starts out dirty, so setState inside initState returns here and is covered by the
  // first build that follows.
  if (!mounted_ || dirty_) return;
  dirty_ = true;
  if (owner_) owner_->scheduleBuildFor(this);
}

void Element::rebuild() {
  if (!mounted_ || !dirty_) return;
  if (owner_) ++owner_->builds;
  performRebuild();
  // Cleared only after the build, so a mark the element puts on itself while building is absorbed
  // instead of queued again.
  dirty_ = false;
}

RenderElement* Element::renderAncestor() const {
  for (Element* e = parent_; e; e = e->parent_) {
    if (auto* r = dynamic_cast<RenderElement*>(e)) return r;
  }
  return nullptr;
}

std::optional<QSizeF> Element::size() const {
  RenderBox* box = renderObject();
  if (!box || !box->hasSize()) return std::nullopt;
  return box->size();
}

ViewRoot* Element::root() const { return owner_ ? owner_->root : nullptr; }

// Takes over the old child and returns the one to keep. A null view removes the child, a matching
// view updates it in place, and otherwise the old child is unmounted before its successor is
// created.
std::unique_ptr<Element> Element::updateChild(std::unique_ptr<Element> child, const ViewPtr& newView) {
  if (!newView) {
    if (child) child->unmount();
    return nullptr;
  }
  if (child) {
    // The very same view object means nothing changed from above, so the whole subtree is skipped.
    // Marked elements inside it are still rebuilt from the queue.
    if (child->view_ == newView) return child;
    if (canUpdate(*child->view_, *newView)) {
      child->update(newView);
      return child;
    }
    child->unmount();
    child.reset();
  }
  auto fresh = newView->createElement();
  fresh->mount(this, owner_);
  return fresh;
}

// Finds the nearest scope of exactly this type and subscribes to it: the scope notifies this
// element, and unmount uses dependencies_ to unsubscribe.
const InheritedView* Element::dependOnInherited(const std::type_info& type) {
  auto it = inherited_->find(std::type_index(type));
  if (it == inherited_->end()) return nullptr;
  InheritedElement* scope = it->second;
  scope->addDependent(this);
  dependencies_.insert(scope);
  return static_cast<const InheritedView*>(&scope->view());
}

// Reads the scope without subscribing, so a later change to it does not rebuild the caller.
const InheritedView* Element::findInherited(const std::type_info& type) const {
  auto it = inherited_->find(std::type_index(type));
  return it == inherited_->end() ? nullptr : static_cast<const InheritedView*>(&it->second->view());
}

std::vector<StateBase*> Element::ancestorStates() const {
  std::vector<StateBase*> out;
  for (Element* e = parent_; e; e = e->parent_) {
    if (StateBase* s = e->state()) out.push_back(s);
  }
  return out;
}

// ---------------------------------------------------------------------------
// ComponentElement

void ComponentElement::mount(Element* parent, BuildOwner* owner) {
  Element::mount(parent, owner);
  firstBuild();
}

void ComponentElement::firstBuild() { rebuild(); }

// Children go first, so states further down are disposed before the one above them.
void ComponentElement::unmount() {
  if (child_) {
    child_->unmount();
    child_.reset();
  }
  Element::unmount();
}

void ComponentElement::visitChildren(const std::function<void(Element&)>& visit) const {
  if (child_) visit(*child_);
}

RenderBox* ComponentElement::renderObject() const { return child_ ? child_->renderObject() : nullptr; }

void ComponentElement::performRebuild() {
  ViewPtr built;
  try {
    built = build();
  } catch (...) {
    // The error boundary: this view is replaced by the fallback, the failure
    // is logged and the rest of the frame goes on.
    const std::exception_ptr error = std::current_exception();
    reportUncaught("building " + view().typeName(), error);
    built = errorViewFor(describeException(error));
  }
  RenderBox* before = renderObject();
  child_ = updateChild(std::move(child_), built);
  // A different box leaves the list held by the nearest render element out of date, even when that
  // element is not being rebuilt itself. If it is in the middle of updateChildren, the call
  // returns early and its final sync covers this.
  if (renderObject() != before) {
    if (RenderElement* r = renderAncestor()) r->syncRenderChildren();
  }
}

void StatelessElement::update(ViewPtr newView) {
  Element::update(std::move(newView));
  rebuildNow();
}

ViewPtr StatelessElement::build() { return static_cast<const StatelessView&>(view()).build(*this); }

// ---------------------------------------------------------------------------
// StatefulElement

StatefulElement::StatefulElement(ViewPtr view) : ComponentElement(std::move(view)) {
  // The parameter hides the method of the same name and has been moved from, hence this->view().
  state_ = static_cast<const StatefulView&>(this->view()).createState();
  state_->element_ = this;
  state_->view_ = viewPtr();
}

StatefulElement::~StatefulElement() = default;

// Repeats the base mount instead of calling ComponentElement::mount, because both callbacks must
// run after the element has its place in the tree and before the first build.
void StatefulElement::mount(Element* parent, BuildOwner* owner) {
  Element::mount(parent, owner);
  guarded(view(), "initState of", [&] { state_->initState(); });
  guarded(view(), "didChangeDependencies of", [&] { state_->didChangeDependencies(); });
  firstBuild();
}

void StatefulElement::update(ViewPtr newView) {
  ViewPtr old = viewPtr();
  Element::update(newView);
  // The state sees the new view before didUpdateViewBase runs and gets the former one as an
  // argument; `old` keeps that one alive for the call.
  state_->view_ = std::move(newView);
  guarded(view(), "didUpdateView of", [&] { state_->didUpdateViewBase(*old); });
  rebuildNow();
}

void StatefulElement::didChangeDependencies() {
  // Only a flag is set here. If two scopes change before the rebuild, the state still gets one
  // didChangeDependencies call, just ahead of its build.
  dependenciesChanged_ = true;
  markNeedsBuild();
}

ViewPtr StatefulElement::build() {
  if (dependenciesChanged_) {
    dependenciesChanged_ = false;
    guarded(view(), "didChangeDependencies of", [&] { state_->didChangeDependencies(); });
  }
  return state_->build(*this);
}

void StatefulElement::unmount() {
  ComponentElement::unmount();
  // dispose runs while element_ is still set, so context() works inside it. Afterwards setState
  // does nothing and context() throws.
  guarded(view(), "dispose of", [&] { state_->dispose(); });
  state_->element_ = nullptr;
  state_->alive_.reset();
}

// ---------------------------------------------------------------------------
// InheritedElement

void InheritedElement::mount(Element* parent, BuildOwner* owner) {
  Element::mount(parent, owner);
  // Siblings share the parent's map, so it is copied before adding this scope. An outer scope of
  // the same type is replaced in the copy and thus hidden from the subtree. This must precede the
  // first build, as children take the map when they mount.
  auto map = std::make_shared<InheritedMap>(*inherited_);
  const View& own = view();
  (*map)[std::type_index(typeid(own))] = this;
  inherited_ = std::move(map);
  firstBuild();
}

void InheritedElement::update(ViewPtr newView) {
  ViewPtr old = viewPtr();
  Element::update(std::move(newView));
  const auto& now = static_cast<const InheritedView&>(view());
  if (now.updateShouldNotify(static_cast<const InheritedView&>(*old))) {
    // Copy: a dependant's reaction may change the set.
    std::vector<Element*> targets(dependents_.begin(), dependents_.end());
    // Dependants are marked directly because the rebuild below may not reach them: it stops
    // wherever a view object is unchanged.
    for (Element* e : targets) e->didChangeDependencies();
  }
  rebuildNow();
}

void InheritedElement::unmount() {
  // Dependants may outlive this step, and their own unmount would otherwise call removeDependent
  // on a scope that is going away.
  for (Element* e : dependents_) e->dependencies_.erase(this);
  dependents_.clear();
  ComponentElement::unmount();
}

ViewPtr InheritedElement::build() { return static_cast<const InheritedView&>(view()).child; }

void FunctionElement::update(ViewPtr newView) {
  Element::update(std::move(newView));
  rebuildNow();
}

// ---------------------------------------------------------------------------
// RenderElement

RenderElement::~RenderElement() = default;

void RenderElement::mount(Element* parent, BuildOwner* owner) {
  Element::mount(parent, owner);
  const auto& v = static_cast<const RenderView&>(view());
  render_ = v.createRender();
  render_->element = this;
  v.updateRender(*render_);
  render_->attach(owner ? owner->pipeline : nullptr);
  updateChildren(v.childViews());
  // Nothing here passes through rebuild(), which normally clears the initial dirty flag. Left set,
  // it would make markNeedsBuild return early.
  setClean();
}

void RenderElement::update(ViewPtr newView) {
  Element::update(std::move(newView));
  const auto& v = static_cast<const RenderView&>(view());
  v.updateRender(*render_);
  updateChildren(v.childViews());
  setClean();
}

void RenderElement::unmount() {
  for (auto& c : children_) c->unmount();
  children_.clear();
  Element::unmount();
}

void RenderElement::visitChildren(const std::function<void(Element&)>& visit) const {
  for (const auto& c : children_) visit(*c);
}

// Matches old child elements to new views so that state survives moves. Old [A, K, B] with only K
// keyed, against new [K, A, B], reuses all three: K by its key, then A and B in order, skipping
// the emptied slot.
void RenderElement::updateChildren(std::span<const ViewPtr> views) {
  // Children that change their box while being mounted or updated ask this element to sync; until
  // children_ is filled again the list would be incomplete, so those requests are dropped.
  updatingChildren_ = true;
  std::vector<std::unique_ptr<Element>> old;
  old.swap(children_);
  std::vector<std::unique_ptr<Element>> next;
  next.reserve(views.size());
  // Keyed children follow their key; the others match in order.
  std::map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < old.size(); ++i) {
    // With a repeated key emplace keeps the first element; a second view with that key finds the
    // slot emptied and gets a new element.
    if (old[i]->view().key) byKey.emplace(old[i]->view().key->value, i);
  }
  std::size_t unkeyed = 0;
  for (const ViewPtr& v : views) {
    if (!v) continue;
    std::unique_ptr<Element> reuse;
    if (v->key) {
      auto it = byKey.find(v->key->value);
      if (it != byKey.end() && old[it->second] && canUpdate(old[it->second]->view(), *v)) {
        reuse = std::move(old[it->second]);
      }
    } else {
      while (unkeyed < old.size() && (!old[unkeyed] || old[unkeyed]->view().key)) ++unkeyed;
      // On a type mismatch the cursor stays put. Old [P, Q] against new [R, P, Q] creates R and
      // reuses both others, whereas new [Q] alone meets P, so Q is created anew.
      if (unkeyed < old.size() && canUpdate(old[unkeyed]->view(), *v)) reuse = std::move(old[unkeyed++]);
    }
    next.push_back(updateChild(std::move(reuse), v));
  }
  // Whatever was not moved out matched no view and leaves the tree.
  for (auto& e : old) {
    if (e) e->unmount();
  }
  old.clear();
  children_ = std::move(next);
  updatingChildren_ = false;
  syncRenderChildren();
}

void RenderElement::syncRenderChildren() {
  if (!render_ || updatingChildren_) return;
  std::vector<RenderBox*> boxes;
  boxes.reserve(children_.size());
  for (const auto& c : children_) {
    // A component that built nothing has no box, so there may be fewer boxes than child elements.
    if (RenderBox* b = c->renderObject()) boxes.push_back(b);
  }
  render_->setChildren(std::move(boxes));
}

// ---------------------------------------------------------------------------
// StateBase

StateBase::~StateBase() = default;

void StateBase::setState(const std::function<void()>& change) {
  if (!element_) return;
  // The change runs before the mark, and is not run at all once the state is disposed.
  if (change) change();
  element_->markNeedsBuild();
}

BuildContext& StateBase::context() const {
  if (!element_) throw std::logic_error("context of a disposed state");
  return *element_;
}


}  // namespace selvane::ui
