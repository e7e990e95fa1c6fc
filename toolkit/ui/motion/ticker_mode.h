#pragma once

#include <functional>
#include <map>
#include <memory>

#include "toolkit/ui/core/view.h"

namespace selvane::ui {

// Whether the animations under a scope run. A page kept alive out of sight
// mutes its animations, so a pulse it shows draws no frames while nobody
// sees it; they pick up where their clock says once the page shows again.
class TickerSwitch {
 public:
  bool enabled() const { return own_ && (!parent_ || parent_->enabled()); }
  int addListener(std::function<void()> listener);
  void removeListener(int id);
  // The scope's own flag and the switch of the scope above it.
  void set(bool own, std::shared_ptr<TickerSwitch> parent);

 private:
  void notify();

  bool own_ = true;
  std::shared_ptr<TickerSwitch> parent_;
  int parentListener_ = 0;
  std::map<int, std::function<void()>> listeners_;
  int nextId_ = 1;
};

// Animations below run only while `enabled` (and every scope above is too).
ViewPtr tickerMode(bool enabled, ViewPtr child);

// The switch in force at `context`; null where no scope stands above (always on).
std::shared_ptr<TickerSwitch> tickerSwitchOf(const BuildContext& context);

}  // namespace selvane::ui
