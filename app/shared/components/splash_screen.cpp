/*
 * Runs two independent clocks from the moment the screen starts: a two-second entrance animation
 * that redraws it, and a shorter wait that leads to the next page. When the wait ends, the
 * onboarding flag is read from the preferences and the splash is replaced by the home or the
 * onboarding route. The animation never triggers the navigation, and both asynchronous steps check
 * that the screen is still shown before touching it.
 */
#include "app/shared/components/splash_screen.h"

#include <algorithm>

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/app_images.h"
#include "app/shared/components/component_style.h"
#include "platform/storage/preferences.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

using namespace ui;

constexpr Color kBrandBlue = kSplashStyle.brand;
constexpr Color kInk = kSplashStyle.ink;
constexpr Color kSlate = kSplashStyle.slate;

// Where the splash leads: onboarding until it was done. A store that cannot
// be read counts as "not done", so the user still gets on.
async::Future<bool> onboardingDone() {
  try {
    platform::Preferences* prefs = co_await platform::Preferences::getInstance();
    // A key that was never written reads as false, which is the first-launch case.
    co_return prefs->getBool(kOnboardingDoneKey).value_or(false);
  } catch (...) {
    debugPrint("⚠️ Could not read the onboarding flag: " + describeException(std::current_exception()));
    co_return false;
  }
}

class SplashScreenState final : public State<SplashScreen> {
 public:
  void initState() override {
    setupAnimations();
    checkAuthAndNavigate();
  }

  // The controller's listener captures this, so the controller is released with the screen.
  void dispose() override { animationController_.reset(); }

  ViewPtr build(BuildContext& context) override {
    const AppLocalizations l10n = AppLocalizations::of(context);
    // Without a controller the clock reads 1, which draws the finished picture.
    const double t = animationController_ ? animationController_->value() : 1.0;
    // Fade over the first 60 % of the clock, scale over the first 80 %.
    const double fade = curves::easeIn(std::clamp(t / 0.6, 0.0, 1.0));
    // Each clamp holds its curve at the end once its share of the clock is over. At t = 0.5 the
    // fade's input is about 0.83 and the scale's 0.625; at t = 1 the scale's quotient of 1.25 is
    // cut to 1. Only the input is clamped: the elastic curve overshoots, so the mark briefly grows
    // past full size before it settles.
    const double grow = 0.5 + 0.5 * curves::elasticOut(std::clamp(t / 0.8, 0.0, 1.0));

    ViewPtr tile = box({.width = 140,
                        .height = 140,
                        .decoration = BoxDecoration{.color = kBrandBlue,
                                                    .borderRadius = BorderRadius::circular(kSplashStyle.tileRadius),
                                                    .boxShadow = {BoxShadow{.color = kBrandBlue.withOpacity(0.35),
                                                                            .offset = {0, 14},
                                                                            .blurRadius = 32}}},
                        .alignment = alignments::center},
                       appIconImage(90, [] { return icon(icons::shield, {.size = 72, .color = kWhite}); },
                                    BorderRadius::circular(kSplashStyle.iconRadius)));
    // Fade and scale wrap the tile and both texts as one group. The spinner and status line are
    // added outside it, so they are fully visible from the first frame.
    ViewPtr mark = opacity(fade, scale(grow, column({
        tile,
        gap(28),
        text("SELVANE VPN", TextStyle{.color = kInk, .fontSize = kSplashStyle.titleSize, .fontWeight = 700, .letterSpacing = 4}),
        gap(10),
        text(l10n.translate("secure_fast_private"), TextStyle{.color = kSlate, .fontSize = kSplashStyle.taglineSize, .letterSpacing = 0.5}),
    }, {.mainAxisSize = MainAxisSize::min})));

    // The media padding goes inside the gradient box, so the backdrop fills the whole screen while
    // the content keeps clear of the insets.
    const MediaData& media = context.media();
    return box({.decoration = BoxDecoration{.gradient = LinearGradient{.begin = alignments::topCenter,
                                                                       .end = alignments::bottomCenter,
                                                                       .colors = {kSplashStyle.backdropTop, kSplashStyle.backdropMiddle, kSplashStyle.backdropBottom}}}},
               padding(media.padding,
                       column({spacer(),
                               mark,
                               spacer(),
                               spinner({.size = 36, .strokeWidth = 3, .color = kBrandBlue}),
                               gap(16),
                               text(l10n.translate("initializing_secure_connection"),
                                    TextStyle{.color = kSlate, .fontSize = kSplashStyle.statusSize}),
                               gap(48)},
                              {.crossAxisAlignment = CrossAxisAlignment::center})));
  }

 private:
  void setupAnimations() {
    animationController_ = std::make_unique<AnimationController>(context(), std::chrono::seconds(2));
    // Each tick only requests a rebuild; build() then reads the controller's value itself. The
    // listener is attached before the clock starts.
    animationController_->addListener([this] { setState(); });
    animationController_->forward();
  }

  // The wait is not cancelled with the screen; it does nothing once the
  // screen is gone.
  void checkAuthAndNavigate() {
    // Both callbacks copy this guard along with the raw this pointer. They must ask it before
    // using any member, because the state may be gone by then.
    StillShown shown(*this);
    async::delay(SplashScreen::kStay).onComplete([this, shown](const async::Future<void>&) {
      if (!shown()) return;
      onboardingDone().onComplete([this, shown](const async::Future<bool>& done) {
        // Reading the preferences is asynchronous as well, so the screen can disappear between the
        // first check and this one.
        if (!shown()) return;
        // The error test must precede get(); a failed read leads to onboarding.
        const bool seen = !done.hasError() && done.get();
        // Replacing the route keeps the back key from returning to the splash.
        NavigatorState::of(context()).pushReplacementNamed(seen ? "/home" : "/onboarding");
      });
    });
  }

  std::unique_ptr<AnimationController> animationController_;
};

}  // namespace

std::unique_ptr<StateBase> SplashScreen::createState() const { return std::make_unique<SplashScreenState>(); }

}  // namespace selvane::app
