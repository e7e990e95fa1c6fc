/*
 * Shows the profile page and handles the settings changed on it. Each build gathers the settings
 * providers, the theme scope and the widget's fields into one ProfileView, which the phone or the
 * desktop layout then passes on to the shared parts. Taps come back through the callbacks in that
 * view: they write to a provider or the scope, and the watched values cause the next build. The
 * only state kept here is the current toast and its timer, drawn as a layer over the layout.
 */
#include "app/features/settings/meridian_profile_surface.h"

#include "app/core/localization/language_notifier.h"
#include "app/core/providers/setting_notifiers.h"
#include "app/features/settings/meridian_settings_sheets.h"
#include "app/features/settings/profile_parts.h"
#include "app/features/settings/settings_look.h"
#include "app/shared/meridian/ui/graticule_backdrop.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/shell_pages.h"
#include "app/shared/providers/theme_provider.h"
#include "toolkit/async/timer.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"

namespace selvane::app {

using namespace ui;
using meridian::MeridianTokens;
using meridian::ThemeVariant;
using settings::ProfileView;

// The name decides and the e-mail is used only when the name is empty. When no initial comes out
// of either, a dash is returned so the avatar is not left blank.
std::string profileInitialOf(const std::string& name, const std::string& email) {
  const std::string initial = meridian::avatarInitialOf(name.empty() ? email : name);
  return initial.empty() ? "–" : initial;
}

// The index is cast without a range check. A number outside the enum matches no case and falls
// through to the last line, which gives the same name as `ink`. There is no default label, so a
// compiler with switch warnings on can point out a newly added variant.
std::string variantDisplayName(int variantIndex) {
  switch (static_cast<ThemeVariant>(variantIndex)) {
    case ThemeVariant::ink: return "墨夜星图";
    case ThemeVariant::mist: return "雾白";
    case ThemeVariant::graphite: return "石墨琥珀";
    case ThemeVariant::obsidian: return "曜石";
  }
  return "墨夜星图";
}

namespace {

// The header row stands outside the scroll view and stays put while the list moves beneath it. A
// null banner is left out together with its gap, so the page does not start with an empty strip.
ViewPtr phoneLayout(BuildContext& context, const ProfileView& v, const ViewPtr& banner,
                    const std::vector<ViewPtr>& shellActions) {
  const MediaData& media = context.media();
  std::vector<ViewPtr> header{meridian::brandLockup(v.l10n.translate("app_name"), 24, true), spacer()};
  // The gap follows each action, so the last one is also kept apart from the avatar: two actions
  // give action, 8, action, 8, avatar.
  for (const ViewPtr& action : shellActions) {
    header.push_back(action);
    header.push_back(gap(8));
  }
  header.push_back(settings::headerAvatar(v));
  std::vector<ViewPtr> list;
  if (banner) {
    list.push_back(banner);
    list.push_back(gap(14));
  }
  list.push_back(settings::pageHead(v, false));
  list.push_back(gap(14));
  list.push_back(settings::identityCard(v, true));
  list.push_back(gap(18));
  list.push_back(settings::profileSections(v, true));
  // The bottom inset is part of the scrolled content, not of the frame: with an inset of 34 the
  // list ends in 58 of free space, and its last row can be scrolled clear of the edge.
  list.push_back(gap(media.padding.bottom + 24));
  return column({padding(EdgeInsets{18, media.padding.top + 10, 18, 4}, row(std::move(header))),
                 expanded(scrollView(column(std::move(list), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                              .mainAxisSize = MainAxisSize::min}),
                                     {.physics = ScrollPhysics::always, .padding = EdgeInsets{18, 16, 18, 0}}))},
                {.crossAxisAlignment = CrossAxisAlignment::stretch});
}

// Two columns inside one scroll view, so both move together. The left one is fixed at 320 and the
// sections take the rest: at the full width of 1040 that is 1040 - 320 - 28 = 692. The shell
// actions are not passed in, as this layout has no header row.
ViewPtr desktopLayout(const ProfileView& v, const ViewPtr& banner) {
  std::vector<ViewPtr> content;
  if (banner) {
    content.push_back(banner);
    content.push_back(gap(16));
  }
  content.push_back(row({sizedBox(320, std::nullopt,
                                  column({settings::pageHead(v, true), gap(18), settings::identityCard(v, false), gap(14),
                                          settings::finePrint(v)},
                                         {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                          .mainAxisSize = MainAxisSize::min})),
                         gap(28), expanded(settings::profileSections(v, false))},
                        {.crossAxisAlignment = CrossAxisAlignment::start}));
  return scrollView(maxWidthBox(1040, column(std::move(content), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                  .mainAxisSize = MainAxisSize::min})),
                    {.padding = EdgeInsets{30, 22, 30, 36}});
}

