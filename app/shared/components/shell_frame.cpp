#include "app/shared/components/shell_frame.h"

#include <cctype>

#include <set>

#include "app/core/api/api_service.h"
#include "app/core/api/vpn_server.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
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
#include "toolkit/ui/consumer.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/decoration.h"
#include "toolkit/ui/gestures.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/media.h"
#include "toolkit/ui/semantics.h"
#include "toolkit/ui/text.h"

namespace selvane::app {

using namespace ui;

namespace {

constexpr const char* kPageTitles[3] = {"home", "servers", "settings"};

}  // namespace

std::optional<std::size_t> loadedNodeCount(state::ProviderContainer& container) {
  const auto catalogue = container.read(serversProvider);
  if (!catalogue.hasValue() || catalogue.isLoading()) return std::nullopt;
  return catalogue.valueOrNull()->size();
}

namespace {

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  if (const auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// "12 countries / regions · 64 nodes" once the catalogue is in.
ViewPtr catalogueLine() {
  return consumer([](BuildContext& context, state::ConsumerRef& ref) -> ViewPtr {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const Color color = Theme::of(context).colorScheme.onSurfaceVariant;
    const auto catalogue = ref.watch(serversProvider);
    std::string line = l10n.translate("loading");
    if (catalogue.hasValue()) {
      std::set<std::string> countries;
      for (const VpnServer& server : *catalogue.valueOrNull()) countries.insert(server.countryCode);
      line = replaced(replaced(l10n.translate("m_nodes_tally"), "%c", std::to_string(countries.size())), "%n",
                      std::to_string(catalogue.valueOrNull()->size()));
    } else if (catalogue.hasError()) {
      line = l10n.translate("failed_to_load_servers");
    }
    return text(line, TextStyle{.color = color, .fontSize = 13});
  });
}

}  // namespace

ViewPtr shellPage(int index, ShellActionsBuilder actions) {
  if (index == 1) return make<ServersScreen>(std::move(actions));
  if (index == 2) return make<SettingsScreen>(std::move(actions));
  return placeholderPage({.titleKey = kPageTitles[index],
                          .shellActionsBuilder = std::move(actions),
                          .detail = index == 2 ? nullptr : catalogueLine()});
}

std::vector<ViewPtr> shellHeaderActions(BuildContext& context, std::function<void()> onMenu) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  const bool light = meridian::MeridianScope::of(context).variant == meridian::ThemeVariant::mist;
  state::ProviderContainer* container = &ProviderScope::containerOf(context);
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
  return make<meridian::MeridianIconRail>(o.selectedIndex, o.onTap, o.labels, o.userTooltip, o.avatarText, o.onProfile);
}

ViewPtr shellFlag(std::string code, double size) { return flagIcon(std::move(code), size); }

Color shellAccent(BuildContext& context) {
  return ProviderScope::containerOf(context).read(themeColorProvider);
}

bool shellThemeIsDark(BuildContext& context) { return Theme::of(context).brightness == Brightness::dark; }

bool shellThemeModeIsDark(BuildContext& context) {
  return ProviderScope::containerOf(context).read(themeModeProvider) == ThemeMode::dark;
}

Color shellBackground(BuildContext& context) { return meridian::MeridianScope::of(context).tokens.bg; }

ViewPtr shellContentTheme(BuildContext& context, ViewPtr frame) {
  return theme(meridian::meridianContentTheme(meridian::MeridianScope::of(context).tokens, shellAccent(context)),
               std::move(frame));
}

}  // namespace selvane::app
