#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::ui {

struct AppOptions {
  NavigatorKey* navigatorKey = nullptr;
  std::string initialRoute = "/";
  RouteFactory onGenerateRoute;
  RouteFactory onUnknownRoute;
  std::string title;
  std::optional<ThemeData> theme;
  std::optional<ThemeData> darkTheme;
  ThemeMode themeMode = ThemeMode::system;
  // Theme changes blend over this time.
  async::Duration themeAnimationDuration = kThemeAnimationDuration;
  // None: the platform's locale. Either is resolved against the supported ones.
  std::optional<Locale> locale;
  std::vector<Locale> supportedLocales{{"en", "US"}};
  // Wraps the navigator (below the theme and the locale).
  std::function<ViewPtr(BuildContext&, ViewPtr navigator)> builder;
};

// The root of an app: locale, animated theme, snack-bar messenger and navigator.
ViewPtr app(AppOptions options);

// Whether `mode` comes out dark on a platform of `platformBrightness`.
bool isDarkMode(ThemeMode mode, Brightness platformBrightness);

}  // namespace selvane::ui
