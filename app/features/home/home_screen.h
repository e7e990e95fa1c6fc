#pragma once

#include <memory>
#include <string>

#include "app/shared/components/placeholder_page.h"
#include "toolkit/ui/view.h"

namespace selvane::app {

// Page 0 of the main shell: the controller of the home tab. It decides when
// and where the app connects (auto-connect, the toggle, exit selection),
// reacts to every change of the connection state, and hands plain values and
// callbacks to the home surface, which draws everything else.
class HomeScreen final : public ui::StatefulView {
 public:
  explicit HomeScreen(ShellActionsBuilder shellActionsBuilder) : shellActionsBuilder(std::move(shellActionsBuilder)) {}

  ShellActionsBuilder shellActionsBuilder;

  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "HomeScreen"; }
};

}  // namespace selvane::app
