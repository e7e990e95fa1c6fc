/*
 * Turns the app's providers and theme scope into the parts the shell assembles: pages, header
 * actions, bars, colours and the theme around them. Most functions take a context, find the
 * provider container or the theme scope above it, and return a finished view or value; nothing is
 * stored between calls. The two node functions work on the container directly and build on each
 * other, since the measured check first asks whether the catalogue is loaded.
 */
#include "app/shared/components/shell_frame.h"

#include <algorithm>
#include <cctype>

#include <set>

#include "app/core/api/api_service.h"
#include "app/core/api/vpn_server.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/providers/server_latency_notifier.h"
#include "app/features/home/home_screen.h"
#include "app/features/servers/servers_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/shared/providers/theme_provider.h"
#include "app/shared/components/flag_icon.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_content_theme.h"
#include "app/shared/meridian/ui/meridian_icon_rail.h"
#include "app/shared/meridian/ui/meridian_shell_action.h"
#include "app/shared/meridian/ui/meridian_tab_bar.h"
#include "app/shared/meridian/ui/meridian_title_bar.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/state/provider.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

std::optional<std::size_t> loadedNodeCount(state::ProviderContainer& container) {
  const auto catalogue = container.read(serversProvider);
  // Both tests are needed: a value that is present while loading is under way still counts as
  // none. Past this line a value exists, so the dereference below holds.
  if (!catalogue.hasValue() || catalogue.isLoading()) return std::nullopt;
  return catalogue.valueOrNull()->size();
}

bool everyNodeMeasured(state::ProviderContainer& container) {
  // The shared list is dereferenced further down, so this guard has to stay first.
  if (!loadedNodeCount(container)) return false;
  const auto servers = container.read(sharedServersProvider);
  const auto latencies = container.read(serverLatencyProvider);
  // Only the presence of an id matters, not the latency stored under it. With three servers and
  // two ids in the map the answer is false; with an empty list all_of gives true.
  return std::all_of(servers->begin(), servers->end(),
                     [&](const VpnServer& server) { return latencies.contains(server.id); });
}

ViewPtr shellPage(int index, ShellActionsBuilder actions) {
  switch (index) {
    case 1:
      return make<ServersScreen>(std::move(actions));
    case 2:
      return make<SettingsScreen>(std::move(actions));
    // Any index other than 1 or 2, negative ones included, lands on the home page.
    default:
      return make<HomeScreen>(std::move(actions));
  }
}

std::vector<ViewPtr> shellHeaderActions(BuildContext& context, std::function<void()> onMenu) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  const bool light = meridian::MeridianScope::of(context).variant == meridian::ThemeVariant::mist;
  state::ProviderContainer* container = &ProviderScope::containerOf(context);
  // The press handler keeps the look found at build time: built under mist it sets dark, otherwise
  // light. The header therefore has to be rebuilt after a switch before the next press goes the
  // other way. It holds a raw pointer to the container, which must outlive the button. A press
  // replaces system mode with an explicit choice.
  auto toggle = [container, light] {
    async::unawaited(container->read(themeModeProvider.notifier())->setThemeMode(light ? ThemeMode::dark : ThemeMode::light),
                     "switching the theme");
  };
  return {make<meridian::MeridianShellAction>(light ? meridian::MIcon::moon : meridian::MIcon::sun,
                                              l10n.translate(light ? "switch_to_dark" : "switch_to_light"), toggle, 32),
          make<meridian::MeridianShellAction>(meridian::MIcon::menu, l10n.translate("menu"), std::move(onMenu), 32)};
}

ViewPtr shellTabBar(int selectedIndex, std::function<void(int)> onTap, std::vector<std::string> labels, bool pill) {
  return make<meridian::MeridianTabBar>(selectedIndex, std::move(onTap), std::move(labels), pill);
}

ViewPtr shellTitleBar(ShellTitleBarOptions o) {
  return make<meridian::MeridianTitleBar>(o.section, o.macosInset, o.title, o.hint, o.customCaption, o.actions);
}

ViewPtr shellIconRail(ShellIconRailOptions o) {
  // The rail is held by its concrete type because the profile label is a field set after
  // construction, not a constructor argument.
  auto rail = std::make_shared<meridian::MeridianIconRail>(o.selectedIndex, o.onTap, o.labels, o.userTooltip,
                                                           o.avatarText, o.onProfile);
  rail->profileLabel = o.profileLabel;
  return rail;
}

ViewPtr shellFlag(std::string code, double size) { return flagIcon(std::move(code), size); }

Color shellAccent(BuildContext& context) {
  return ProviderScope::containerOf(context).read(themeColorProvider);
}

bool shellThemeIsDark(BuildContext& context) { return Theme::of(context).brightness == Brightness::dark; }

// In system mode on a dark desktop this gives false while shellThemeIsDark gives true.
bool shellThemeModeIsDark(BuildContext& context) {
  return ProviderScope::containerOf(context).read(themeModeProvider) == ThemeMode::dark;
}

Color shellBackground(BuildContext& context) { return meridian::MeridianScope::of(context).tokens.bg; }

// The theme applies to the views inside the frame. The context passed in sits above it, so
// Theme::of on that same context still finds the outer theme.
ViewPtr shellContentTheme(BuildContext& context, ViewPtr frame) {
  return theme(meridian::meridianContentTheme(meridian::MeridianScope::of(context).tokens, shellAccent(context)),
               std::move(frame));
}

}  // namespace selvane::app
