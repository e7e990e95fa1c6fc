/*
 * Builds a theme for the toolkit's stock components out of the app's colour tokens. A colour
 * scheme is generated first, then its main roles are overwritten from the tokens, which also feed
 * the individual component settings; a helper adds the text styles. The switch callbacks hold
 * their own copies of the colours, so they don't depend on the tokens object after the call.
 */
#include "app/shared/meridian/ui/meridian_content_theme.h"

#include "app/shared/meridian/ui/meridian_type.h"

namespace selvane::app::meridian {

namespace {

// The stock type scale with the app's family, in the text colour of the set
// (dark on light for mist, light on dark otherwise).
ui::TypeScale contentTypeScale(const MeridianTokens& tokens) {
  ui::TypeScale scale = ui::TypeScale::standard(tokens.text);
  // Pointers, so that the loop changes the scale itself. A style missing from this list would keep
  // the stock font.
  for (ui::TextStyle* s : {&scale.displayLarge, &scale.displayMedium, &scale.displaySmall, &scale.headlineLarge,
                           &scale.headlineMedium, &scale.headlineSmall, &scale.titleLarge, &scale.titleMedium,
                           &scale.titleSmall, &scale.bodyLarge, &scale.bodyMedium, &scale.bodySmall,
                           &scale.labelLarge, &scale.labelMedium, &scale.labelSmall}) {
    s->fontFamily = "RaravO";
    s->fontFamilyFallback = meridianFontFallback();
  }
  return scale;
}

}  // namespace

ui::ThemeData meridianContentTheme(const MeridianTokens& tokens, ui::Color accent) {
  const ui::Brightness brightness = tokens.isLight() ? ui::Brightness::light : ui::Brightness::dark;

  // This has to come before the assignments below, which would otherwise be overwritten. Roles not
  // assigned there keep the colours generated from the user's accent.
  ui::ColorScheme scheme = ui::ColorScheme::fromSeed(accent, brightness);
  scheme.surface = tokens.surface;
  scheme.onSurface = tokens.text;
  scheme.primary = tokens.accent;
  scheme.onPrimary = tokens.onAccent;
  scheme.secondary = tokens.accent;
  scheme.error = tokens.danger;
  scheme.outline = tokens.outline;
  scheme.outlineVariant = tokens.hairline;

  ui::ThemeData theme;
  theme.useMaterial3 = true;
  theme.brightness = brightness;
  theme.colorScheme = scheme;
  theme.primaryColor = tokens.accent;
  theme.scaffoldBackgroundColor = tokens.bg;
  theme.canvasColor = tokens.bg;
  theme.dividerColor = tokens.hairline;
  theme.fontFamily = "RaravO";
  theme.fontFamilyFallback = meridianFontFallback();
  theme.splash = false;
  theme.appBarTheme = {.backgroundColor = tokens.surface, .foregroundColor = tokens.text, .elevation = 0};
  theme.filledButtonTheme = {.backgroundColor = tokens.accent, .foregroundColor = tokens.onAccent};
  theme.floatingActionButtonColor = tokens.accent;
  const ui::Color thumb = tokens.accent;
  // At half opacity, so that the thumb in the full accent stands out from its own track.
  const ui::Color track = tokens.accent.withOpacity(0.5);
  // No value means that this theme sets no colour for a switch that isn't selected.
  theme.switchTheme.thumbColor = [thumb](const ui::ControlState& s) -> std::optional<ui::Color> {
    if (s.selected) return thumb;
    return std::nullopt;
  };
  theme.switchTheme.trackColor = [track](const ui::ControlState& s) -> std::optional<ui::Color> {
    if (s.selected) return track;
    return std::nullopt;
  };
  theme.progressIndicatorColor = tokens.accent;
  theme.iconColor = tokens.textDim;

  theme.textTheme = contentTypeScale(tokens);
  return theme;
}

}  // namespace selvane::app::meridian
