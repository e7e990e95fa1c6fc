#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/color.h"
#include "toolkit/ui/media.h"
#include "toolkit/ui/text.h"
#include "toolkit/ui/view.h"

namespace selvane::ui {

// The colour roles of the stock components, in light or dark.
struct ColorScheme {
  Brightness brightness = Brightness::light;
  Color primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Color tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Color error, onError, errorContainer, onErrorContainer;
  Color surface, onSurface, surfaceVariant, onSurfaceVariant;
  Color surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
  Color outline, outlineVariant, shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;

  // Tonal palettes taken from one seed colour: its hue for primary, softer
  // chroma for secondary, a hue turned by 60° for tertiary, near-greys for
  // the surfaces; light roles take dark tones and dark roles light ones.
  static ColorScheme fromSeed(Color seed, Brightness brightness);
  static ColorScheme lerp(const ColorScheme& a, const ColorScheme& b, double t);
  bool operator==(const ColorScheme&) const = default;
};

// The colour of `hue` (degrees) and `chroma` at `tone` (0 black .. 100 white),
// with the chroma reduced until it fits sRGB.
Color toneColor(double hue, double chroma, double tone);

// The fifteen roles of the type scale.
struct TypeScale {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;

  // The standard sizes, weights and tracking, in `color`.
  static TypeScale standard(Color color);
  static TypeScale lerp(const TypeScale& a, const TypeScale& b, double t);
  bool operator==(const TypeScale&) const = default;
};

// What a control is doing, for colours that depend on it.
struct ControlState {
  bool selected = false;
  bool disabled = false;
  bool pressed = false;
  bool hovered = false;
  bool focused = false;
};
using StateColor = std::function<std::optional<Color>(const ControlState&)>;

struct AppBarTheme {
  std::optional<Color> backgroundColor;
  std::optional<Color> foregroundColor;
  double elevation = 0;
  bool centerTitle = false;
};

struct ButtonTheme {
  std::optional<Color> backgroundColor;
  std::optional<Color> foregroundColor;
};

// Switch colours per state; none in a state: the stock colour.
struct SwitchTheme {
  StateColor thumbColor;
  StateColor trackColor;
};

struct ThemeData {
  Brightness brightness = Brightness::light;
  ColorScheme colorScheme;
  TypeScale textTheme;
  Color primaryColor;
  Color scaffoldBackgroundColor;
  AppBarTheme appBarTheme;
  ButtonTheme filledButtonTheme;
  std::optional<Color> floatingActionButtonColor;
  SwitchTheme switchTheme;
  std::optional<Color> progressIndicatorColor;
  // Behind routes that paint no page of their own; none: the scaffold's colour.
  std::optional<Color> canvasColor;
  // Dividers; none: the scheme's outline variant.
  std::optional<Color> dividerColor;
  // Stock icons that name no colour; none: the scheme's on-surface variant.
  std::optional<Color> iconColor;
  // The family and fallbacks of the theme's texts (the text theme carries them too).
  std::string fontFamily = kDefaultFontFamily;
  std::vector<std::string> fontFamilyFallback;
  // Whether a touch spreads an ink splash over a control.
  bool splash = true;
  bool useMaterial3 = true;

  // The stock theme of a seed colour.
  static ThemeData fromSeed(Color seed, Brightness brightness = Brightness::light);
  // Colours and text blend; per-state colour rules switch half-way.
  static ThemeData lerp(const ThemeData& a, const ThemeData& b, double t);
};

class Theme final : public Scope<Theme> {
 public:
  Theme(ThemeData d, ViewPtr c) : data(std::move(d)) { child = std::move(c); }
  ThemeData data;
  bool shouldNotify(const Theme&) const override { return true; }
  // The theme in force; the stock light theme where none is set.
  static const ThemeData& of(BuildContext& context);
};

ViewPtr theme(ThemeData data, ViewPtr child);

// A theme that blends from the previous one to a new one over `duration`.
inline constexpr async::Duration kThemeAnimationDuration{200000};
ViewPtr animatedTheme(ThemeData data, ViewPtr child, async::Duration duration = kThemeAnimationDuration);

enum class ThemeMode { system, light, dark };

}  // namespace selvane::ui
