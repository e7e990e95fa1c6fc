/*
 * Runs the frame around the three pages and chooses the phone or the desktop layout at each build.
 * Both layouts wrap the same screens, focus scopes and page controller. currentIndex_ ties them
 * together: tab taps, shortcuts, the drawer and the back rule change it through onTabTapped, the
 * page view reports back through onPageChanged, and the bars are drawn from it. Work that has to
 * wait for the first frame, such as the update check and the storage notices, is queued in
 * initState. Callbacks that run later carry a StillShown, because the shell may be gone by then.
 */
#include "app/shared/components/main_shell.h"

#include <Qt>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/update_service.h"
#include "app/shared/components/modern_app_bar.h"
#include "app/shared/components/native_ad_card.h"
#include "app/shared/components/review_prompt.h"
#include "app/shared/components/shell_drawer.h"
#include "app/shared/components/shell_frame.h"
#include "app/shared/components/update_dialog.h"
#include "app/shared/meridian/ui/shell_pages.h"
#include "app/shared/meridian/ui/use_desktop_shell.h"
#include "platform/storage/storage_notices.h"
#include "toolkit/async/timer.h"
#include "toolkit/ui/motion/ticker_mode.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/scroll/page_view.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/core/view_root.h"

namespace selvane::app {

using namespace ui;

bool usesDesktopLayout(QSizeF windowSize, TargetPlatform platform) {
  return meridian::useDesktopShell(windowSize, platform);
}

std::string desktopShortcutHint(const AppLocalizations& l10n, TargetPlatform platform) {
  return std::string(platform == TargetPlatform::macOS ? "⌘K" : "Ctrl+K") + " · " + l10n.selectServer();
}

namespace {

// A function-local static gives one count for the whole process, shared by successive shells. It
// goes up after a shell's first frame, not when its state is created.
int& shellsShown() {
  static int count = 0;
  return count;
}

// The page table: tab and rail labels, and the desktop title bar's section.
struct PageEntry {
  const char* labelKey;
  const char* sectionKey;
};
// A row's position is its page index, so the order here must match shellPage and kSettingsIndex.
// Raising kPageCount without adding a row would leave null keys at the end.
constexpr PageEntry kPages[MainShell::kPageCount] = {
    {"home", "home"}, {"servers", "select_server"}, {"settings", "settings"}};

class MainShellState final : public State<MainShell> {
 public:
  void initState() override {
    // Built once: the pages keep their state while the shell lives.
    for (int i = 0; i < MainShell::kPageCount; ++i) {
      screens_.push_back(buildPage(i));
    }
    // Brought into range before the focus request and the page controller use it: an initialIndex
    // of 7 becomes 2, and -1 becomes 0.
    currentIndex_ = std::clamp(view().initialIndex, 0, MainShell::kPageCount - 1);
    for (int i = 0; i < MainShell::kPageCount; ++i) {
      pageFocusScopes_.push_back(std::make_unique<FocusNode>("main-page-" + std::to_string(i)));
      // Tab goes on from a page to the rail, the title bar and the tab bar.
      pageFocusScopes_.back()->holdsTraversal = false;
    }
    focusPage(currentIndex_);
    pageController_ = std::make_unique<PageController>(currentIndex_);
    async::unawaited(ReviewPrompt::checkStatus(), "reading the review flag");
    initDrawerNativeAd();
    // The update check may show its dialog over this shell while it is shown.
    updateHost_ = std::make_shared<ViewUpdateDialogHost>(*this);

    // The queued callback holds a bare `this`, which does not keep the state alive. `shown` tells
    // it whether the shell is still there, so it has to be tested before any member is touched.
    StillShown shown(*this);
    context().root()->addPostFrameCallback([this, shown] {
      if (!shown()) return;
      ++shellsShown();
      debugPrint("✅ Main shell shown on page " + std::to_string(currentIndex_));
      async::unawaited(UpdateService::instance().checkForUpdates(updateHost_), "the update check");
      runUsageCheck();
      listenForStorageNotices();
    });
    listenForConnection();
  }

  // Cuts the ties to things that can outlive the shell. The update check was given a shared_ptr to
  // the host, so resetting ours may not destroy it; detach() comes first for that reason.
  void dispose() override {
    platform::StorageNotices::listen(nullptr);
    disposeDrawerNativeAd();
    if (updateHost_) updateHost_->detach();
    updateHost_.reset();
    pageController_.reset();
    pageFocusScopes_.clear();
  }