class ProfileSurfaceState final : public ConsumerState<MeridianProfileSurface> {
 public:
  // Stops a pending toast timer so that it does not fire for a page that is gone.
  void dispose() override { toastTimer_.cancel(); }

  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) override {
    const meridian::MeridianScope& scope = meridian::MeridianScope::of(context);
    const MeridianProfileSurface& in = view();
    // Providers are watched here so a change rebuilds the page; the handlers below use `read`,
    // since they only need the notifier at the moment of the tap.
    const std::string languageCode = ref.watch(languageProvider).languageCode();
    ProfileView v{.tokens = scope.tokens,
                  .l10n = AppLocalizations::of(context),
                  .signedIn = in.signedIn,
                  .displayName = in.displayName,
                  .email = in.email,
                  .emailVerified = in.emailVerified,
                  .initial = profileInitialOf(in.displayName, in.email),
                  .favoriteCount = ref.watch(favoriteServersProvider).size(),
                  .killSwitch = ref.watch(killSwitchProvider),
                  .autoConnect = ref.watch(autoConnectProvider),
                  .useUdp = ref.watch(protocolProvider),
                  .themeMode = ref.watch(themeModeProvider),
                  .language = AppLanguage::getByCode(languageCode),
                  .versionLabel = in.versionLabel,
                  .diagnosticsNote = in.diagnosticsNote,
                  .variant = scope.variant,
                  .onKillSwitch = [this](bool on) { onKillSwitch(on); },
                  .onAutoConnect = [this](bool on) { onAutoConnect(on); },
                  .onVariant = [this](ThemeVariant variant) { onVariant(variant); },
                  .callbacks = in.callbacks};
    ViewPtr layout = in.desktop ? desktopLayout(v, in.banner) : phoneLayout(context, v, in.banner, in.shellActions);
    std::vector<ViewPtr> layers{positionedFill(layout)};
    // Added after the layout so that it is painted on top, and lifted higher on the phone (96)
    // than on the desktop (24).
    if (toast_) {
      layers.push_back(positioned({.left = 24, .right = 24, .bottom = in.desktop ? 24.0 : 96.0},
                                  settings::toastPill(v.tokens, *toast_)));
    }
    return box({.color = v.tokens.bg}, make<meridian::GraticuleBackdrop>(stack(std::move(layers), alignments::topLeft,
                                                                                StackFit::expand)));
  }

 private:
  void onAutoConnect(bool on) {
    async::unawaited(ref().read(autoConnectProvider.notifier())->setValue(on), "switching auto-connect");
    toastOn(AppLocalizations::of(context()).translate(on ? "ms_toast_auto_on" : "ms_toast_auto_off"));
  }

  // Switching on takes effect at once, switching off only after a confirmation. Until that is
  // given the provider is untouched, so the page goes on showing the switch as on.
  void onKillSwitch(bool on) {
    const AppLocalizations l10n = AppLocalizations::of(context());
    if (on) {
      async::unawaited(ref().read(killSwitchProvider.notifier())->setValue(true), "switching the kill switch on");
      toastOn(l10n.translate("ms_toast_ks_on"));
      return;
    }
    StillShown shown(*this);
    showMeridianConfirm(context(), l10n.translate("ms_ks_confirm_title"), l10n.translate("ms_ks_confirm_body"),
                        l10n.translate("ms_ks_confirm_no"), l10n.translate("ms_ks_confirm_yes"))
        .onComplete([this, shown](const async::Future<bool>& answer) {
          // The order matters: the error is checked before `get()`, and `shown()` before anything
          // reached through `this`, as the page may have closed while the question was open. An
          // error or a "no" leaves the setting alone and shows no toast.
          if (answer.hasError() || !answer.get() || !shown()) return;
          async::unawaited(ref().read(killSwitchProvider.notifier())->setValue(false), "switching the kill switch off");
          toastOn(AppLocalizations::of(context()).translate("ms_toast_ks_off"));
        });
  }

  void onVariant(ThemeVariant variant) {
    const meridian::MeridianScope& scope = meridian::MeridianScope::of(context());
    // Choosing the variant already in use does nothing, not even a toast.
    if (variant == scope.variant) return;
    if (scope.onVariant) scope.onVariant(variant);
    // The name comes from the argument and not from `scope`, so it is right whether or not the
    // scope has already taken up the new variant.
    toastOn(settings::replaceAll(AppLocalizations::of(context()).translate("ms_toast_variant"), "%s",
                                 variantDisplayName(static_cast<int>(variant))));
  }

  // A new message replaces the old one and gets the full time: without the cancel, the earlier
  // timer could still be running. `message` is copied into `toast_`, not moved, because the timer
  // needs it for its comparison.
  void toastOn(std::string message) {
    toastTimer_.cancel();
    setState([&] { toast_ = message; });
    StillShown shown(*this);
    toastTimer_ = async::Timer::run(MeridianProfileSurface::kToastTime, [this, shown, message] {
      // A timer clears only the text it was started for, and only while the page is still shown.
      if (!shown() || toast_ != message) return;
      setState([&] { toast_.reset(); });
    });
  }

  std::optional<std::string> toast_;
  async::Timer toastTimer_;
};

}  // namespace

std::unique_ptr<StateBase> MeridianProfileSurface::createState() const { return std::make_unique<ProfileSurfaceState>(); }

}  // namespace selvane::app
