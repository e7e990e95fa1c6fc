// The type scale and the content theme of the stock components.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/shared/meridian/ui/meridian_content_theme.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/components/toggles.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::app::meridian {
namespace {

// A colour passed in by the caller, so a style that ignored its argument would be caught.
constexpr ui::Color kInk{0xFF123456};

TEST(MeridianTypeTest, TheSevenStylesShareFamilyFallbacksAndTheCallersColour) {
  // The expected values are written out and not read from the type scale, so a changed size,
  // weight or tracking has to be changed here too.
  struct Row {
    const char* name;
    ui::TextStyle style;
    int weight;
    double size, height, tracking;
  };
  // Micro appears twice, once with its default tracking of 0.02 and once with 1.1 passed in.
  // Everything else about it must stay the same.
  const Row rows[] = {
      {"display", MeridianType::display(kInk), 600, 38, 1.04, -1.3},
      {"heading", MeridianType::heading(kInk), 600, 22, 1.15, -0.5},
      {"title", MeridianType::title(kInk), 600, 16.5, 1.25, -0.15},
      {"body", MeridianType::body(kInk), 400, 12.5, 1.5, 0},
      {"label", MeridianType::label(kInk), 500, 11.5, 1.3, 0},
      {"micro", MeridianType::micro(kInk), 600, 9.5, 1.2, 0.02},
      {"micro 1.1", MeridianType::micro(kInk, 1.1), 600, 9.5, 1.2, 1.1},
      {"mono 13.5", MeridianType::mono(kInk, 13.5), 600, 13.5, 1.2, 0.6},
  };
  // The order counts as well: the vectors are compared element by element, and a font that moves
  // within the list fails the test.
  const std::vector<std::string> fallback{"PingFang SC", "Microsoft YaHei", "Noto Sans SC", "Source Han Sans SC",
                                          "sans-serif"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.style.fontFamily, "RaravO");
    EXPECT_EQ(r.style.fontFamilyFallback, fallback);
    EXPECT_EQ(r.style.color, kInk);
    EXPECT_EQ(r.style.fontWeight, r.weight);
    EXPECT_DOUBLE_EQ(r.style.fontSize, r.size);
    // The height is dereferenced, so each style has to set one.
    EXPECT_DOUBLE_EQ(*r.style.height, r.height);
    EXPECT_DOUBLE_EQ(r.style.letterSpacing, r.tracking);
  }
}

TEST(MeridianTypeTest, DigitsHaveEqualWidthsInEveryStyleAndInCopies) {
  // A copy of the label style with another weight and size. Callers adjust styles this way, and
  // whatever makes the digits equally wide must survive the copy.
  ui::TextStyle heavier = MeridianType::label(kInk);
  heavier.fontWeight = 600;
  heavier.fontSize = 12.5;
  for (const ui::TextStyle& style : {MeridianType::display(kInk), MeridianType::heading(kInk),
                                     MeridianType::title(kInk), MeridianType::body(kInk), MeridianType::label(kInk),
                                     MeridianType::micro(kInk), MeridianType::mono(kInk, 13.5), heavier}) {
    SCOPED_TRACE(style.fontSize);
    // In many proportional faces a 1 is narrower than an 8, so a number would change width as its
    // digits change. Four digits in a row multiply any difference by four, which makes it easier
    // to see against the tolerance.
    const double ones = ui::measureText("1111", style).width;
    const double eights = ui::measureText("8888", style).width;
    // Without this, two measurements of zero would pass the comparison below.
    EXPECT_GT(ones, 0);
    EXPECT_NEAR(ones, eights, 0.01);
    // With Chinese text in the line the digits still come from the Latin face.
    EXPECT_NEAR(ui::measureText("延迟 1111", style).width, ui::measureText("延迟 8888", style).width, 0.01);
  }
}

