// The type scale and the content theme of the stock components.
#include <gtest/gtest.h>

#include <string>

#include "app/shared/meridian/ui/meridian_content_theme.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/text.h"

namespace selvane::app::meridian {
namespace {

constexpr ui::Color kInk{0xFF123456};

TEST(MeridianTypeTest, TheSevenStylesShareFamilyFallbacksAndTheCallersColour) {
  struct Row {
    const char* name;
    ui::TextStyle style;
    int weight;
    double size, height, tracking;
  };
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
  const std::vector<std::string> fallback{"PingFang SC", "Microsoft YaHei", "Noto Sans SC", "Source Han Sans SC",
                                          "sans-serif"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.style.fontFamily, "RaravO");
    EXPECT_EQ(r.style.fontFamilyFallback, fallback);
    EXPECT_EQ(r.style.color, kInk);
    EXPECT_EQ(r.style.fontWeight, r.weight);
    EXPECT_DOUBLE_EQ(r.style.fontSize, r.size);
    EXPECT_DOUBLE_EQ(*r.style.height, r.height);
    EXPECT_DOUBLE_EQ(r.style.letterSpacing, r.tracking);
  }
}

TEST(MeridianTypeTest, DigitsHaveEqualWidthsInEveryStyleAndInCopies) {
  ui::TextStyle heavier = MeridianType::label(kInk);
  heavier.fontWeight = 600;
  heavier.fontSize = 12.5;
  for (const ui::TextStyle& style : {MeridianType::display(kInk), MeridianType::heading(kInk),
                                     MeridianType::title(kInk), MeridianType::body(kInk), MeridianType::label(kInk),
                                     MeridianType::micro(kInk), MeridianType::mono(kInk, 13.5), heavier}) {
    SCOPED_TRACE(style.fontSize);
    const double ones = ui::measureText("1111", style).width;
    const double eights = ui::measureText("8888", style).width;
    EXPECT_GT(ones, 0);
    EXPECT_NEAR(ones, eights, 0.01);
    // With Chinese text in the line the digits still come from the Latin face.
    EXPECT_NEAR(ui::measureText("延迟 1111", style).width, ui::measureText("延迟 8888", style).width, 0.01);
  }
}

TEST(MeridianContentThemeTest, BrightnessAndTextSetFollowTheVariant) {
  for (ThemeVariant v : kThemeVariants) {
    const MeridianTokens& t = tokensOf(v);
    const ui::ThemeData theme = meridianContentTheme(t, 0xFF3366FF);
    SCOPED_TRACE(std::string(nameOf(v)));
    EXPECT_EQ(theme.brightness, v == ThemeVariant::mist ? ui::Brightness::light : ui::Brightness::dark);
    EXPECT_EQ(theme.colorScheme.brightness, theme.brightness);
    EXPECT_EQ(theme.textTheme.bodyMedium.color, t.text);
    EXPECT_EQ(theme.textTheme.displayLarge.color, t.text);
    EXPECT_EQ(theme.textTheme.bodyMedium.fontFamily, "RaravO");
    EXPECT_EQ(theme.scaffoldBackgroundColor, t.bg);
    EXPECT_EQ(theme.canvasColor, t.bg);
    EXPECT_EQ(theme.dividerColor, t.hairline);
    EXPECT_EQ(theme.iconColor, t.textDim);
    EXPECT_EQ(theme.fontFamily, "RaravO");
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
  EXPECT_NE(a.colorScheme.primaryContainer, b.colorScheme.primaryContainer);
}

TEST(MeridianContentThemeTest, SwitchesAreAccentWhileSelectedAndStockOtherwise) {
  const ui::ThemeData theme = meridianContentTheme(kMistTokens, 0xFF0E6E75);
  EXPECT_EQ(theme.switchTheme.thumbColor({.selected = true}), kMistTokens.accent);
  EXPECT_EQ(theme.switchTheme.trackColor({.selected = true}), kMistTokens.accent.withOpacity(0.5));
  EXPECT_EQ(theme.switchTheme.thumbColor({}), std::nullopt);
  EXPECT_EQ(theme.switchTheme.trackColor({.hovered = true}), std::nullopt);
}

}  // namespace
}  // namespace selvane::app::meridian