  // usesDesktopShell_ is empty at the first build, so the page check below is queued then as well
  // as at each switch between the layouts.
  ViewPtr build(BuildContext& context) override {
    const MediaData& media = context.media();
    const bool desktop = usesDesktopLayout(media.size, media.platform);
    if (!usesDesktopShell_ || *usesDesktopShell_ != desktop) {
      usesDesktopShell_ = desktop;
      // The new layout builds a new page view: bring it to the current page.
      StillShown shown(*this);
      context.root()->addPostFrameCallback([this, shown] {
        // page() is read only with exactly one page view attached, since otherwise there is no
        // single position to compare. Rounding lets a view at 1.98 pass as page 2, while one at 0
        // with currentIndex_ 2 jumps there without an animation.
        if (!shown() || !pageController_ || pageController_->positionCount() != 1) return;
        if (static_cast<int>(std::lround(pageController_->page())) != currentIndex_) {
          pageController_->jumpToPage(currentIndex_);
        }
      });
    }
    return desktop ? buildDesktop(context) : buildPhone(context);
  }

 private:
  // The pages are made once, in initState, so their header actions go in as a builder: they are
  // made when the page asks, with the context it passes.
  ViewPtr buildPage(int index) {
    ShellActionsBuilder actions = [this](BuildContext& pageContext) { return shellActions(pageContext); };
    return shellPage(index, std::move(actions));
  }

  std::vector<ViewPtr> shellActions(BuildContext& context) {
    return shellHeaderActions(context, [this] { openDrawer(); });
  }

  // Wraps the long-lived screens_ afresh on each call, because which page may animate depends on
  // the current index.
  ViewPtr pages() {
    std::vector<ViewPtr> scoped;
    for (int i = 0; i < MainShell::kPageCount; ++i) {
      // A page out of sight keeps its state but not its animations.
      scoped.push_back(tickerMode(i == currentIndex_, focusScope(screens_[i], {.node = pageFocusScopes_[i].get()})));
    }
    // Keyed, so the page view (and where it stands) survives the settings
    // page's app bar coming and going above it.
    return keyed("main-pages", pageView(std::move(scoped), {.controller = pageController_.get(),
                                                             .onPageChanged = [this](int page) { onPageChanged(page); }}));
  }

  // Translated at each build instead of being stored, so the tab bar and the rail follow a change
  // of language when the shell rebuilds.
  std::vector<std::string> labels(const AppLocalizations& l10n) const {
    std::vector<std::string> out;
    for (const auto& page : kPages) out.push_back(l10n.translate(page.labelKey));
    return out;
  }

  // Serves both layouts: the phone passes the theme's brightness, the desktop always passes true.
  // Rate, share and about close the drawer before they act. The ad card is null until a load has
  // reported success.
  ViewPtr drawer(BuildContext& context, bool dark) {
    return shellDrawer({.currentIndex = currentIndex_,
                        .dark = dark,
                        .onNavigate = [this](int index) { navigateToTab(index); },
                        .onRate =
                            [this] {
                              closeDrawer();
                              triggerInAppReview();
                            },
                        .onShare =
                            [this] {
                              closeDrawer();
                              shareApp(*this);
                            },
                        .onAbout =
                            [this] {
                              closeDrawer();
                              showAboutAppDialog(this->context());
                            },
                        .adCard = isDrawerNativeAdLoaded_ && drawerNativeAd_ ? nativeAdCard(drawerNativeAd_, dark)
                                                                             : nullptr});
    (void)context;
  }

  // The drawer's native ad: asked for once; none when ads or native ads are
  // switched off, and a load that fails leaves no card.
  void initDrawerNativeAd() {
    if (drawerNativeAd_) return;
    StillShown shown(*this);
    // Both callbacks compare the ad they receive with the one held, so a late answer from another
    // ad cannot set the flag or drop the current ad. A failed ad is disposed before that test, so
    // it is released even when the shell has gone.
    std::shared_ptr<platform::AdView> ad = AdMobService::instance().createNativeAd(
        [this, shown](platform::AdView& loaded) {
          if (!shown() || drawerNativeAd_.get() != &loaded) return;
          setState([&] { isDrawerNativeAdLoaded_ = true; });
        },
        [this, shown](platform::AdView& failed, const platform::AdLoadError&) {
          failed.dispose();
          if (!shown() || drawerNativeAd_.get() != &failed) return;
          drawerNativeAd_.reset();
          isDrawerNativeAdLoaded_ = false;
        });
    if (!ad) return;
    // Stored before load(): a callback that runs inside that call compares its ad with this
    // member, and would ignore the answer if it were still empty.
    drawerNativeAd_ = ad;
    // `ad` keeps the view alive through a load that answers at once.
    ad->load();
  }

