#pragma once

#include <memory>
#include <string>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// Three swipeable pages introducing the app, shown until "onboarding_done"
// is set. Finishing or skipping sets it and opens the main shell's home page.
// It keeps one light look whatever the theme.
class OnboardingScreen final : public ui::StatefulView {
 public:
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "OnboardingScreen"; }
};

}  // namespace selvane::app
