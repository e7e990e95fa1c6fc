/*
 * Turns a route name into a page route. generateRoute looks the name up in a fixed table of page
 * factories and wraps the match in a route that builds its page on demand; a name without an entry
 * gets the not-found page. Titles and colours are read from the build context while a page is
 * being built, so they follow the current language and theme.
 */
#include "app/core/router/app_router.h"

#include <functional>
#include <map>
#include <string>

#include "app/core/localization/app_localizations.h"
#include "app/features/about/about_screen.h"
#include "app/features/legal/legal_pages.h"
#include "app/features/legal/legal_web_view_screen.h"
#include "app/features/notifications/notifications_screen.h"
#include "app/features/onboarding/onboarding_screen.h"
#include "app/features/support/support_screen.h"
#include "app/shared/components/main_shell.h"
#include "app/shared/components/splash_screen.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {

using namespace ui;

namespace {

// A legal page of the service's web host, titled in the current language.
ViewPtr legalPage(const char* titleKey, std::string url) {
  // The translation needs a build context, which does not exist yet when the table's factory runs,
  // so only the key is kept until the page is built.
  return builder([titleKey, url](BuildContext& context) -> ViewPtr {
    return make<LegalWebViewScreen>(AppLocalizations::of(context).translate(titleKey), url);
  });
}

using PageBuilder = std::function<ViewPtr()>;

const std::map<std::string, PageBuilder, std::less<>>& routeTable() {
  // Built on the first call and shared afterwards. It holds factories rather than views, so each
  // visit gets a new page. "/home", "/servers" and "/settings" open the same shell with 0, 1 and
  // 2, and "/" shows the same page as "/splash".
  static const std::map<std::string, PageBuilder, std::less<>> table{
      {"/", [] { return make<SplashScreen>(); }},
      {"/splash", [] { return make<SplashScreen>(); }},
      {"/home", [] { return make<MainShell>(0); }},
      {"/servers", [] { return make<MainShell>(1); }},
      {"/settings", [] { return make<MainShell>(2); }},
      {"/about", [] { return make<AboutScreen>(); }},
      {"/privacy", [] { return legalPage("privacy_policy", LegalPages::privacyPolicyUrl()); }},
      {"/terms", [] { return legalPage("terms_conditions", LegalPages::termsUrl()); }},
      {"/support", [] { return make<SupportScreen>(); }},
      {"/onboarding", [] { return make<OnboardingScreen>(); }},
      {"/notifications", [] { return make<AdminNotificationsScreen>(); }},
  };
  return table;
}

// The not-found page: a top bar with a back arrow and the title, the same
// text in the middle. Back goes one route back, or to the home page when
// there is nothing to go back to.
ViewPtr notFoundPage() {
  return builder([](BuildContext& context) -> ViewPtr {
    const ThemeData& theme = Theme::of(context);
    const std::string title = AppLocalizations::of(context).translate("page_not_found");
    // The navigator is looked up when the button is pressed, so whether there is a route to go
    // back to is judged at that moment.
    auto back = [&context] {
      NavigatorState& navigator = NavigatorState::of(context);
      if (navigator.canPop()) {
        navigator.pop();
      } else {
        // Replaces the page instead of pushing on top of it, so going back from home does not
        // return to the not-found page.
        navigator.pushReplacementNamed("/home");
      }
    };
    const MediaData& media = context.media();
    // The top inset is added to both the height and the padding, which keeps the row 56 high below
    // the system bar: an inset of 24 gives a box of 80 with 24 left free above. Colours missing
    // from the bar theme come from the colour scheme.
    ViewPtr bar = box({.height = 56 + media.padding.top,
                       .padding = EdgeInsets{4, media.padding.top, 16, 0},
                       .color = theme.appBarTheme.backgroundColor.value_or(theme.colorScheme.surface)},
                      row({iconButton(icons::arrowBack,
                                      {.onPressed = back,
                                       .tooltip = toolkitText(context, ToolkitText::back),
                                       .color = theme.appBarTheme.foregroundColor.value_or(theme.colorScheme.onSurface)}),
                           gap(8),
                           expanded(text(title, TextStyle{.color = theme.appBarTheme.foregroundColor.value_or(
                                                              theme.colorScheme.onSurface),
                                                          .fontSize = 20,
                                                          .fontWeight = 600}))}));
    // Stretching gives the bar the full width, and the expanded part takes the height left under
    // it, so the text is centred below the bar rather than on the whole screen.
    return box({.color = theme.scaffoldBackgroundColor},
               column({bar, expanded(center(text(title, TextStyle{.color = theme.colorScheme.onSurface, .fontSize = 16})))},
                      {.crossAxisAlignment = CrossAxisAlignment::stretch}));
  });
}

}  // namespace

// Names must match an entry exactly: "/home" is found, "/home/" and "/home?x=1" are not. The
// lookup uses find, which leaves the shared table unchanged for unknown names.
std::shared_ptr<Route> AppRouter::generateRoute(const RouteSettings& settings) {
  const auto& table = routeTable();
  const auto found = table.find(settings.name);
  if (found == table.end()) return notFoundRoute();
  // The route's closure owns a copy of the factory and calls it only when the route builds its
  // page.
  PageBuilder page = found->second;
  // Only the name travels with the route: arguments are never read.
  return pageRoute([page](BuildContext&) { return page(); }, RouteSettings{settings.name, {}});
}

// Passes no settings, so the unknown name is not carried into the route.
std::shared_ptr<Route> AppRouter::notFoundRoute() {
  return pageRoute([](BuildContext&) { return notFoundPage(); });
}

}  // namespace selvane::app