  void disposeDrawerNativeAd() {
    if (drawerNativeAd_) drawerNativeAd_->dispose();
    drawerNativeAd_.reset();
    isDrawerNativeAdLoaded_ = false;
  }

  ViewPtr buildPhone(BuildContext& context) {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const ThemeData& theme = Theme::of(context);
    std::vector<ViewPtr> body;
    if (currentIndex_ == MainShell::kSettingsIndex) {
      body.push_back(keyed("settings-app-bar", modernAppBar({.title = l10n.settings()})));
    }
    // On the settings page the column holds the app bar and then this slot; on the others it holds
    // the slot alone. The slot thus moves between positions 1 and 0, and its key is what
    // identifies it across the two.
    body.push_back(keyed("main-pages-slot", expanded(pages())));
    const bool android = context.media().platform == TargetPlatform::android;
    ViewPtr frame = scaffold({.body = column(std::move(body), {.crossAxisAlignment = CrossAxisAlignment::stretch}),
                              .bottomBar = shellTabBar(currentIndex_, [this](int i) { onTabTapped(i); }, labels(l10n),
                                                       android),
                              .drawer = drawer(context, theme.brightness == Brightness::dark),
                              .backgroundColor = shellBackground(context),
                              .extendBody = true,
                              .key = &frameKey_});
    // With canPop false a back press does not pop the route; it arrives with didPop false and
    // handleBack decides. When didPop is true the route has already gone and nothing is left to
    // do.
    return popScope({.canPop = false,
                     .onPopInvoked =
                         [this](bool didPop) {
                           if (!didPop) handleBack();
                         }},
                    shellContentTheme(context, frame));
  }

  ViewPtr buildDesktop(BuildContext& context) {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const TargetPlatform platform = context.media().platform;
    // Indexing kPages relies on currentIndex_ staying in 0..2: initState clamps it, onTabTapped
    // rejects other values, and the page view has just those pages to report.
    ViewPtr bar = shellTitleBar({.section = l10n.translate(kPages[currentIndex_].sectionKey),
                                 .macosInset = platform == TargetPlatform::macOS,
                                 .title = l10n.appName(),
                                 .hint = desktopShortcutHint(l10n, platform),
                                 .customCaption = platform == TargetPlatform::windows,
                                 .actions = shellActions(context)});
    ViewPtr rail = shellIconRail({.selectedIndex = currentIndex_,
                                  .onTap = [this](int i) { onTabTapped(i); },
                                  .labels = labels(l10n),
                                  .userTooltip = l10n.translate("drawer_user_name"),
                                  .avatarText = meridian::avatarInitialOf(l10n.appName()),
                                  .profileLabel = l10n.translate("menu"),
                                  .onProfile = [this] { openDrawer(); }});
    ViewPtr frame = column({bar, expanded(row({rail, expanded(pages())},
                                              {.crossAxisAlignment = CrossAxisAlignment::stretch}))},
                           {.crossAxisAlignment = CrossAxisAlignment::stretch});
    const int modifier = platform == TargetPlatform::macOS ? int(Qt::MetaModifier) : int(Qt::ControlModifier);
    // Makes a handler for one page. The index is captured by value, because the shortcut runs long
    // after this build has returned.
    auto go = [this](int i) { return [this, i] { onTabTapped(i); }; };
    // K and 2 both lead to page 1, the servers page, which is why the title bar's hint puts the K
    // shortcut beside the select-server text.
    ViewPtr withKeys = shortcuts({{KeyCombo{Qt::Key_K, modifier}, go(1)},
                                  {KeyCombo{Qt::Key_1, modifier}, go(0)},
                                  {KeyCombo{Qt::Key_2, modifier}, go(1)},
                                  {KeyCombo{Qt::Key_3, modifier}, go(2)}},
                                 focus({.onKey = [this](const KeyEvent& e) { return desktopBack(e); },
                                        .autofocus = true,
                                        .debugLabel = "desktop-shortcuts"},
                                       frame));
    // Carries the same frameKey_ as the phone layout, so openDrawer and closeDrawer work without
    // knowing which layout is up.
    return shellContentTheme(context, scaffold({.body = withKeys,
                                                .drawer = drawer(context, true),
                                                .backgroundColor = shellBackground(context),
                                                .key = &frameKey_}));
  }

