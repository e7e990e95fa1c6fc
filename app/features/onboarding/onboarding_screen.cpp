/*
 * Leads a new user through three pages and then opens the home page. The page view reports each
 * change of page, which sets currentPage_, and the dots and the button's label follow from that
 * number. Skip and the last page's button both end in finish(), which stores the flag through
 * markDone() and navigates only after that attempt is over, whether it worked or not.
 */
#include "app/features/onboarding/onboarding_screen.h"

#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/features/onboarding/onboarding_style.h"
#include "app/shared/components/splash_screen.h"
#include "platform/storage/preferences.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/page_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

using namespace ui;

constexpr Color kBrandBlue = onboarding_style::brandBlue;
// The index of the last page, counted from 0. It has to match the three entries of pagesOf: it
// sets the number of dots and the page on which the button finishes instead of moving on.
constexpr int kLastPage = 2;

// One page's content, with its texts already in the user's language. pagesOf fills it by position,
// so the order of the two colours matters: exchanging them would still compile.
struct OnboardingPage {
  IconData icon;
  Color color;
  Color bgColor;
  std::string title;
  std::string subtitle;
};

// Called in each build, so the texts follow a change of language. The order here is the order of
// swiping.
std::vector<OnboardingPage> pagesOf(const AppLocalizations& l10n) {
  return {{icons::shield, onboarding_style::securityGlyph, onboarding_style::securityDisc, l10n.onboardingTitle1(), l10n.onboardingSubtitle1()},
          {icons::bolt, onboarding_style::speedGlyph, onboarding_style::speedDisc, l10n.onboardingTitle2(), l10n.onboardingSubtitle2()},
          {icons::public_, onboarding_style::reachGlyph, onboarding_style::reachDisc, l10n.onboardingTitle3(), l10n.onboardingSubtitle3()}};
}

// On a wide window the page keeps a phone page's measure, centred, as the
// other pages bound theirs.
constexpr double kContentWidth = 560;
// The button has 24 of padding on either side, so it reaches this width once the window is 528
// wide. In a window of 400 it is 352 wide.
constexpr double kButtonWidth = 480;

// The side padding lies inside the width limit: text gets at most 560 - 64 = 496, and 326 on a
// phone 390 wide.
ViewPtr pageContent(const OnboardingPage& page) {
  return maxWidthBox(kContentWidth, padding(EdgeInsets::symmetric(32, 0),
                 column({box({.width = 120, .height = 120,
                              .decoration = BoxDecoration{.color = page.bgColor, .shape = BoxShape::circle},
                              .alignment = alignments::center},
                             icon(page.icon, {.size = 60, .color = page.color})),
                         gap(40),
                         text(page.title, TextStyle{.color = onboarding_style::title, .fontSize = onboarding_style::titleSize, .fontWeight = 800, .height = 1.2},
                              {.align = TextAlign::center}),
                         gap(16),
                         text(page.subtitle, TextStyle{.color = onboarding_style::subtitle, .fontSize = onboarding_style::subtitleSize, .height = 1.6},
                              {.align = TextAlign::center})},
                        {.mainAxisAlignment = MainAxisAlignment::center})));
}

// Stores the flag. A store that refuses it is logged and the user goes on:
// onboarding then simply comes again at the next start.
async::Future<void> markDone() {
  // Both waits are inside the try, so a failure to open the store and a failure to write end the
  // same way. The future then completes normally and finish() can go on.
  try {
    platform::Preferences* prefs = co_await platform::Preferences::getInstance();
    co_await prefs->setBool(kOnboardingDoneKey, true);
  } catch (...) {
    debugPrint("⚠️ Could not store the onboarding flag: " + describeException(std::current_exception()));
  }
}

class OnboardingScreenState final : public State<OnboardingScreen> {
 public:
  // The controller lives as long as the state, not the build, so the page position survives
  // rebuilds. The page view borrows it through a raw pointer.
  void initState() override { pageController_ = std::make_unique<PageController>(0); }
  void dispose() override { pageController_.reset(); }

