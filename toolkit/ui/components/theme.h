#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"
#include "toolkit/ui/text/text.h"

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

// The looks of the stock components as data. Every colour left empty falls
// back to a role of the colour scheme (named beside it); a component's own
// options win over its theme.

struct AppBarTheme {
  std::optional<Color> backgroundColor;  // none: surface
  std::optional<Color> foregroundColor;  // title and icons; none: on-surface
  double elevation = 0;
  bool centerTitle = false;
  std::optional<Color> shadowColor;  // under an elevated bar; none: black at 20 %
  bool operator==(const AppBarTheme&) const = default;
};

// Filled, text and outlined buttons each have one.
struct ButtonTheme {
  std::optional<Color> backgroundColor;  // filled: primary; others: none
  std::optional<Color> foregroundColor;  // filled: on-primary; others: primary
  std::optional<Color> borderColor;      // outlined: outline
  std::optional<Color> disabledForegroundColor;  // none: on-surface at 38 %
  std::optional<Color> disabledBackgroundColor;  // filled; none: on-surface at 12 %
  double height = 40;
  double radius = 20;
  // Left and right of the label; none: 12 for text buttons, 24 for the others.
  std::optional<double> horizontalPadding;
  double iconSize = 18;
  bool operator==(const ButtonTheme&) const = default;
};

// Switch colours per state; none in a state: the stock colour.
struct SwitchTheme {
  StateColor thumbColor;
  StateColor trackColor;
  StateColor outlineColor;  // none: transparent when on, outline when off
  double disabledOpacity = 0.38;
};

struct ProgressIndicatorTheme {
  std::optional<Color> color;               // none: ThemeData::progressIndicatorColor, then primary
  std::optional<Color> linearTrackColor;    // none: surface-container-highest
  std::optional<Color> circularTrackColor;  // none: no track
  std::optional<Color> refreshBackgroundColor;  // the pull-to-refresh disc; none: surface-container-high
  bool operator==(const ProgressIndicatorTheme&) const = default;
};

struct ListTileTheme {
  std::optional<Color> textColor;      // title; none: on-surface
  std::optional<Color> subtitleColor;  // none: on-surface variant
  std::optional<Color> iconColor;      // leading and trailing views; none: on-surface variant
  std::optional<Color> selectedColor;  // title and icons of a selected row; none: primary
  std::optional<Color> tileColor;      // none: no fill
  double minHeight = 56;
  double minHeightWithSubtitle = 72;
  double disabledOpacity = 0.38;
  bool operator==(const ListTileTheme&) const = default;
};

// Text fields.
struct InputDecorationTheme {
  std::optional<Color> fillColor;           // filled fields; none: surface-container-highest
  std::optional<Color> borderColor;         // none: outline
  std::optional<Color> focusedBorderColor;  // border, label and caret while focused; none: primary
  std::optional<Color> errorColor;          // none: error
  std::optional<Color> textColor;           // none: on-surface
  std::optional<Color> hintColor;           // hint, label, helper text and icons; none: on-surface variant
  std::optional<Color> selectionColor;      // none: the focused colour at 40 %
  double minHeight = 48;
  double disabledOpacity = 0.38;
  bool operator==(const InputDecorationTheme&) const = default;
};

struct DialogTheme {
  std::optional<Color> backgroundColor;  // none: surface-container-high
  std::optional<Color> iconColor;        // none: secondary
  double radius = 28;
  bool operator==(const DialogTheme&) const = default;
};

struct BottomSheetTheme {
  std::optional<Color> backgroundColor;  // none: surface-container-low
  std::optional<Color> dragHandleColor;  // none: on-surface variant at 40 %
  bool operator==(const BottomSheetTheme&) const = default;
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
  ButtonTheme textButtonTheme;
  ButtonTheme outlinedButtonTheme;
  ProgressIndicatorTheme progressIndicatorTheme;
  ListTileTheme listTileTheme;
  InputDecorationTheme inputDecorationTheme;
  DialogTheme dialogTheme;
  BottomSheetTheme bottomSheetTheme;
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
