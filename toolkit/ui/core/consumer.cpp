/*
 * Links stateful views to the provider container held by the nearest scope above them. A state
 * gets its ConsumerRef on first use and keeps it; the callback given to the ref calls setState,
 * which queues the view for a rebuild. beginConsumerBuild tells the ref that a new build starts
 * before the view's own function runs.
 */
#include "toolkit/ui/core/consumer.h"

#include <stdexcept>

#include "toolkit/async/settled.h"

namespace selvane::ui {

state::ProviderContainer& ProviderScope::containerOf(BuildContext& context) {
  // Found without a dependency: the container never changes under a tree.
  const ProviderScope* scope = context.find<ProviderScope>();
  if (!scope || !scope->container) throw std::logic_error("no provider scope above this view");
  return *scope->container;
}

ViewPtr providerScope(state::ProviderContainer& container, ViewPtr child) {
  return make<ProviderScope>(container, std::move(child));
}

state::ConsumerRef& ConsumerStateBase::ref() {
  // Made on demand rather than in the constructor: context() throws until the StatefulElement has
  // linked itself to the state, which happens after createState() returns.
  if (!ref_) {
    ref_ = std::make_unique<state::ConsumerRef>(ProviderScope::containerOf(context()),
                                                async::whileAlive(lifetime(), [this] { setState(); }));
  }
  return *ref_;
}

state::ConsumerRef& ConsumerStateBase::beginConsumerBuild() {
  state::ConsumerRef& r = ref();
  r.beginBuild();
  return r;
}

namespace {

class ConsumerView final : public StatefulView {
 public:
  explicit ConsumerView(ConsumerBuild b) : build(std::move(b)) {}
  ConsumerBuild build;
  std::string typeName() const override { return "Consumer"; }
  std::unique_ptr<StateBase> createState() const override;
};

class ConsumerViewState final : public ConsumerState<ConsumerView> {
 public:
  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& r) override { return view().build(context, r); }
};

std::unique_ptr<StateBase> ConsumerView::createState() const { return std::make_unique<ConsumerViewState>(); }

}  // namespace

ViewPtr consumer(ConsumerBuild build) { return make<ConsumerView>(std::move(build)); }

}  // namespace selvane::ui
