#include "app/shared/components/shell_frame.h"

#include <cctype>

#include <set>

#include "app/core/api/api_service.h"
#include "app/core/api/vpn_server.h"
#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/shared/providers/theme_provider.h"
#include "app/shared/meridian/ui/meridian_content_theme.h"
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

constexpr IconData kPageIcons[3] = {icons::powerSettingsNew, icons::dns, icons::person};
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
  return placeholderPage({.titleKey = kPageTitles[index],
                          .shellActionsBuilder = std::move(actions),
                          .detail = index == 2 ? nullptr : catalogueLine()});
}

std::vector<ViewPtr> shellHeaderActions(BuildContext& context, std::function<void()> onMenu) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  const ThemeData& theme = Theme::of(context);
  const bool light = meridian::MeridianScope::of(context).variant == meridian::ThemeVariant::mist;
  state::ProviderContainer* container = &ProviderScope::containerOf(context);
  auto toggle = [container, light] {
    async::unawaited(container->read(themeModeProvider.notifier())->setThemeMode(light ? ThemeMode::dark : ThemeMode::light),
                     "switching the theme");
  };
  return {iconButton(light ? icons::darkMode : icons::lightMode,
                     {.onPressed = toggle,
                      .tooltip = l10n.translate(light ? "switch_to_dark" : "switch_to_light"),
                      .iconSize = 18,
                      .color = theme.colorScheme.onSurface}),
          iconButton(icons::menu, {.onPressed = std::move(onMenu), .tooltip = l10n.translate("menu"), .iconSize = 18,
                                   .color = theme.colorScheme.onSurface})};
}

ViewPtr shellTabBar(int selectedIndex, std::function<void(int)> onTap, std::vector<std::string> labels, bool pill) {
  (void)pill;
  return builder([=](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    std::vector<ViewPtr> tabs;
    for (int i = 0; i < 3; ++i) {
      const bool on = i == selectedIndex;
      const Color color = on ? theme.colorScheme.primary : theme.colorScheme.onSurfaceVariant;
      tabs.push_back(expanded(semantics(
          {.label = labels[i], .selected = on, .button = true},
          gestureDetector({.onTap = [onTap, i] { onTap(i); }, .behavior = HitTestBehavior::opaque},
                          padding(EdgeInsets::symmetric(0, 8),
                                  column({icon(kPageIcons[i], {.size = 22, .color = color}),
                                          text(labels[i], TextStyle{.color = color, .fontSize = 11.5,
                                                                    .fontWeight = on ? 600 : 500})},
                                         {.mainAxisSize = MainAxisSize::min, .gap = 3}))))));
    }
    const EdgeInsets safe = context.media().padding;
    return padding(EdgeInsets{16, 0, 16, 12 + safe.bottom},
                   box({.decoration = BoxDecoration{.color = theme.colorScheme.surfaceContainerHigh,
                                                    .borderRadius = BorderRadius::circular(22),
                                                    .boxShadow = {BoxShadow{.color = 0x22000000, .offset = {0, 6},
                                                                            .blurRadius = 18}}}},
                       row(std::move(tabs))));
  });
}

ViewPtr shellTitleBar(ShellTitleBarOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    std::vector<ViewPtr> items;
    if (o.macosInset) items.push_back(gap(78));
    items.push_back(text(o.title + "  /  " + o.section,
                         TextStyle{.color = theme.colorScheme.onSurface, .fontSize = 13, .fontWeight = 600}));
    items.push_back(spacer());
    if (!o.hint.empty()) {
      items.push_back(text(o.hint, TextStyle{.color = theme.colorScheme.onSurfaceVariant, .fontSize = 12}));
      items.push_back(gap(12));
    }
    for (const ViewPtr& action : o.actions) items.push_back(action);
    return box({.height = 46, .padding = EdgeInsets{16, 0, 10, 0}, .color = theme.colorScheme.surfaceContainer},
               row(std::move(items), {.gap = 4}));
  });
}

ViewPtr shellIconRail(ShellIconRailOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    std::vector<ViewPtr> buttons;
    for (int i = 0; i < 3; ++i) {
      buttons.push_back(iconButton(kPageIcons[i], {.onPressed = [o, i] { o.onTap(i); },
                                                   .tooltip = o.labels[i],
                                                   .color = i == o.selectedIndex ? theme.colorScheme.primary
                                                                                 : theme.colorScheme.onSurfaceVariant,
                                                   .selected = i == o.selectedIndex}));
    }
    buttons.push_back(spacer());
    buttons.push_back(semantics({.label = o.userTooltip, .button = true},
                                gestureDetector({.onTap = o.onProfile},
                                                box({.width = 36, .height = 36,
                                                     .decoration = BoxDecoration{.color = theme.colorScheme.primary.withOpacity(0.15),
                                                                                 .shape = BoxShape::circle},
                                                     .alignment = alignments::center},
                                                    text(o.avatarText, TextStyle{.color = theme.colorScheme.primary,
                                                                                 .fontWeight = 700})))));
    return box({.width = 66, .padding = EdgeInsets::symmetric(0, 12), .color = theme.colorScheme.surfaceContainer},
               column(std::move(buttons), {.gap = 6}));
  });
}

ViewPtr shellFlag(std::string code, double size) {
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return box({.width = size, .height = size * 0.72,
              .decoration = BoxDecoration{.color = Color(0xFFE2E8F0), .borderRadius = BorderRadius::circular(4)},
              .alignment = alignments::center},
             text(code, TextStyle{.color = Color(0xFF334155), .fontSize = size * 0.34, .fontWeight = 700}));
}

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