TEST(MeridianContentThemeTest, BrightnessAndTextSetFollowTheVariant) {
  for (ThemeVariant v : kThemeVariants) {
    const MeridianTokens& t = tokensOf(v);
    // The seed is the same for all variants, so what differs between the themes comes from the
    // token set.
    const ui::ThemeData theme = meridianContentTheme(t, 0xFF3366FF);
    SCOPED_TRACE(std::string(nameOf(v)));
    EXPECT_EQ(theme.brightness, v == ThemeVariant::mist ? ui::Brightness::light : ui::Brightness::dark);
    // The scheme carries a brightness of its own, and components that read either one must get the
    // same answer.
    EXPECT_EQ(theme.colorScheme.brightness, theme.brightness);
    EXPECT_EQ(theme.textTheme.bodyMedium.color, t.text);
    EXPECT_EQ(theme.textTheme.displayLarge.color, t.text);
    EXPECT_EQ(theme.textTheme.bodyMedium.fontFamily, "RaravO");
    EXPECT_EQ(theme.scaffoldBackgroundColor, t.bg);
    EXPECT_EQ(theme.canvasColor, t.bg);
    EXPECT_EQ(theme.dividerColor, t.hairline);
    EXPECT_EQ(theme.iconColor, t.textDim);
    EXPECT_EQ(theme.fontFamily, "RaravO");
    // Compared with the function that supplies the list, so the theme and the type scale can't
    // drift apart unnoticed; the literal names are checked with the type styles above.
    EXPECT_EQ(theme.fontFamilyFallback, meridianFontFallback());
    EXPECT_FALSE(theme.splash);
    EXPECT_TRUE(theme.useMaterial3);
    EXPECT_EQ(theme.progressIndicatorColor, t.accent);
    EXPECT_EQ(theme.appBarTheme.backgroundColor, t.surface);
    EXPECT_EQ(theme.appBarTheme.foregroundColor, t.text);
    EXPECT_EQ(theme.appBarTheme.elevation, 0);
    EXPECT_EQ(theme.filledButtonTheme.backgroundColor, t.accent);
    EXPECT_EQ(theme.filledButtonTheme.foregroundColor, t.onAccent);
    EXPECT_EQ(theme.floatingActionButtonColor, t.accent);
  }
}

TEST(MeridianContentThemeTest, TheTokensOverrideTheSeedsMainRolesOnly) {
  // Two themes that differ in the seed alone. A role that equals its token in both is overridden,
  // and a role that differs between them still comes from the seed.
  const ui::ThemeData a = meridianContentTheme(kObsidianTokens, 0xFFE91E63);
  const ui::ThemeData b = meridianContentTheme(kObsidianTokens, 0xFF4CAF50);
  for (const ui::ThemeData* d : {&a, &b}) {
    EXPECT_EQ(d->colorScheme.primary, kObsidianTokens.accent);
    EXPECT_EQ(d->colorScheme.secondary, kObsidianTokens.accent);
    EXPECT_EQ(d->colorScheme.onPrimary, kObsidianTokens.onAccent);
    EXPECT_EQ(d->colorScheme.surface, kObsidianTokens.surface);
    EXPECT_EQ(d->colorScheme.onSurface, kObsidianTokens.text);
    EXPECT_EQ(d->colorScheme.error, kObsidianTokens.danger);
    EXPECT_EQ(d->colorScheme.outline, kObsidianTokens.outline);
    EXPECT_EQ(d->colorScheme.outlineVariant, kObsidianTokens.hairline);
    EXPECT_EQ(d->primaryColor, kObsidianTokens.accent);
  }
  // The roles the tokens leave alone keep the seed's tones.
  EXPECT_NE(a.colorScheme.tertiary, b.colorScheme.tertiary);
  // One container role and the tertiary role stand for the generated part. If the tokens were
  // extended to cover them, these two checks would fail.
  EXPECT_NE(a.colorScheme.primaryContainer, b.colorScheme.primaryContainer);
}

// The theme styles the app bar, raised and floating buttons, switches,
// progress and icons; every other component keeps the stock look of the
// generated scheme (a dialog, a sheet or a text field takes the seed's tones).
TEST(MeridianContentThemeTest, OnlyTheListedComponentsAreStyled) {
  // A default theme is the baseline: a component theme equal to this one has been left untouched.
  const ui::ThemeData stock;
  for (ThemeVariant v : kThemeVariants) {
    SCOPED_TRACE(std::string(nameOf(v)));
    const ui::ThemeData theme = meridianContentTheme(tokensOf(v), 0xFFE91E63);
    // Whole component themes are compared, so setting even one field of them in the content theme
    // fails here.
    EXPECT_TRUE(theme.textButtonTheme == stock.textButtonTheme);
    EXPECT_TRUE(theme.outlinedButtonTheme == stock.outlinedButtonTheme);
    EXPECT_TRUE(theme.progressIndicatorTheme == stock.progressIndicatorTheme);
    EXPECT_TRUE(theme.listTileTheme == stock.listTileTheme);
    EXPECT_TRUE(theme.inputDecorationTheme == stock.inputDecorationTheme);
    EXPECT_TRUE(theme.dialogTheme == stock.dialogTheme);
    EXPECT_TRUE(theme.bottomSheetTheme == stock.bottomSheetTheme);
  }
  // A dialog therefore shows the generated container tone, which follows the seed.
  const ui::ThemeData pink = meridianContentTheme(kInkTokens, 0xFFE91E63);
  // Same tokens, other seed, so a difference in the container tone can come only from the seed.
  const ui::ThemeData green = meridianContentTheme(kInkTokens, 0xFF4CAF50);
  EXPECT_NE(pink.colorScheme.surfaceContainerHigh, green.colorScheme.surfaceContainerHigh);
}

