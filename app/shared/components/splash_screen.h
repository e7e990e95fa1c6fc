#pragma once

#include <chrono>
#include <memory>

#include "toolkit/ui/core/view.h"

namespace selvane::app {

// The first screen: the app's mark with a short entrance animation for 1.5 s,
// then onboarding on the first launch, the main shell's home page afterwards.
// It keeps one light look whatever the theme.
class SplashScreen final : public ui::StatefulView {
 public:
  // How long the splash stays before it moves on.
  static constexpr auto kStay = std::chrono::milliseconds(1500);
  std::unique_ptr<ui::StateBase> createState() const override;
  std::string typeName() const override { return "SplashScreen"; }
};

// The preference set once onboarding was finished or skipped.
inline constexpr const char* kOnboardingDoneKey = "onboarding_done";

}  // namespace selvane::app
