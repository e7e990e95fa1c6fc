/*
 * Runs the settings page: it turns the account, theme and banner state into a
 * MeridianProfileSurface whose callbacks lead back into the state object, which opens sheets and
 * pages and carries out sign-out and account deletion. Building watches the providers and so
 * follows their changes, while the handlers read them once at the tap. The two account sequences
 * are coroutines that show a spinner, await the service, report in a snack bar, reload the setting
 * notifiers and go to "/splash". The page may close during any wait, so they fetch translations
 * and container beforehand and test shown() before using the context again.
 */
#include "app/features/settings/settings_screen.h"

#include <chrono>
#include <cstdio>

#include "app/core/api/api_service.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/localization/language_notifier.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/core/services/ad_mob_service.h"
#include "app/features/settings/account_management_sheet.h"
#include "app/features/settings/meridian_profile_surface.h"
#include "app/features/settings/meridian_settings_sheets.h"
#include "app/features/diagnostics/connection_diagnostics_report.h"
#include "app/features/settings/settings_actions.h"
#include "app/features/settings/settings_look.h"
#include "app/features/settings/settings_style.h"
#include "app/providers/auth_provider.h"
#include "app/screens/auth/sign_in_screen.h"
#include "app/shared/meridian/ui/use_desktop_shell.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::app {

using namespace ui;