  ViewPtr build(BuildContext& context) override {
    const AppLocalizations l10n = AppLocalizations::of(context);
    std::vector<ViewPtr> pages;
    for (const OnboardingPage& page : pagesOf(l10n)) pages.push_back(pageContent(page));

    std::vector<ViewPtr> dots;
    for (int i = 0; i <= kLastPage; ++i) {
      const bool on = i == currentPage_;
      // Each dot animates two numbers, its width and its share of blue: 24 and 1 for the current
      // page, 8 and 0 for the others. Halfway through a change, a dot is 16 wide and half blue. As
      // one dot shrinks by 16 while another grows by 16, the row ends as wide as it began.
      dots.push_back(animatedValues(
          {on ? 24.0 : 8.0, on ? 1.0 : 0.0}, {.duration = std::chrono::milliseconds(250)},
          [](std::span<const double> v) {
            return box({.width = v[0], .height = 8,
                        .decoration = BoxDecoration{.color = Color::lerp(onboarding_style::idleDot, kBrandBlue, v[1]),
                                                    .borderRadius = BorderRadius::circular(onboarding_style::dotRadius)}});
          }));
    }

    const bool last = currentPage_ >= kLastPage;
    ViewPtr button = sizedBox(std::nullopt, 54,
                              filledButton(last ? l10n.onboardingGetStarted() : l10n.onboardingNext(),
                                           {.onPressed = [this] { nextPage(); },
                                            .backgroundColor = kBrandBlue,
                                            .foregroundColor = kWhite,
                                            .expand = true}));
    // The white box lies outside this padding, so the background reaches the window's edges while
    // the content keeps clear of the system's insets.
    const MediaData& media = context.media();
    return box({.color = kWhite},
               padding(media.padding,
                       column({align(alignments::centerRight,
                                     padding(EdgeInsets{0, 8, 12, 0},
                                             textButton(l10n.onboardingSkip(),
                                                        {.onPressed = [this] { finish(); },
                                                         .foregroundColor = onboarding_style::skip}))),
                               expanded(pageView(std::move(pages),
                                                 {.controller = pageController_.get(),
                                                  .onPageChanged = [this](int page) {
                                                    // The one place where currentPage_ changes. Swipes
                                                    // and the button's animation both arrive here, so
                                                    // the dots and the label cannot differ between the
                                                    // two.
                                                    setState([&] { currentPage_ = page; });
                                                  }})),
                               row(std::move(dots), {.mainAxisAlignment = MainAxisAlignment::center, .gap = 8}),
                               gap(32),
                               padding(EdgeInsets{24, 0, 24, 32}, maxWidthBox(kButtonWidth, button))},
                              {.crossAxisAlignment = CrossAxisAlignment::stretch})));
  }

 private:
  // Starts the animation and leaves currentPage_ to onPageChanged. From page 0 it aims at page 1,
  // and a second tap before the change is reported aims at page 1 again, not at page 2.
  void nextPage() {
    if (currentPage_ >= kLastPage) {
      finish();
      return;
    }
    async::unawaited(pageController_->animateToPage(currentPage_ + 1, std::chrono::milliseconds(300), curves::easeInOut),
                     "the next onboarding page");
  }

  // Runs once. The flag is never lowered, so a second tap on Skip or on the button while the store
  // is still writing cannot open the home page twice. It changes nothing on the page and so needs
  // no setState.
  void finish() {
    if (finishing_) return;
    finishing_ = true;
    StillShown shown(*this);
    markDone().onComplete([this, shown](const async::Future<void>&) {
      // Replaces this page in the navigator instead of covering it, so going back from home does
      // not return to the onboarding.
      if (shown()) NavigatorState::of(context()).pushReplacementNamed("/home");
    });
  }

  std::unique_ptr<PageController> pageController_;
  int currentPage_ = 0;
  bool finishing_ = false;
};

}  // namespace

std::unique_ptr<StateBase> OnboardingScreen::createState() const { return std::make_unique<OnboardingScreenState>(); }

}  // namespace selvane::app
