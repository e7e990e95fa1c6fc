#include "app/features/home/home_screen.h"

#include "toolkit/ui/layout.h"

namespace selvane::app {

using namespace ui;

namespace {

class HomeScreenState final : public State<HomeScreen> {
 public:
  ViewPtr build(BuildContext&) override { return placeholderPage({.titleKey = "home", .shellActionsBuilder = view().shellActionsBuilder}); }
};

}  // namespace

std::unique_ptr<StateBase> HomeScreen::createState() const { return std::make_unique<HomeScreenState>(); }

}  // namespace selvane::app