  void onTabTapped(int index) {
    if (index < 0 || index >= MainShell::kPageCount) return;
    // Looks at the real scroll position and not only at the index. Halfway through a swipe from
    // page 0 the position can be 0.5 while currentIndex_ is still 0; a tap on tab 0 is then not
    // dropped but animates back to 0.
    const bool there = pageController_ && std::abs(pageController_->page() - double(index)) < 1e-3;
    // Already there (a second tap on the current tab): nothing to do.
    if (index == currentIndex_ && there) return;
    // Set before the move starts, so the bars mark the target page at once instead of waiting for
    // the 300 ms animation.
    setState([&] { currentIndex_ = index; });
    if (pageController_ && pageController_->hasClients() && !there) {
      async::unawaited(pageController_->animateToPage(index, std::chrono::milliseconds(300), curves::easeInOut),
                       "moving to a page");
    }
  }

  // Called by the page view, for swipes as well as for moves begun in onTabTapped. That method
  // requests no focus itself, so keyboard focus follows the page view and not the tap.
  void onPageChanged(int index) {
    setState([&] { currentIndex_ = index; });
    focusPage(index);
  }

  void navigateToTab(int index) {
    closeDrawer();
    onTabTapped(index);
  }

  // Waits for the end of the frame because the page's scope may not be in the tree yet, as when
  // initState calls this before the first build. The index is checked against the list as it
  // stands at that later moment.
  void focusPage(int index) {
    StillShown shown(*this);
    context().root()->addPostFrameCallback([this, shown, index] {
      if (!shown() || index >= static_cast<int>(pageFocusScopes_.size())) return;
      pageFocusScopes_[index]->requestFocus();
    });
  }

  void openDrawer() {
    if (ScaffoldState* frame = frameKey_.currentState()) frame->openDrawer();
  }
  void closeDrawer() {
    // pop() acts on the navigator, not on the drawer as such, so it is made only while the drawer
    // is open to receive it.
    if (ScaffoldState* frame = frameKey_.currentState(); frame && frame->isDrawerOpen()) {
      NavigatorState::of(context()).pop();
    }
  }

  // The back key on the phone layout.
  void handleBack() {
    // One press takes one step, in this order: a shell standing on top of another route removes
    // itself, a shell on another page goes to the home page, and only on the home page does the
    // exit rule apply.
    NavigatorState& navigator = NavigatorState::of(context());
    Route* route = routeOf(context());
    if (route && !route->isFirst()) {
      navigator.removeRoute(route->shared_from_this());
      return;
    }
    if (currentIndex_ != 0) {
      onTabTapped(0);
      return;
    }
    if (onWillPop()) leaveApp();
  }

  // Escape on the desktop: the back rule without its last step (a window
  // is closed by its own controls, not by Escape).
  bool desktopBack(const KeyEvent& e) {
    if (e.key != Qt::Key_Escape || e.phase != KeyPhase::down || e.modifiers != 0) return false;
    Route* route = routeOf(context());
    // With a dialog or another route on top, Escape does not belong to the shell; false leaves the
    // key unhandled here.
    if (!route || !route->isCurrent()) return false;
    if (!route->isFirst()) {
      NavigatorState::of(context()).removeRoute(route->shared_from_this());
      return true;
    }
    // On the home page there is nowhere to go back to, yet the key still counts as handled.
    if (currentIndex_ != 0) onTabTapped(0);
    return true;
  }

  // True means the app may be left. A first press stores its time and shows the hint. A second
  // press 1.5 s later is within the 2 s window and returns true; one 3 s later stores a new time
  // and shows the hint again. The hint's duration equals kExitWindow, so the two should change
  // together.
  bool onWillPop() {
    const async::TimePoint now = async::now();
    if (lastBackPressed_ && now - *lastBackPressed_ <= MainShell::kExitWindow) return true;
    lastBackPressed_ = now;
    if (MessengerState* messenger = MessengerState::maybeOf(context())) {
      messenger->showSnackBar({.text = AppLocalizations::of(context()).translate("press_back_again_exit"),
                               .icon = icons::exitToApp,
                               .duration = std::chrono::seconds(2)});
    }
    return false;
  }