// The switch colours are functions of the state that may return nothing, which leaves the choice
// to the stock look. Selection is what brings in the accent: a hovered switch that isn't selected
// still gets nothing.
TEST(MeridianContentThemeTest, SwitchesAreAccentWhileSelectedAndStockOtherwise) {
  const ui::ThemeData theme = meridianContentTheme(kMistTokens, 0xFF0E6E75);
  EXPECT_EQ(theme.switchTheme.thumbColor({.selected = true}), kMistTokens.accent);
  // The track is the thumb's accent at half opacity, so what is seen depends on the surface under
  // it.
  EXPECT_EQ(theme.switchTheme.trackColor({.selected = true}), kMistTokens.accent.withOpacity(0.5));
  EXPECT_EQ(theme.switchTheme.thumbColor({}), std::nullopt);
  EXPECT_EQ(theme.switchTheme.trackColor({.hovered = true}), std::nullopt);
}

// A backdrop far from the translucent tokens of the set (they lighten dark
// variants and darken mist), and what a token looks like laid over it.
ui::Color backdropFor(const MeridianTokens& tokens) { return tokens.isLight() ? 0xFFFDFEFF : 0xFF010203; }
// Ordinary source-over blending, channel by channel. At opacity 0.5, a channel of 255 over 1 gives
// 127.5 + 0.5 = 128, and an opaque colour comes back unchanged. The result is fully opaque, so the
// backdrop has to be opaque too.
QRgb over(ui::Color color, ui::Color backdrop) {
  const double a = color.opacity();
  auto ch = [a](int top, int bottom) { return int(std::lround(top * a + bottom * (1 - a))); };
  return qRgb(ch(color.red(), backdrop.red()), ch(color.green(), backdrop.green()), ch(color.blue(), backdrop.blue()));
}

// Pixels within two steps of `rgb` on every channel.
int pixelsNear(const QImage& frame, QRgb rgb) {
  // The conversion gives one 32-bit value per pixel with alpha not multiplied in, which is what
  // the cast to QRgb below relies on.
  const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      // The condition adds 1 or 0. All three channels have to be close; alpha isn't compared.
      n += std::abs(qRed(line[x]) - qRed(rgb)) <= 2 && std::abs(qGreen(line[x]) - qGreen(rgb)) <= 2 &&
           std::abs(qBlue(line[x]) - qBlue(rgb)) <= 2;
    }
  }
  return n;
}

TEST(MeridianContentThemeTest, TheThemedComponentsShowTheTokensNotTheSeedsTones) {
  // A seed far from every variant's accent, so a generated tone would show.
  const ui::Color seed{0xFFE91E63};
  const auto none = [] {};
  // Both fields are functions because the cases are shared by all variants: each pass builds a new
  // view and asks for the colour from the current token set.
  struct Case {
    const char* name;
    std::function<ui::ViewPtr()> view;
    std::function<ui::Color(const MeridianTokens&)> expected;
  };
  // The button cases hold the empty callback by reference, so it has to stay in scope for as long
  // as the list is used.
  const std::vector<Case> cases{
      {"filled button", [&] { return ui::filledButton("Go", {.onPressed = none}); },
       [](const MeridianTokens& t) { return t.accent; }},
      {"outlined button", [&] { return ui::outlinedButton("Go", {.onPressed = none}); },
       [](const MeridianTokens& t) { return t.outline; }},
      {"progress bar", [] { return ui::linearProgress({.value = 1}); },
       [](const MeridianTokens& t) { return t.accent; }},
      {"app bar", [] { return ui::appBar({.title = "Page"}); }, [](const MeridianTokens& t) { return t.surface; }},
      {"switch on",
       [] { return ui::toggleSwitch({.value = true, .onChanged = [](bool) {}}); },
       [](const MeridianTokens& t) { return t.accent; }},
  };
  for (ThemeVariant v : kThemeVariants) {
    const MeridianTokens& tokens = tokensOf(v);
    const ui::ThemeData theme = meridianContentTheme(tokens, seed);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(v)) + " " + c.name);
      // A new tester for each pair of variant and component, so no pixels or animation state come
      // from the one before.
      ui::Tester t({320, 200});
      const ui::Color backdrop = backdropFor(tokens);
      // The backdrop is painted inside the theme and behind the component, and the same colour
      // goes into the blend below. Both must match, or a translucent token such as an outline
      // would be searched for in the wrong shade.
      t.mount(ui::theme(theme, ui::box({.color = backdrop, .alignment = ui::alignments::topLeft},
                                       ui::sizedBox(300, std::nullopt, c.view()))));
      // Counts pixels and doesn't sample a point, so the test needs no knowledge of where each
      // component paints. The threshold is low because an outline covers few pixels, yet it rules
      // out a handful of stray matches.
      EXPECT_GT(pixelsNear(t.render(), over(c.expected(tokens), backdrop)), 8);
    }
  }
}

}  // namespace
}  // namespace selvane::app::meridian
