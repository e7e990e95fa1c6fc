/*
 * Computes themes and delivers them to the view tree. A seed colour is converted to lightness,
 * chroma and hue, and each scheme colour is then made by choosing a tone for one of a few palettes
 * derived from it. Themes can be blended field by field, which the animated theme view uses: it
 * keeps a start and a target theme, and on each tick publishes their blend through the ordinary
 * theme view. Lookups find the nearest theme above, or a stock one built on first use.
 */
#include "toolkit/ui/components/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/motion/animation.h"

namespace selvane::ui {

namespace {

// --- CIE L*a*b* (D65) ---------------------------------------------------------

constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

// Undoes the sRGB transfer curve, taking 0..255 to linear light in 0..1. The weighted sums in
// `toLch` are valid only on linear values; channel 128, about half as a number, is only about
// 0.216 of full light.
double linearize(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The reverse of `linearize`. Slightly negative input takes the straight branch, so the power is
// not taken of a negative number, and the clamp absorbs the small overshoot that `labToLinear`
// accepts.
double delinearize(double c) {
  const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return std::clamp(v, 0.0, 1.0);
}

// A cube root with a straight segment near zero, where the root would be infinitely steep. For 0
// it gives 4/29, which makes the lightness 116 * 4/29 - 16 = 0.
double labF(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}

// Switches at `d` rather than its cube, because `labF` maps the cube of `d` to exactly `d`. The
// two thresholds have to stay paired.
double labFInverse(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

// The polar form of L*a*b*: lightness, distance from grey, and hue in degrees from 0 up to 360.
// Changing one leaves the other two alone, which is what the palettes rely on.
struct Lch {
  double l, c, h;
};

// Goes from sRGB through linear light and XYZ to L*a*b*, then to polar form. Alpha is ignored.
Lch toLch(Color color) {
  const double r = linearize(color.red()), g = linearize(color.green()), b = linearize(color.blue());
  const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  // Dividing by the white point makes white come out as 1 in all three, hence lightness 100 and
  // almost no chroma.
  const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
  const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
  // atan2 gives -180 to 180, so negative angles are shifted: -90 becomes 270. For a near-grey
  // colour both arguments are tiny and the hue depends on very small differences.
  double h = std::atan2(bb, a) * 180 / std::numbers::pi;
  if (h < 0) h += 360;
  return {l, std::hypot(a, bb), h};
}

// Linear sRGB of an L*a*b* colour; false when it lies outside the gamut.
bool labToLinear(double l, double a, double b, std::array<double, 3>& rgb) {
  // Runs the steps of `toLch` backwards from a and b, and stops at linear light so the gamut test
  // can see values outside 0..1 before anything clamps them.
  const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const double x = kXn * labFInverse(fx), y = kYn * labFInverse(fy), z = kZn * labFInverse(fz);
  // `rgb` is written even when the result is false, so after a failed test it holds an unusable
  // colour.
  rgb = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
         0.0557 * x - 0.2040 * y + 1.0570 * z};
  // The matrix is rounded to four decimals, so pure white yields a green of about 1.00008. Without
  // the tolerance it would count as out of gamut.
  constexpr double eps = 1e-4;
  return std::all_of(rgb.begin(), rgb.end(), [](double v) { return v >= -eps && v <= 1 + eps; });
}

}  // namespace

// Finds the opaque colour with the given hue and tone, and as much of the chroma as sRGB can show.
// Hue and tone are kept and chroma gives way, because the contrast between scheme colours rests on
// their tones. Tone is limited to 0..100 and negative chroma counts as 0.
Color toneColor(double hue, double chroma, double tone) {
  const double l = std::clamp(tone, 0.0, 100.0);
  const double rad = hue * std::numbers::pi / 180;
  std::array<double, 3> rgb{};
  double lo = 0, hi = std::max(0.0, chroma);
  // If the full chroma fits, `rgb` already holds the answer and no search is needed.
  if (!labToLinear(l, hi * std::cos(rad), hi * std::sin(rad), rgb)) {
    // Bisection: `lo` is the largest chroma known to fit and `hi` the smallest known not to. From
    // 48 the first try is 24, then 36 or 12; thirty halvings leave a gap far below one colour
    // step.
    for (int i = 0; i < 30; ++i) {
      const double mid = (lo + hi) / 2;
      if (labToLinear(l, mid * std::cos(rad), mid * std::sin(rad), rgb)) lo = mid;
      else hi = mid;
    }
    // The last try may have been one that did not fit, leaving its values in `rgb`, so the colour
    // is computed again at `lo`.
    labToLinear(l, lo * std::cos(rad), lo * std::sin(rad), rgb);
  }
  // The clamp in `delinearize` keeps this within 0..255, so no channel can spill into its
  // neighbour when shifted.
  auto channel = [](double v) { return std::uint32_t(std::lround(delinearize(v) * 255)); };
  return Color(0xFF000000u | (channel(rgb[0]) << 16) | (channel(rgb[1]) << 8) | channel(rgb[2]));
}

// Derives the whole scheme from the seed's hue. Each lambda is one palette with fixed hue and
// chroma, called with a tone from 0 (black) to 100 (white); light and dark schemes differ only in
// the tones picked. The seed itself need not appear, as the light primary is its hue at tone 40.
ColorScheme ColorScheme::fromSeed(Color seed, Brightness brightness) {
  const Lch s = toLch(seed);
  // Errors take their hue from a fixed red, so they stay red whatever the seed.
  const Lch err = toLch(Color(0xFFB3261E));
  // A dull seed is raised to chroma 48 so that the primary still reads as a colour, while a
  // stronger seed keeps its own.
  auto p = [&](double t) { return toneColor(s.h, std::max(s.c, 48.0), t); };
  auto sec = [&](double t) { return toneColor(s.h, 16, t); };
  // The hue is moved by 60 degrees and wrapped: 330 becomes 30.
  auto ter = [&](double t) { return toneColor(std::fmod(s.h + 60, 360), 24, t); };
  auto e = [&](double t) { return toneColor(err.h, std::max(err.c, 60.0), t); };
  // This palette and the next are nearly grey, with just a hint of the seed's hue, for surfaces,
  // text and outlines.
  auto n = [&](double t) { return toneColor(s.h, 4, t); };
  auto nv = [&](double t) { return toneColor(s.h, 8, t); };
  ColorScheme c;
  c.brightness = brightness;
  const bool light = brightness == Brightness::light;
  // Each colour and its "on" partner lie far apart in tone so that text stays readable: 40 under
  // 100 in light and 80 under 20 in dark. Changing one tone means checking its partner.
  c.primary = p(light ? 40 : 80);
  c.onPrimary = p(light ? 100 : 20);
  c.primaryContainer = p(light ? 90 : 30);
  c.onPrimaryContainer = p(light ? 10 : 90);
  c.secondary = sec(light ? 40 : 80);
  c.onSecondary = sec(light ? 100 : 20);
  c.secondaryContainer = sec(light ? 90 : 30);
  c.onSecondaryContainer = sec(light ? 10 : 90);
  c.tertiary = ter(light ? 40 : 80);
  c.onTertiary = ter(light ? 100 : 20);
  c.tertiaryContainer = ter(light ? 90 : 30);
  c.onTertiaryContainer = ter(light ? 10 : 90);
  c.error = e(light ? 40 : 80);
  c.onError = e(light ? 100 : 20);
  c.errorContainer = e(light ? 90 : 30);
  c.onErrorContainer = e(light ? 10 : 90);
  c.surface = n(light ? 98 : 6);
  c.onSurface = n(light ? 10 : 90);
  c.surfaceVariant = nv(light ? 90 : 30);
  c.onSurfaceVariant = nv(light ? 30 : 80);
  // The steps from lowest to highest run from 100 down to 90 in light and from 4 up to 22 in dark,
  // so a higher container stands out more from the surface in both.
  c.surfaceContainerLowest = n(light ? 100 : 4);
  c.surfaceContainerLow = n(light ? 96 : 10);
  c.surfaceContainer = n(light ? 94 : 12);
  c.surfaceContainerHigh = n(light ? 92 : 17);
  c.surfaceContainerHighest = n(light ? 90 : 22);
  c.outline = nv(light ? 50 : 60);
  c.outlineVariant = nv(light ? 80 : 30);
  c.shadow = kBlack;
  c.scrim = kBlack;
  // These borrow tones from the opposite brightness, for elements that should contrast with the
  // page; the light scheme's inverse primary is the dark scheme's primary.
  c.inverseSurface = n(light ? 20 : 90);
  c.onInverseSurface = n(light ? 95 : 20);
  c.inversePrimary = p(light ? 80 : 40);
  return c;
}

// Starting from a copy settles what cannot be blended: brightness comes from `a` below 0.5 and
// from `b` from there on. The colours are then overwritten with their mixes.
ColorScheme ColorScheme::lerp(const ColorScheme& a, const ColorScheme& b, double t) {
  ColorScheme c = t < 0.5 ? a : b;
  auto mix = [t](Color x, Color y) { return Color::lerp(x, y, t); };
// Names each field once instead of three times. A colour missing from this list would still
// compile but would jump at the halfway point instead of fading.
#define SELVANE_MIX(field) c.field = mix(a.field, b.field)
  SELVANE_MIX(primary); SELVANE_MIX(onPrimary); SELVANE_MIX(primaryContainer); SELVANE_MIX(onPrimaryContainer);
  SELVANE_MIX(secondary); SELVANE_MIX(onSecondary); SELVANE_MIX(secondaryContainer); SELVANE_MIX(onSecondaryContainer);
  SELVANE_MIX(tertiary); SELVANE_MIX(onTertiary); SELVANE_MIX(tertiaryContainer); SELVANE_MIX(onTertiaryContainer);
  SELVANE_MIX(error); SELVANE_MIX(onError); SELVANE_MIX(errorContainer); SELVANE_MIX(onErrorContainer);
  SELVANE_MIX(surface); SELVANE_MIX(onSurface); SELVANE_MIX(surfaceVariant); SELVANE_MIX(onSurfaceVariant);
  SELVANE_MIX(surfaceContainerLowest); SELVANE_MIX(surfaceContainerLow); SELVANE_MIX(surfaceContainer);
  SELVANE_MIX(surfaceContainerHigh); SELVANE_MIX(surfaceContainerHighest);
  SELVANE_MIX(outline); SELVANE_MIX(outlineVariant); SELVANE_MIX(shadow); SELVANE_MIX(scrim);
  SELVANE_MIX(inverseSurface); SELVANE_MIX(onInverseSurface); SELVANE_MIX(inversePrimary);
#undef SELVANE_MIX
  return c;
}

// `height` is stored as a multiple of the font size, so the line height in pixels is divided by
// it: 64 / 57 is about 1.12.
TypeScale TypeScale::standard(Color color) {
  auto s = [color](double size, double lineHeight, int weight, double tracking) {
    return TextStyle{.color = color, .fontSize = size, .fontWeight = weight, .letterSpacing = tracking,
                     .height = lineHeight / size};
  };
  // The fields are filled by position, so the order here has to follow the declaration of
  // TypeScale.
  return TypeScale{
      s(57, 64, 400, -0.25), s(45, 52, 400, 0), s(36, 44, 400, 0),
      s(32, 40, 400, 0),     s(28, 36, 400, 0), s(24, 32, 400, 0),
      s(22, 28, 400, 0),     s(16, 24, 500, 0.15), s(14, 20, 500, 0.1),
      s(16, 24, 400, 0.5),   s(14, 20, 400, 0.25), s(12, 16, 400, 0.4),
      s(14, 20, 500, 0.1),   s(12, 16, 500, 0.5), s(11, 16, 500, 0.5),
  };
}

// Only the colours fade. Sizes, weights and spacing come whole from the nearer side, so text
// changes its measurements once, at the halfway point, and not on each frame.
TypeScale TypeScale::lerp(const TypeScale& a, const TypeScale& b, double t) {
  TypeScale c = t < 0.5 ? a : b;
  // The tuples hold pointers, so although each one is copied in the loop, the write through `out`
  // still lands in `c`.
  for (auto [out, x, y] : {std::tuple{&c.displayLarge, &a.displayLarge, &b.displayLarge},
                           {&c.displayMedium, &a.displayMedium, &b.displayMedium},
                           {&c.displaySmall, &a.displaySmall, &b.displaySmall},
                           {&c.headlineLarge, &a.headlineLarge, &b.headlineLarge},
                           {&c.headlineMedium, &a.headlineMedium, &b.headlineMedium},
                           {&c.headlineSmall, &a.headlineSmall, &b.headlineSmall},
                           {&c.titleLarge, &a.titleLarge, &b.titleLarge},
                           {&c.titleMedium, &a.titleMedium, &b.titleMedium},
                           {&c.titleSmall, &a.titleSmall, &b.titleSmall},
                           {&c.bodyLarge, &a.bodyLarge, &b.bodyLarge},
                           {&c.bodyMedium, &a.bodyMedium, &b.bodyMedium},
                           {&c.bodySmall, &a.bodySmall, &b.bodySmall},
                           {&c.labelLarge, &a.labelLarge, &b.labelLarge},
                           {&c.labelMedium, &a.labelMedium, &b.labelMedium},
                           {&c.labelSmall, &a.labelSmall, &b.labelSmall}}) {
    out->color = Color::lerp(x->color, y->color, t);
  }
  return c;
}

// The scheme has to be built first, since the text and the two plain colours below are taken from
// it. Component themes are not touched here.
ThemeData ThemeData::fromSeed(Color seed, Brightness brightness) {
  ThemeData d;
  d.brightness = brightness;
  d.colorScheme = ColorScheme::fromSeed(seed, brightness);
  d.textTheme = TypeScale::standard(d.colorScheme.onSurface);
  d.primaryColor = d.colorScheme.primary;
  d.scaffoldBackgroundColor = d.colorScheme.surface;
  return d;
}

// At or beyond either end the input is returned unchanged, so a finished animation yields the
// target exactly, including what is not blended. In between, fields not mixed below come from the
// nearer side.
ThemeData ThemeData::lerp(const ThemeData& a, const ThemeData& b, double t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  ThemeData c = t < 0.5 ? a : b;
  auto mix = [t](Color x, Color y) { return Color::lerp(x, y, t); };
  // An unset colour means a fallback chosen by the control that uses it, so there is nothing to
  // blend with. If only `b` is set, the result is unset at 0.4 and the full colour of `b` at 0.6.
  auto mixOpt = [&](const std::optional<Color>& x, const std::optional<Color>& y) -> std::optional<Color> {
    if (x && y) return mix(*x, *y);
    return t < 0.5 ? x : y;
  };
  c.colorScheme = ColorScheme::lerp(a.colorScheme, b.colorScheme, t);
  c.textTheme = TypeScale::lerp(a.textTheme, b.textTheme, t);
  c.primaryColor = mix(a.primaryColor, b.primaryColor);
  c.scaffoldBackgroundColor = mix(a.scaffoldBackgroundColor, b.scaffoldBackgroundColor);
  c.appBarTheme.backgroundColor = mixOpt(a.appBarTheme.backgroundColor, b.appBarTheme.backgroundColor);
  c.appBarTheme.foregroundColor = mixOpt(a.appBarTheme.foregroundColor, b.appBarTheme.foregroundColor);
  c.filledButtonTheme.backgroundColor = mixOpt(a.filledButtonTheme.backgroundColor, b.filledButtonTheme.backgroundColor);
  c.filledButtonTheme.foregroundColor = mixOpt(a.filledButtonTheme.foregroundColor, b.filledButtonTheme.foregroundColor);
  c.floatingActionButtonColor = mixOpt(a.floatingActionButtonColor, b.floatingActionButtonColor);
  c.progressIndicatorColor = mixOpt(a.progressIndicatorColor, b.progressIndicatorColor);
  c.canvasColor = mixOpt(a.canvasColor, b.canvasColor);
  c.dividerColor = mixOpt(a.dividerColor, b.dividerColor);
  c.iconColor = mixOpt(a.iconColor, b.iconColor);
  c.appBarTheme.shadowColor = mixOpt(a.appBarTheme.shadowColor, b.appBarTheme.shadowColor);
  // Handles the colours the button themes share; their other fields keep what the initial copy
  // gave them.
  auto mixButton = [&](ButtonTheme& out, const ButtonTheme& x, const ButtonTheme& y) {
    out.backgroundColor = mixOpt(x.backgroundColor, y.backgroundColor);
    out.foregroundColor = mixOpt(x.foregroundColor, y.foregroundColor);
    out.borderColor = mixOpt(x.borderColor, y.borderColor);
    out.disabledForegroundColor = mixOpt(x.disabledForegroundColor, y.disabledForegroundColor);
    out.disabledBackgroundColor = mixOpt(x.disabledBackgroundColor, y.disabledBackgroundColor);
  };
  mixButton(c.filledButtonTheme, a.filledButtonTheme, b.filledButtonTheme);
  mixButton(c.textButtonTheme, a.textButtonTheme, b.textButtonTheme);
  mixButton(c.outlinedButtonTheme, a.outlinedButtonTheme, b.outlinedButtonTheme);
  {
    // The blends read from the two inputs and not from `c`, which already holds one side's values.
    const ProgressIndicatorTheme &x = a.progressIndicatorTheme, &y = b.progressIndicatorTheme;
    ProgressIndicatorTheme& out = c.progressIndicatorTheme;
    out.color = mixOpt(x.color, y.color);
    out.linearTrackColor = mixOpt(x.linearTrackColor, y.linearTrackColor);
    out.circularTrackColor = mixOpt(x.circularTrackColor, y.circularTrackColor);
    out.refreshBackgroundColor = mixOpt(x.refreshBackgroundColor, y.refreshBackgroundColor);
  }
  {
    const ListTileTheme &x = a.listTileTheme, &y = b.listTileTheme;
    ListTileTheme& out = c.listTileTheme;
    out.textColor = mixOpt(x.textColor, y.textColor);
    out.subtitleColor = mixOpt(x.subtitleColor, y.subtitleColor);
    out.iconColor = mixOpt(x.iconColor, y.iconColor);
    out.selectedColor = mixOpt(x.selectedColor, y.selectedColor);
    out.tileColor = mixOpt(x.tileColor, y.tileColor);
  }
  {
    const InputDecorationTheme &x = a.inputDecorationTheme, &y = b.inputDecorationTheme;
    InputDecorationTheme& out = c.inputDecorationTheme;
    out.fillColor = mixOpt(x.fillColor, y.fillColor);
    out.borderColor = mixOpt(x.borderColor, y.borderColor);
    out.focusedBorderColor = mixOpt(x.focusedBorderColor, y.focusedBorderColor);
    out.errorColor = mixOpt(x.errorColor, y.errorColor);
    out.textColor = mixOpt(x.textColor, y.textColor);
    out.hintColor = mixOpt(x.hintColor, y.hintColor);
    out.selectionColor = mixOpt(x.selectionColor, y.selectionColor);
  }
  c.dialogTheme.backgroundColor = mixOpt(a.dialogTheme.backgroundColor, b.dialogTheme.backgroundColor);
  c.dialogTheme.iconColor = mixOpt(a.dialogTheme.iconColor, b.dialogTheme.iconColor);
  c.bottomSheetTheme.backgroundColor = mixOpt(a.bottomSheetTheme.backgroundColor, b.bottomSheetTheme.backgroundColor);
  c.bottomSheetTheme.dragHandleColor = mixOpt(a.bottomSheetTheme.dragHandleColor, b.bottomSheetTheme.dragHandleColor);
  return c;
}

// Falls back to a stock theme when there is none above, so callers need no null check. The stock
// theme is built once, on the first call. The result is a reference, possibly into the tree's
// theme view, so it is best used within the current build and not stored.
const ThemeData& Theme::of(BuildContext& context) {
  static const ThemeData kStock = ThemeData::fromSeed(Color(0xFF6750A4));
  const Theme* t = maybeOf(context);
  return t ? t->data : kStock;
}

ViewPtr theme(ThemeData data, ViewPtr child) { return make<Theme>(std::move(data), std::move(child)); }

namespace {

class AnimatedThemeView final : public StatefulView {
 public:
  ThemeData data;
  ViewPtr child;
  async::Duration duration{0};
  std::unique_ptr<StateBase> createState() const override;
};

// Decides whether a theme change is worth animating. Of the switch theme only the disabled opacity
// is compared. A new visible field has to be added here as well as to `ThemeData::lerp`, or a
// change to it alone will appear without a blend.
bool sameLook(const ThemeData& a, const ThemeData& b) {
  return a.brightness == b.brightness && a.colorScheme == b.colorScheme && a.textTheme == b.textTheme &&
         a.primaryColor == b.primaryColor && a.scaffoldBackgroundColor == b.scaffoldBackgroundColor &&
         a.appBarTheme == b.appBarTheme && a.filledButtonTheme == b.filledButtonTheme &&
         a.textButtonTheme == b.textButtonTheme && a.outlinedButtonTheme == b.outlinedButtonTheme &&
         a.progressIndicatorTheme == b.progressIndicatorTheme && a.listTileTheme == b.listTileTheme &&
         a.inputDecorationTheme == b.inputDecorationTheme && a.dialogTheme == b.dialogTheme &&
         a.bottomSheetTheme == b.bottomSheetTheme && a.switchTheme.disabledOpacity == b.switchTheme.disabledOpacity &&
         a.floatingActionButtonColor == b.floatingActionButtonColor &&
         a.progressIndicatorColor == b.progressIndicatorColor && a.canvasColor == b.canvasColor &&
         a.dividerColor == b.dividerColor && a.iconColor == b.iconColor && a.fontFamily == b.fontFamily &&
         a.fontFamilyFallback == b.fontFamilyFallback && a.splash == b.splash && a.useMaterial3 == b.useMaterial3;
}

// Shows the blend of `from_` and `to_` at the controller's position. At rest the position is 1, so
// `to_` is what descendants see.
class AnimatedThemeState final : public State<AnimatedThemeView> {
 public:
  void initState() override {
    from_ = to_ = view().data;
    controller_ = std::make_unique<AnimationController>(context(), view().duration);
    // Starts at the end, so the first theme appears at once with no animation. Doing this before
    // the listener is attached avoids a setState during initialisation.
    controller_->setValue(1);
    controller_->addListener([this] { setState(); });
  }
  void didUpdateView(const AnimatedThemeView&) override {
    if (sameLook(to_, view().data)) {
      // Nothing to blend: take the new rules (per-state colours) as they are.
      const bool atEnd = controller_->value() >= 1;
      // The controller is left alone, so a blend already under way continues towards the new data.
      // `from_` is replaced only at rest, because mid-way it is still part of what is shown.
      to_ = view().data;
      if (atEnd) from_ = to_;
      return;
    }
    // Blend from what is shown now, so a change mid-way does not jump.
    from_ = ThemeData::lerp(from_, to_, curves::linear(controller_->value()));
    // Replaced only now, because the blend above still needed the old target.
    to_ = view().data;
    controller_->setDuration(view().duration);
    // With no duration or with animations disabled, the new theme applies in one step.
    if (view().duration.count() <= 0 || context().media().disableAnimations) {
      controller_->setValue(1);
    } else {
      // Restarts from 0, where the blend equals the `from_` just captured, so the first frame
      // matches what was on screen.
      controller_->forward(0);
    }
  }
  void dispose() override { controller_.reset(); }
  // The position is used without easing, matching the linear curve in `didUpdateView`. An easing
  // added in only one of the two places would make an interrupted blend jump.
  ViewPtr build(BuildContext&) override {
    return theme(ThemeData::lerp(from_, to_, controller_->value()), view().child);
  }

 private:
  ThemeData from_, to_;
  std::unique_ptr<AnimationController> controller_;
};

std::unique_ptr<StateBase> AnimatedThemeView::createState() const { return std::make_unique<AnimatedThemeState>(); }

}  // namespace

// Later calls at the same place in the tree reach the existing state as an update, and that is
// what starts a blend; the first one just shows `data`.
ViewPtr animatedTheme(ThemeData data, ViewPtr child, async::Duration duration) {
  auto v = std::make_shared<AnimatedThemeView>();
  v->data = std::move(data);
  v->child = std::move(child);
  v->duration = duration;
  return v;
}

}  // namespace selvane::ui