// Month 3 and day 7 end the text with "-03-07". The numbers are printed as given, with no time
// zone conversion.
std::string memberSinceText(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

namespace {

class SettingsScreenState final : public ConsumerState<SettingsScreen> {
 public:
  // Both run once per state object rather than in the build, which can happen many times.
  void initState() override {
    initializeBannerAd();
    loadVersionLabel();
  }

  void dispose() override { disposeBannerAd(); }

  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) override {
    // Watched rather than read, because the banner's backing colour is chosen during the build and
    // has to follow a theme change.
    const ThemeMode themeMode = ref.watch(themeModeProvider);
    // Without a configuration file there is no account client: the page
    // still shows, as for a guest.
    AuthState auth;
    try {
      auth = ref.watch(authStateProvider);
    } catch (...) {
      debugPrint("⚠️ No account state for the settings page: " + describeException(std::current_exception()));
    }
    const AppLocalizations l10n = AppLocalizations::of(context);
    const MediaData& media = context.media();

    auto surface = std::make_shared<MeridianProfileSurface>();
    surface->desktop = meridian::useDesktopShell(media.size, media.platform);
    surface->signedIn = auth.userModel.has_value();
    if (auth.userModel) {
      // An account without a name shows its email address as the title as well.
      surface->displayName = auth.userModel->name.empty() ? auth.userModel->email : auth.userModel->name;
      surface->email = auth.userModel->email;
      surface->emailVerified = auth.userModel->isEmailVerified;
    } else {
      surface->displayName = l10n.translate("ms_guest_name");
    }
    surface->diagnosticsNote = settings::replaceAll(l10n.translate("connection_diagnostics_desc"), "%s", std::string(kDiagnosticsBuildTag));
    surface->versionLabel = versionLabel_;
    // The ad object exists from the request onwards, so its presence alone is not enough; the
    // frame appears only after the load callback has set the flag.
    if (bannerLoaded_ && bannerAd_) surface->banner = bannerFrame(themeMode == ThemeMode::dark);
    if (view().shellActionsBuilder) surface->shellActions = view().shellActionsBuilder(context);
    // These callbacks hold a plain `this` and are valid only while this state lives.
    surface->callbacks = {
        .onProtocol = [this] { showProtocolDialog(); },
        .onTheme = [this] { showThemeDialog(); },
        .onLanguage = [this] { showLanguageSheet(); },
        .onDiagnostics = [this] { openConnectionDiagnostics(this->context()); },
        .onNotifications = [this] { push("/notifications"); },
        .onAccount = [this] { handleAccountManagement(); },
        .onSignOut = [this] { async::unawaited(signOut(), "signing out"); },
        .onSupport = [this] { push("/support"); },
        .onPrivacy = [this] { push("/privacy"); },
        .onTerms = [this] { push("/terms"); },
        .onAbout = [this] { push("/about"); },
        .onOpenNodes = [this] { push("/servers"); },
    };
    return surface;
  }

 private:
  // Looks the container up through the context, so it needs a page that is still shown. Work that
  // continues after a wait keeps the pointer it got beforehand.
  state::ProviderContainer& container() { return ProviderScope::containerOf(context()); }

  void push(const char* route) {
    async::unawaited(NavigatorState::of(context()).pushNamed(route), "opening a page from the settings");
  }

  // ---- banner and version ------------------------------------------------------------

  void initializeBannerAd() {
    // Keeps a second call from replacing a banner that is already held.
    if (bannerAd_) return;
    std::weak_ptr<void> alive = lifetime();
    // The load callback is dropped once the page has gone. The failure callback cannot be wrapped
    // the same way, because the ad must be disposed even then; it tests the lifetime itself, after
    // disposing.
    bannerAd_ = AdMobService::instance().createBannerAd(
        async::whileAlive(alive, [this](platform::AdView&) { setState([&] { bannerLoaded_ = true; }); }),
        [this, alive](platform::AdView& ad, const platform::AdLoadError&) {
          ad.dispose();
          if (alive.expired()) return;
          // Letting go of the ad here also keeps disposeBannerAd from disposing it a second time
          // when the page closes.
          setState([&] {
            bannerAd_.reset();
            bannerLoaded_ = false;
          });
        });
    // Loading starts after the assignment, so a callback that arrives at once finds the member
    // set. Without an ad object there is nothing to load.
    if (bannerAd_) bannerAd_->load();
  }

  void disposeBannerAd() {
    // Disposed explicitly because the pointer is shared, and dropping this reference need not be
    // the end of the ad. There is no setState, as this runs while the page is being torn down.
    if (bannerAd_) bannerAd_->dispose();
    bannerAd_.reset();
    bannerLoaded_ = false;
  }

  ViewPtr bannerFrame(bool dark) const {
    const BorderRadius corners = BorderRadius::circular(settings_style::bannerRadius);
    return box({.height = 60, .decoration = BoxDecoration{.color = dark ? settings_style::bannerDark : kWhite, .borderRadius = corners}},
               clipRRect(corners, sizedBox(AdMobService::kBannerWidth, AdMobService::kBannerHeight)));
  }

  void loadVersionLabel() {
    const std::string version = platform::PackageInfo::current().version;
    // An empty version leaves the label unset. No setState is needed, since this runs from
    // initState, ahead of the first build.
    if (!version.empty()) versionLabel_ = version;
  }

  // ---- sheets ------------------------------------------------------------------------

  void showThemeDialog() {
    // The sheet's callback captures the container instead of `this`, so a choice does not depend
    // on this state still being alive. The container must outlive the sheet.
    state::ProviderContainer* providers = &container();
    showMeridianThemeSheet(context(), providers->read(themeModeProvider), [providers](ThemeMode mode) {
      async::unawaited(providers->read(themeModeProvider.notifier())->setThemeMode(mode), "choosing the theme");
    });
  }

  void showLanguageSheet() {
    state::ProviderContainer* providers = &container();
    showMeridianLanguageSheet(context(), providers->read(languageProvider).languageCode(), [providers](std::string code) {
      async::unawaited(providers->read(languageProvider.notifier())->setLanguage(code), "choosing the language");
    });
  }

  void showProtocolDialog() {
    state::ProviderContainer* providers = &container();
    showMeridianProtocolSheet(
        context(),
        [providers](bool udp) {
          // The notifier offers a flip, not a set, so picking the option already active must do
          // nothing: with UDP on, choosing UDP again would otherwise turn it off.
          if (providers->read(protocolProvider) == udp) return;
          async::unawaited(providers->read(protocolProvider.notifier())->toggle(), "choosing the protocol");
        },
        providers->read(protocolProvider));
  }

  // ---- account -----------------------------------------------------------------------

  void handleAccountManagement() {
    // Read at the tap, so the decision rests on the current account and not on the one last built.
    const AuthState auth = container().read(authStateProvider);
    if (!auth.userModel) {
      // The sign-in screen on a plain page route; it has no route name.
      async::unawaited(NavigatorState::of(context()).push(pageRoute([](BuildContext&) { return make<SignInScreen>(); })),
                       "opening the sign-in screen");
      return;
    }
    const AppLocalizations l10n = AppLocalizations::of(context());
    const UserModel& user = *auth.userModel;
    // Email, date and flag are copied out because the sheet's builder runs later, when the local
    // `auth` may no longer exist.
    const std::string email = user.email.empty() ? l10n.translate("unknown") : user.email;
    const std::string since = memberSinceText(user.createdAt.year(), user.createdAt.month(), user.createdAt.day());
    const bool verified = user.isEmailVerified;
    std::weak_ptr<void> alive = lifetime();
    async::unawaited(
        showModalBottomSheet(
            context(),
            [this, alive, email, since, verified](BuildContext& sheetContext) -> ViewPtr {
              NavigatorState* sheet = &NavigatorState::of(sheetContext);
              // Makes the handler for one sheet button: close the sheet, then call the given
              // member function if the page still lives. The order matters, since popping after
              // `next` could close the dialog that it has just opened.
              auto after = [this, alive, sheet](void (SettingsScreenState::*next)()) {
                return [this, alive, sheet, next] {
                  sheet->pop();
                  if (!alive.expired()) (this->*next)();
                };
              };
              return make<AccountManagementSheet>(email, since, verified,
                                                  after(&SettingsScreenState::showDeleteAccountDialog),
                                                  after(&SettingsScreenState::startSignOut));
            },
            {.backgroundColor = kTransparent, .maxHeightFraction = 0.9, .cornerRadius = 24}),
        "the account sheet");
  }

  // Gives sign-out the plain void signature that the member pointer in `after` requires; signOut
  // itself returns a future.
  void startSignOut() { async::unawaited(signOut(), "signing out"); }

  void showDeleteAccountDialog() {
    const bool dark = container().read(themeModeProvider) == ThemeMode::dark;
    // Deletion is started only from this confirmation, and a confirmation arriving after the page
    // has gone is ignored.
    showDeleteAccountSheet(context(), dark, async::whileAlive(lifetime(), [this] {
                             async::unawaited(deleteAccount(), "deleting the account");
                           }));
  }

  // The non-dismissible spinner that covers the page while a sequence runs.
  std::shared_ptr<Route> openSpinner() {
    // The caller keeps the route, so closeSpinner can remove exactly this one. A pop would take
    // whatever lies on top at that moment.
    auto route = dialogRoute(
        [](BuildContext&) { return center(circularProgress({.size = 36, .semanticLabel = "loading"})); },
        {.barrierDismissible = false});
    async::unawaited(NavigatorState::of(context()).push(route), "the spinner");
    return route;
  }
  // Takes the caller's pointer by reference and clears it, so closing twice is harmless.
  // deleteAccount relies on this when a failure follows the first close.
  void closeSpinner(std::shared_ptr<Route>& spinner) {
    if (!spinner) return;
    NavigatorState::of(context()).removeRoute(spinner);
    spinner.reset();
  }

  void snack(std::string text, Color background) {
    // With no messenger above the page the message is dropped. The context is used directly, so
    // callers coming back from a wait test shown() first.
    if (auto* messenger = MessengerState::maybeOf(context())) {
      messenger->showSnackBar({.text = std::move(text), .backgroundColor = background, .textColor = kWhite});
    }
  }

  async::Future<void> signOut() {
    const AppLocalizations l10n = AppLocalizations::of(context());
    // Set up before the first wait, like the translations and the container, while the context is
    // certain to be usable.
    StillShown shown(*this);
    state::ProviderContainer* providers = &container();
    const bool confirmed = co_await showMeridianConfirm(context(), l10n.translate("ms_so_confirm_title"),
                                                        l10n.translate("ms_so_confirm_body"), l10n.cancel(),
                                                        l10n.translate("ms_so_confirm_yes"));
    // A refusal, or a page closed during the question, ends here with nothing changed.
    if (!confirmed || !shown()) co_return;
    std::shared_ptr<Route> spinner = openSpinner();
    // settled() delivers a failure as a value to test, so the error is handled in line without a
    // try block.
    auto done = co_await async::settled(providers->read(authStateProvider.notifier())->signOut());
    if (!done) {
      if (!shown()) co_return;
      closeSpinner(spinner);
      snack(settings::replaceAll(l10n.translate("failed_sign_out"), "%s", describeException(done.error)),
            settings::kFailureRed);
      co_return;
    }
    // Only the visible part depends on the page; the reload below also runs when it has closed in
    // the meantime.
    if (shown()) {
      closeSpinner(spinner);
      snack(l10n.translate("signed_out_success"), settings::kSuccessGreen);
      // The page can close during this delay too, which is why shown() is tested once more before
      // the navigation.
      co_await async::delay(std::chrono::milliseconds(100));
    }
    // The store was cleared under the setting notifiers: they read it again.
    reloadSettingNotifiers(*providers);
    if (shown()) async::unawaited(NavigatorState::of(context()).clearAndPushNamed("/splash"), "the splash after sign-out");
  }

  async::Future<void> deleteAccount() {
    const AppLocalizations l10n = AppLocalizations::of(context());
    StillShown shown(*this);
    state::ProviderContainer* providers = &container();
    const AuthState auth = providers->read(authStateProvider);
    // Without an account there is no id to send, so this stops before the spinner and the request.
    if (!auth.userModel) {
      snack(l10n.translate("error_user_not_found"), settings::kFailureRed);
      co_return;
    }
    const std::string id = auth.userModel->id;
    std::shared_ptr<Route> spinner = openSpinner();
    std::exception_ptr failure;
    bool deleted = false;
    try {
      const auto answer = co_await providers->read(apiServiceProvider)->deleteAccount(id);
      // Closed as soon as the server has answered, before the answer is judged, so both outcomes
      // continue without the spinner.
      if (shown()) closeSpinner(spinner);
      // Only a boolean true counts; a missing field, the number 1 or the text "true" is a failure.
      // The tests run in this order because reading an absent key of a const object is undefined
      // and get<bool> throws on another type.
      const bool success = answer.is_object() && answer.contains("success") && answer["success"].is_boolean() &&
                           answer["success"].get<bool>();
      if (success) {
        // The local account is removed only after the server has confirmed, so a refusal leaves
        // the user signed in.
        co_await providers->read(authStateProvider.notifier())->deleteAccount();
        deleted = true;
      } else if (shown()) {
        std::string message = l10n.translate("failed_delete_account");
        if (answer.is_object() && answer.contains("message") && !answer["message"].is_null()) {
          // A message that is not text is shown as its JSON form, so 42 becomes "42". A null or
          // absent message keeps the translated default.
          message = answer["message"].is_string() ? answer["message"].get<std::string>() : answer["message"].dump();
        }
        snack(settings::replaceAll(l10n.translate("account_delete_failed_prefix"), "%s", message),
              settings::kFailureRed);
      }
    } catch (...) {
      // Catches a failed request and a failed local removal alike; both are reported below in the
      // same way.
      failure = std::current_exception();
    }
    if (failure) {
      if (!shown()) co_return;
      closeSpinner(spinner);
      snack(settings::replaceAll(l10n.translate("error_prefix"), "%s", describeException(failure)),
            settings::kFailureRed);
      co_return;
    }
    // The server refused: the message has already been shown if the page was there, and the stored
    // settings are untouched, so no reload is needed.
    if (!deleted) co_return;
    // Everything was cleared: the notifiers read the empty store again.
    reloadSettingNotifiers(*providers);
    // Tested after the reload, because the notifiers serve the whole app and must be refreshed
    // even when this page has closed.
    if (!shown()) co_return;
    snack(l10n.translate("account_deleted"), settings::kSuccessGreen);
    async::unawaited(NavigatorState::of(context()).clearAndPushNamed("/splash"), "the splash after deletion");
  }

  // Null before creation, after a failed load and after disposal; bannerLoaded_ goes back to false
  // along with it in the latter two cases.
  std::shared_ptr<platform::AdView> bannerAd_;
  bool bannerLoaded_ = false;
  std::optional<std::string> versionLabel_;
};

}  // namespace

std::unique_ptr<StateBase> SettingsScreen::createState() const { return std::make_unique<SettingsScreenState>(); }

}  // namespace selvane::app
