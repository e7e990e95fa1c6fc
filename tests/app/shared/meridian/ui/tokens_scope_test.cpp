// Theme variants, their constant token sets, the scope's notify rule and the
// desktop-shell test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "app/shared/meridian/ui/theme_variant.h"
#include "app/shared/meridian/ui/use_desktop_shell.h"
#include "tests/support/log_capture.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"

namespace selvane::app::meridian {
namespace {

TEST(ThemeVariantTest, IndexesNamesAndStoredForms) {
  struct Row {
    ThemeVariant v;
    int index;
    const char* name;
    bool light;
  };
  // The indexes are spelled out, so reordering the enum fails here. Each name must also lead back
  // to its variant through themeVariantNamed.
  for (const Row& r : {Row{ThemeVariant::ink, 0, "ink", false}, Row{ThemeVariant::mist, 1, "mist", true},
                       Row{ThemeVariant::graphite, 2, "graphite", false},
                       Row{ThemeVariant::obsidian, 3, "obsidian", false}}) {
    EXPECT_EQ(static_cast<int>(r.v), r.index);
    EXPECT_EQ(nameOf(r.v), r.name);
    EXPECT_EQ(toString(r.v), std::string("ThemeVariant.") + r.name);
    EXPECT_EQ(themeVariantNamed(r.name), r.v);
    EXPECT_EQ(isLight(r.v), r.light);
  }
  // The lookup is case-sensitive, and an unknown name gives nothing instead of a default variant.
  EXPECT_EQ(themeVariantNamed("Ink"), std::nullopt);
  EXPECT_EQ(themeVariantNamed(""), std::nullopt);
}

TEST(MeridianTokensTest, EachVariantHasOneConstantSetFoundByIdentity) {
  for (ThemeVariant v : kThemeVariants) {
    const MeridianTokens& a = tokensOf(v);
    const MeridianTokens& b = tokensOf(v);
    // Addresses are compared, not values: the scope's notify rule depends on a variant giving the
    // same object each time.
    EXPECT_EQ(&a, &b);
    // Catches a lookup that hands out another variant's set.
    EXPECT_EQ(a.variant, v);
  }
  EXPECT_EQ(&tokensOf(ThemeVariant::graphite), &kGraphiteTokens);
  EXPECT_NE(&tokensOf(ThemeVariant::ink), &tokensOf(ThemeVariant::obsidian));
}

TEST(MeridianTokensTest, CornerStyleAndTheDistinctiveColoursOfEachSet) {
  struct Row {
    ThemeVariant v;
    double lg, md, sm, pill;
    bool square;
    // Alpha is the top byte. Ink's glass has 0xBD = 189, which is 189 / 255 ≈ 0.74 opaque, while
    // the backgrounds and accents are fully opaque.
    std::uint32_t bg, accent, glass;
  };
  for (const Row& r : {Row{ThemeVariant::ink, 26, 22, 16, 999, false, 0xFF05090F, 0xFF3BE4C4, 0xBD0D1521},
                       Row{ThemeVariant::mist, 26, 22, 16, 999, false, 0xFFEEF4F6, 0xFF0E6E75, 0xD6FFFFFF},
                       Row{ThemeVariant::graphite, 14, 12, 10, 6, true, 0xFF0A0B0D, 0xFFFFB020, 0xC7131519},
                       Row{ThemeVariant::obsidian, 20, 14, 14, 10, false, 0xFF000000, 0xFF7EE7FF, 0xC20C0F14}}) {
    SCOPED_TRACE(std::string(nameOf(r.v)));
    const MeridianTokens& t = tokensOf(r.v);
    EXPECT_EQ(t.radiusLg, r.lg);
    EXPECT_EQ(t.radiusMd, r.md);
    EXPECT_EQ(t.radiusSm, r.sm);
    EXPECT_EQ(t.radiusPill, r.pill);
    EXPECT_EQ(t.squareCorners, r.square);
    EXPECT_EQ(t.bg.argb, r.bg);
    EXPECT_EQ(t.accent.argb, r.accent);
    EXPECT_EQ(t.glass.argb, r.glass);
  }
  // Graphite's accent and live colour are the same amber.
  EXPECT_EQ(kGraphiteTokens.accent, kGraphiteTokens.live);
  EXPECT_EQ(kMistTokens.text.argb, 0xFF0F2C3Au);
  EXPECT_EQ(kObsidianTokens.coast.argb, 0xF2605B6Cu);
}

TEST(UseDesktopShellTest, DesktopPlatformsFromAThousandPixelsOnly) {
  using ui::TargetPlatform;
  struct Row {
    double width;
    TargetPlatform platform;
    bool desktop;
  };
  // Both conditions must hold. 999.5 shows that the width isn't rounded up to the limit, and 2732
  // on iOS that no width makes up for the platform. The height is the same in all rows.
  for (const Row& r : {Row{1000, TargetPlatform::macOS, true}, Row{999.5, TargetPlatform::macOS, false},
                       Row{1000, TargetPlatform::linux, true}, Row{1920, TargetPlatform::windows, true},
                       Row{999, TargetPlatform::windows, false}, Row{1366, TargetPlatform::iOS, false},
                       Row{2732, TargetPlatform::iOS, false}, Row{1280, TargetPlatform::android, false},
                       Row{1280, TargetPlatform::fuchsia, false}, Row{0, TargetPlatform::linux, false}}) {
    EXPECT_EQ(useDesktopShell(QSizeF(r.width, 700), r.platform), r.desktop) << r.width;
  }
}

TEST(MeridianScopeTest, NotifiesOnANewVariantOrSetButNotOnANewCallbackAlone) {
  // Each call creates a new callback. The child can be null because the scopes are only compared
  // and never mounted.
  auto scope = [](const MeridianTokens& tokens, ThemeVariant v) {
    return MeridianScope(tokens, v, [](ThemeVariant) {}, nullptr);
  };
  const MeridianScope inkScope = scope(kInkTokens, ThemeVariant::ink);
  EXPECT_FALSE(scope(kInkTokens, ThemeVariant::ink).shouldNotify(inkScope));  // only the callback is new
  EXPECT_TRUE(scope(kGraphiteTokens, ThemeVariant::graphite).shouldNotify(inkScope));
  // A variant paired with another variant's set, which isolates the variant half of the rule.
  EXPECT_TRUE(scope(kInkTokens, ThemeVariant::obsidian).shouldNotify(inkScope));  // variant alone
  // A copy of the set with equal values is another set: sets compare by identity.
  const MeridianTokens copy = kInkTokens;
  EXPECT_TRUE(scope(copy, ThemeVariant::ink).shouldNotify(inkScope));
}

// Notes the variant it sees each time it is built.
class ScopeProbe final : public ui::StatelessView {
 public:
  // The list belongs to the test and must outlive the view. Null is acceptable only where the
  // build stops at the scope lookup, as in the death test.
  explicit ScopeProbe(std::vector<std::string>* s) : seen(s) {}
  std::vector<std::string>* seen;
  ui::ViewPtr build(ui::BuildContext& context) const override {
    // The lookup comes before the write, so a build without a scope leaves the list untouched; the
    // release-build test relies on that.
    const MeridianScope& scope = MeridianScope::of(context);
    seen->push_back(std::string(nameOf(scope.tokens.variant)));
    return ui::sizedBox(10, 10);
  }
};

TEST(MeridianScopeTest, DependantsRebuildOnlyWhenTheRuleSaysSo) {
  ui::Tester t({100, 100});
  std::vector<std::string> seen;
  const ui::ViewPtr probe = ui::make<ScopeProbe>(&seen);  // the same probe: only the scope rebuilds it
  // Each call mounts a new scope with a new callback around the one shared probe.
  auto show = [&](ThemeVariant v) {
    t.mount(meridianScope(v, [](ThemeVariant) {}, probe));
    t.pump();
  };
  show(ThemeVariant::mist);
  show(ThemeVariant::mist);  // same variant and set, a new callback
  show(ThemeVariant::graphite);
  show(ThemeVariant::ink);
  // Four mounts but three entries: the second mist brought neither a new variant nor a new set.
  EXPECT_EQ(seen, (std::vector<std::string>{"mist", "graphite", "ink"}));
}

TEST(MeridianScopeTest, TheCallbackReachesTheRoot) {
  ui::Tester t({100, 100});
  std::vector<ThemeVariant> asked;
  t.mount(meridianScope(ThemeVariant::ink, [&](ThemeVariant v) { asked.push_back(v); },
                        ui::builder([](ui::BuildContext& context) {
                          // Called straight from the build, so no tap is needed. The test's
                          // callback only records the request, so the scope stays on ink and the
                          // build runs once.
                          MeridianScope::of(context).onVariant(ThemeVariant::obsidian);
                          return ui::sizedBox(1, 1);
                        })));
  t.pump();
  EXPECT_EQ(asked, std::vector<ThemeVariant>{ThemeVariant::obsidian});
}

#ifndef NDEBUG
// The threadsafe style runs the test binary again for the child process. The tester is created
// inside the statement, so it exists only where the assertion ends the process.
TEST(MeridianScopeDeathTest, OfWithoutAScopeAssertsInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ui::Tester t({100, 100});
        t.mount(ui::make<ScopeProbe>(nullptr));
      },
      "no MeridianScope above");
}
#else
// With NDEBUG defined the assertion is gone, and the failed build has to show up as a log entry
// while the process carries on.
TEST(MeridianScopeTest, OfWithoutAScopeIsReportedAtTheBuildBoundary) {
  // Created before the mount so that it is already listening when the build fails.
  selvane::testing::LogCapture logs;
  ui::Tester t({100, 100});
  std::vector<std::string> seen;
  t.mount(ui::make<ScopeProbe>(&seen));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(logs.contains("🔴"));
}
#endif

}  // namespace
}  // namespace selvane::app::meridian
