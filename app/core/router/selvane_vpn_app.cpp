/*
 * Builds the root view from the language and theme providers and passes the app's returns to the
 * foreground to one registered handler. A change in a watched provider rebuilds the app with new
 * themes, mode, locale and dark variant, while choices made in the appearance controls go back to
 * the providers through the variant callback. The state chains itself onto the view root's
 * lifecycle hook when it starts and puts the former hook back when disposed. The handler is kept
 * outside the state, so it can be set before or after the view exists.
 */
#include "app/core/router/selvane_vpn_app.h"

#include <vector>

#include "app/core/localization/language_notifier.h"
#include "app/core/navigation/app_navigator_key.h"
#include "app/core/router/app_router.h"
#include "app/shared/components/splash_screen.h"
#include "app/shared/providers/theme_provider.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/ui/core/app.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view_root.h"

namespace selvane::app {
namespace {

using namespace ui;

// A function-local static is made on first use, so setting the handler does not depend on the
// initialisation order of other globals.
std::function<void()>& returnHandler() {
  static std::function<void()> handler;
  return handler;
}

const std::vector<ui::Locale> kSupportedLocales{{"zh", "CN"}, {"en", "US"}, {"es", "ES"}, {"fr", "FR"},
                                                {"de", "DE"}, {"pt", "PT"}, {"it", "IT"}};

class SelvaneVPNAppState final : public ConsumerState<SelvaneVPNApp> {
 public:
  // Without a view root there is nothing to hook: root_ stays null, and dispose() then leaves the
  // hook alone too.
  void initState() override {
    ViewRoot* root = context().root();
    if (!root) return;
    root_ = root;
    previous_ = root->onLifecycle;
    // The hook can outlive this state, so it checks this token before touching `this`. The earlier
    // hook is captured by value for the same reason and still runs once the state is gone.
    std::weak_ptr<void> alive = lifetime();
    root->onLifecycle = [this, alive, previous = previous_](AppLifecycle state) {
      if (previous) previous(state);
      if (!alive.expired()) lifecycleChanged(state);
    };
  }

  void dispose() override {
    if (root_) root_->onLifecycle = previous_;
  }

  ViewPtr buildWithRef(BuildContext&, state::ConsumerRef& ref) override {
    // These are watched rather than read, so a change in one of them runs this build again.
    const Locale locale = ref.watch(languageProvider);
    const ThemeMode mode = ref.watch(themeModeProvider);
    const ThemeData light = ref.watch(themeDataProvider);
    const ThemeData dark = ref.watch(darkThemeDataProvider);
    const meridian::ThemeVariant darkVariant = ref.watch(meridianDarkVariantProvider);
    // The variant callback runs after this build has returned, so it captures the container and
    // not `ref`, which is only a parameter here.
    state::ProviderContainer* container = &ref.container();
    // The appearance controls' switch: mist is the light mode; any other
    // variant is stored as the dark variant and turns the dark mode on.
    meridian::VariantCallback onVariant = [container](meridian::ThemeVariant variant) {
      // Choosing mist leaves the stored dark variant untouched, so a later switch to dark mode
      // finds it again.
      if (variant == meridian::ThemeVariant::mist) {
        async::unawaited(container->read(themeModeProvider.notifier())->setThemeMode(ThemeMode::light), "theme mode");
        return;
      }
      async::unawaited(container->read(meridianDarkVariantProvider.notifier())
                           ->setVariant(variant),
                       "dark variant");
      async::unawaited(container->read(themeModeProvider.notifier())->setThemeMode(ThemeMode::dark), "theme mode");
    };
    return ui::app({.navigatorKey = &appNavigatorKey(),
                .initialRoute = "/splash",
                .onGenerateRoute = [](const RouteSettings& settings) { return AppRouter::generateRoute(settings); },
                .onUnknownRoute = [](const RouteSettings&) { return AppRouter::notFoundRoute(); },
                .title = "Selvane VPN",
                .theme = light,
                .darkTheme = dark,
                .themeMode = mode,
                .themeAnimationDuration = std::chrono::milliseconds(200),
                .locale = ui::Locale{locale.languageCode(), locale.countryCode().value_or("")},
                .supportedLocales = kSupportedLocales,
                .builder = [darkVariant, onVariant](BuildContext& context, ViewPtr navigator) {
                  return wrapRoute(context, navigator, darkVariant, onVariant);
                }});
  }

 private:
  // Around every route: the design scope of the variant in force (the
  // stored dark variant when the theme in force is dark, mist otherwise),
  // and text that keeps its designed sizes whatever the system's font size.
  static ViewPtr wrapRoute(BuildContext& context, ViewPtr content, meridian::ThemeVariant darkVariant,
                           meridian::VariantCallback onVariant) {
    // The brightness comes from the theme in force, not from the stored mode. With a light theme
    // the result is mist, whichever dark variant is stored.
    const bool dark = Theme::of(context).brightness == Brightness::dark;
    const meridian::ThemeVariant variant = dark ? darkVariant : meridian::ThemeVariant::mist;
    // A copy is changed, so routes inherit the other media values as they are.
    MediaData media = context.media();
    media.textScaleFactor = 1;
    return meridian::meridianScope(variant, std::move(onVariant),
                                   mediaScope(media, content ? content : make<SplashScreen>()));
  }

  // Back after being hidden or minimised: a focus change alone is no return.
  void lifecycleChanged(AppLifecycle state) {
    // For example, paused then resumed calls the handler once; a second resumed without a new
    // pause does nothing, because the flag is cleared first.
    if (state == AppLifecycle::paused) {
      wasPaused_ = true;
    } else if (state == AppLifecycle::resumed && wasPaused_) {
      wasPaused_ = false;
      // The handler is looked up at each return, so the latest one set is used and an empty one is
      // skipped.
      if (returnHandler()) returnHandler()();
    }
  }

  ViewRoot* root_ = nullptr;
  std::function<void(AppLifecycle)> previous_;
  bool wasPaused_ = false;
};

}  // namespace

std::unique_ptr<StateBase> SelvaneVPNApp::createState() const { return std::make_unique<SelvaneVPNAppState>(); }

// Replaces the earlier handler, as there is a single slot; an empty function turns the call off.
void SelvaneVPNApp::setOnReturnToForeground(std::function<void()> handler) { returnHandler() = std::move(handler); }

}  // namespace selvane::app
