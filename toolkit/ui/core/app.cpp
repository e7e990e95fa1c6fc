/*
 * Chooses theme and locale inside a builder, from the options and the platform's media data, then
 * stacks them over the messenger and the navigator.
 */
#include "toolkit/ui/core/app.h"

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/snack_bar.h"

namespace selvane::ui {

bool isDarkMode(ThemeMode mode, Brightness platformBrightness) {
  return mode == ThemeMode::dark || (mode == ThemeMode::system && platformBrightness == Brightness::dark);
}

ViewPtr app(AppOptions o) {
  return builder([o](BuildContext& context) -> ViewPtr {
    const MediaData& media = context.media();
    const bool dark = isDarkMode(o.themeMode, media.platformBrightness);
    // In dark mode a missing darkTheme falls back to the theme option before the seeded dark one,
    // so an app that sets only theme keeps it in both modes.
    ThemeData data = dark ? o.darkTheme.value_or(o.theme ? *o.theme : ThemeData::fromSeed(Color(0xFF6750A4), Brightness::dark))
                          : o.theme.value_or(ThemeData::fromSeed(Color(0xFF6750A4)));
    const Locale locale =
        resolveLocale(o.locale ? o.locale : std::optional<Locale>(Locale::parse(media.locale)), o.supportedLocales);
    ViewPtr nav = navigator({.key = o.navigatorKey,
                             .initialRoute = o.initialRoute,
                             .onGenerateRoute = o.onGenerateRoute,
                             .onUnknownRoute = o.onUnknownRoute});
    // Given its own builder so that the inner context can look up the theme.
    ViewPtr content = o.builder ? builder([o, nav](BuildContext& inner) { return o.builder(inner, nav); }) : nav;
    return localeScope(locale, animatedTheme(std::move(data), messenger(content), o.themeAnimationDuration));
  });
}

}  // namespace selvane::ui
