#pragma once

// Views that read shared state: `providerScope` puts a provider container
// above a tree of views, and consumers below it watch providers and are
// rebuilt when a watched value changes.
//
//   providerScope(container, app)
//   consumer([](BuildContext& context, state::ConsumerRef& ref) {
//     return text(std::to_string(ref.watch(counterProvider)));
//   })
//
//   class Page final : public StatefulView { ... };
//   class PageState final : public ConsumerState<Page> {
//     ViewPtr build(BuildContext& context) override { auto& r = ref(); ... }
//   };

#include <functional>
#include <memory>

#include "toolkit/state/provider.h"
#include "toolkit/ui/core/view.h"

namespace selvane::ui {

// Hands the container to the views below. The container outlives the tree.
class ProviderScope final : public Scope<ProviderScope> {
 public:
  ProviderScope(state::ProviderContainer& c, ViewPtr childView) : container(&c) { child = std::move(childView); }
  state::ProviderContainer* container;
  bool shouldNotify(const ProviderScope& oldView) const override { return oldView.container != container; }

  // The container above `context`; a missing scope is a programming error.
  static state::ProviderContainer& containerOf(BuildContext& context);
};

ViewPtr providerScope(state::ProviderContainer& container, ViewPtr child);

// The state of a view that watches providers: `ref()` is valid inside build
// and afterwards (callbacks may read and listen through it). The watches of
// one build last until the next build.
class ConsumerStateBase : public StateBase {
 public:
  state::ConsumerRef& ref();

 protected:
  // Call first in build (ConsumerState::build does it through buildWithRef).
  state::ConsumerRef& beginConsumerBuild();

 private:
  std::unique_ptr<state::ConsumerRef> ref_;
};

template <class V>
class ConsumerState : public ConsumerStateBase {
 public:
  const V& view() const { return static_cast<const V&>(viewBase()); }
  virtual void didUpdateView(const V& oldView) { (void)oldView; }
  ViewPtr build(BuildContext& context) final { return buildWithRef(context, beginConsumerBuild()); }
  virtual ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) = 0;

 protected:
  void didUpdateViewBase(const View& oldView) final { didUpdateView(static_cast<const V&>(oldView)); }
};


using ConsumerBuild = std::function<ViewPtr(BuildContext&, state::ConsumerRef&)>;
// Builds through `build`, rebuilt when a provider it watched changes.
ViewPtr consumer(ConsumerBuild build);

}  // namespace selvane::ui
