#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The root view of the app: the navigator (reachable through
// appNavigatorKey()) opened on "/splash", the named routes, the light and
// dark themes with the theme mode, the UI language, and around every route
// the design scope of the current theme variant with text scaling fixed.
// Placed below the provider scope of the app's container.
class SelvaneVPNApp final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "SelvaneVPNApp"; }

  // What runs when the app comes back after being hidden or minimised (not
  // on a mere focus change). The app services set it.
  static void setOnReturnToForeground(std::function<void()> handler);
};

}  // namespace selvane::app