  // Settings that cannot be saved, a sign-in that ends with this session: said
  // once each, over whatever page is shown.
  void listenForStorageNotices() {
    StillShown shown(*this);
    platform::StorageNotices::listen([this, shown](platform::StorageNotice notice) {
      // Raised wherever a store is written (a build, a callback): shown on the next turn.
      async::Scheduler::current().post([this, shown, notice] {
        // Tested on this turn and not when the notice was raised, since the shell can be disposed
        // between the two.
        if (!shown()) return;
        MessengerState* messenger = MessengerState::maybeOf(context());
        if (!messenger) return;
        const char* key = notice == platform::StorageNotice::settingsNotSaved ? "settings_not_saved"
                                                                               : "sign_in_not_kept";
        messenger->showToast(AppLocalizations::of(context()).translate(key), std::chrono::seconds(6));
      });
    });
  }

  void runUsageCheck() {
    if (ReviewPrompt::hasRequested()) return;
    StillShown shown(*this);
    ReviewPrompt::countLaunch().onComplete([this, shown](const async::Future<bool>& due) {
      // The error test has to come before get(), as a failed future has no value to give. A count
      // that fails is treated as not due.
      if (due.hasError() || !due.get() || !shown()) return;
      async::delay(std::chrono::seconds(5)).onComplete([this, shown](const async::Future<void>&) {
        // Checked again after the wait, because the connection watcher may have asked for a review
        // during those five seconds.
        if (shown() && !ReviewPrompt::hasRequested()) triggerInAppReview();
      });
    });
  }

  // A connection that comes up asks for a review 3 s later (once per process).
  void listenForConnection() {
    // initState calls this directly, so an exception here would break the start of the shell. It
    // is reported instead, and the shell runs without this prompt.
    try {
      StillShown shown(*this);
      connection_ = ProviderScope::containerOf(context()).listen(
          vpnStateProvider, [this, shown](const std::optional<state::AsyncValue<VpnState>>& previous,
                                          const state::AsyncValue<VpnState>& next) {
            const auto connected = [](const state::AsyncValue<VpnState>& v) {
              return v.hasValue() && *v.valueOrNull() == VpnState::connected;
            };
            // Only the change into the connected state counts. Connecting to connected passes,
            // connected to connected does not, and a first report without a previous value passes
            // if it is already connected.
            if (!connected(next) || (previous && connected(*previous))) return;
            async::delay(std::chrono::seconds(3)).onComplete([this, shown](const async::Future<void>&) {
              if (shown() && !ReviewPrompt::hasRequested()) triggerInAppReview();
            });
          });
    } catch (...) {
      reportUncaught("listening to the connection state", std::current_exception());
    }
  }

  // Shared by the drawer's rate entry, the launch count and the connection watcher. The latter two
  // test hasRequested() first; the drawer does not, since there the user asked for it.
  void triggerInAppReview() {
    StillShown shown(*this);
    ReviewPrompt::trigger([this, shown] {
      if (shown()) showCustomReviewDialog(context());
    });
  }

  std::vector<ViewPtr> screens_;
  int currentIndex_ = 0;
  std::unique_ptr<PageController> pageController_;
  // Same order as screens_. The view tree is given raw pointers to these nodes, so they live here,
  // each at a fixed address, until dispose().
  std::vector<std::unique_ptr<FocusNode>> pageFocusScopes_;
  ScaffoldKey frameKey_;
  std::optional<bool> usesDesktopShell_;
  // Time of the last back press that showed the exit hint; empty until there has been one.
  std::optional<async::TimePoint> lastBackPressed_;
  state::ProviderSubscription connection_;
  std::shared_ptr<ViewUpdateDialogHost> updateHost_;
  std::shared_ptr<platform::AdView> drawerNativeAd_;
  // Set by a successful load and cleared when the ad is dropped. The drawer needs both this flag
  // and the pointer before it shows a card.
  bool isDrawerNativeAdLoaded_ = false;
};

}  // namespace

std::unique_ptr<StateBase> MainShell::createState() const { return std::make_unique<MainShellState>(); }

int MainShell::shownCount() { return shellsShown(); }

}  // namespace selvane::app
