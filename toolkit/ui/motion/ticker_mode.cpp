/*
 * Lets a subtree mute its animations through a chain of shared switches. Each tickerMode state
 * owns one switch, links it to the switch above on every build and hands it down through a scope.
 * Changes travel down as listener calls, and whoever listens then asks enabled(), which walks up
 * the chain.
 */
#include "toolkit/ui/motion/ticker_mode.h"

#include "toolkit/ui/core/element.h"

namespace selvane::ui {

int TickerSwitch::addListener(std::function<void()> listener) {
  listeners_.emplace(nextId_, std::move(listener));
  return nextId_++;
}

void TickerSwitch::removeListener(int id) { listeners_.erase(id); }

void TickerSwitch::set(bool own, std::shared_ptr<TickerSwitch> parent) {
  // Taken before the parent or the flag changes, so that only a real difference in the combined
  // result is announced.
  const bool before = enabled();
  if (parent != parent_) {
    // parentListener_ is an id of the old parent, so it must be given back before parent_ is
    // replaced.
    if (parent_) parent_->removeListener(parentListener_);
    parentListener_ = 0;
    parent_ = std::move(parent);
    if (parent_) parentListener_ = parent_->addListener([this] { notify(); });
  }
  own_ = own;
  if (enabled() != before) notify();
}

void TickerSwitch::notify() {
  auto copy = listeners_;
  for (auto& [id, listener] : copy) {
    // An earlier listener may have removed this one, for instance by destroying its controller,
    // whose callback would then use a dead object.
    if (listeners_.count(id)) listener();
  }
}

namespace {

// Hands the switch down; the switch itself carries the changes, so the scope
// never rebuilds its dependants.
class TickerModeScope final : public Scope<TickerModeScope> {
 public:
  std::shared_ptr<TickerSwitch> tickerSwitch;
  bool shouldNotify(const TickerModeScope& old) const override { return tickerSwitch != old.tickerSwitch; }
};

class TickerModeView final : public StatefulView {
 public:
  bool enabled = true;
  ViewPtr child;
  std::unique_ptr<StateBase> createState() const override;
};

class TickerModeState final : public State<TickerModeView> {
 public:
  // Animation controllers may hold the switch longer than this state lives, so it is unlinked from
  // its parent here and left enabled.
  void dispose() override { switch_->set(true, nullptr); }
  ViewPtr build(BuildContext& context) override {
    switch_->set(view().enabled, tickerSwitchOf(context));
    auto scope = std::make_shared<TickerModeScope>();
    scope->tickerSwitch = switch_;
    scope->child = view().child;
    return scope;
  }

 private:
  std::shared_ptr<TickerSwitch> switch_ = std::make_shared<TickerSwitch>();
};

std::unique_ptr<StateBase> TickerModeView::createState() const { return std::make_unique<TickerModeState>(); }

}  // namespace

ViewPtr tickerMode(bool enabled, ViewPtr child) {
  auto view = std::make_shared<TickerModeView>();
  view->enabled = enabled;
  view->child = std::move(child);
  return view;
}

std::shared_ptr<TickerSwitch> tickerSwitchOf(const BuildContext& context) {
  const TickerModeScope* scope = context.find<TickerModeScope>();
  return scope ? scope->tickerSwitch : nullptr;
}

}  // namespace selvane::ui
