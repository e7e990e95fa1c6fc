// The shell chrome: tabs, rail and avatar report page indexes and announce
// their selection; labels by page index; the title bar's parts; the grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shared/meridian/ui/meridian_icon_rail.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_shell_action.h"
#include "app/shared/meridian/ui/graticule_backdrop.h"
#include "app/shared/meridian/ui/meridian_tab_bar.h"
#include "app/shared/meridian/ui/meridian_title_bar.h"
#include "app/shared/meridian/ui/shell_pages.h"
#include "toolkit/host/tester.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"

namespace selvane::app::meridian {
namespace {

// Position in this list is the page index the tests compare against: Home is 0, Servers 1 and
// Settings 2. Reordering it breaks the expected tap sequences below.
const std::vector<std::string> kLabels{"Home", "Servers", "Settings"};

// The theme callback does nothing, so a test keeps the variant it was mounted with.
ui::ViewPtr inChromeScope(ThemeVariant v, ui::ViewPtr child) {
  return meridianScope(v, [](ThemeVariant) {}, std::move(child));
}

// A label that is not in the tree gives nullopt, which compares unequal to both true and false, so
// a missing tab fails even where "not selected" is expected. The tree is held in a local because
// the found node points into it; the flag is copied out before the tree goes away.
std::optional<bool> selectedOf(ui::Tester& t, const std::string& label) {
  const ui::SemanticsNode tree = t.root().semantics();
  const ui::SemanticsNode* node = tree.findByLabel(label);
  if (!node) return std::nullopt;
  return node->data.selected;
}

TEST(ShellPagesTest, LabelsByPageIndexAreBoundsChecked) {
  EXPECT_EQ(pageLabel(kLabels, 0), "Home");
  EXPECT_EQ(pageLabel(kLabels, 2), "Settings");
  // With three labels the valid indexes are 0 to 2, so 3 is the first one past the end. It and
  // negative indexes give an empty string.
  EXPECT_EQ(pageLabel(kLabels, 3), "");
  EXPECT_EQ(pageLabel(kLabels, -1), "");
  EXPECT_EQ(pageLabel({"Home"}, 1), "");
}

TEST(ShellPagesTest, AvatarInitialIsTheFirstCharacterInCapitals) {
  EXPECT_EQ(avatarInitialOf("SELVANE VPN"), "S");
  EXPECT_EQ(avatarInitialOf("selvane"), "S");
  EXPECT_EQ(avatarInitialOf("éclair"), "É");     // two bytes, one character
  EXPECT_EQ(avatarInitialOf("星链 VPN"), "星");  // three bytes
  EXPECT_EQ(avatarInitialOf(""), "");
}

TEST(MeridianTabBarTest, TapsReportPageIndexesAndTheSelectedTabIsAnnounced) {
  // Both styles are run with each page selected, six mounts in all, each with its own tester and
  // tap list so that nothing carries over.
  for (bool pill : {false, true}) {
    for (int index : {0, 1, 2}) {
      ui::Tester t({390, 120});
      std::vector<int> tapped;
      t.mount(inChromeScope(
          ThemeVariant::ink,
          ui::align(ui::alignments::bottomCenter, ui::make<MeridianTabBar>(
                                                      index, [&](int p) { tapped.push_back(p); }, kLabels, pill))));
      t.settle();
      // The trailing values identify the failing case: "true02" means pill style, page 0 selected,
      // tab 2 checked.
      for (int p = 0; p < 3; ++p) EXPECT_EQ(selectedOf(t, kLabels[p]), p == index) << pill << index << p;
      // The callback only records, so the selected index stays as mounted. One of the three taps
      // therefore lands on the tab already selected, and it must still be reported.
      for (const char* label : {"Settings", "Home", "Servers"}) {
        t.tap(t.centerOf(t.one(t.findBySemanticsLabel(label))));
      }
      EXPECT_EQ(tapped, (std::vector<int>{2, 0, 1}));
    }
  }
}

TEST(MeridianTabBarTest, HeightFollowsThePillStyle) {
  for (auto [pill, height] : {std::pair{false, 54.0}, std::pair{true, 60.0}}) {
    ui::Tester t({390, 120});
    // Only the width is fixed; the height is left open so that the bar's own choice is what gets
    // measured.
    t.mount(inChromeScope(ThemeVariant::mist,
                          ui::align(ui::alignments::topLeft, ui::sizedBox(390, std::nullopt,
                                                                          ui::make<MeridianTabBar>(
                                                                              0, [](int) {}, kLabels, pill)))));
    t.settle();
    EXPECT_DOUBLE_EQ(t.rectOf(t.one(t.findByType("LiquidGlassBar"))).height(), height);
  }
}

TEST(MeridianTabBarTest, MissingLabelsAreEmpty) {
  // Page 1 is selected but the list ends at index 0, so the selected tab itself has no label.
  // Mounting must still work and show only "Home".
  ui::Tester t({390, 120});
  std::vector<int> tapped;
  t.mount(inChromeScope(ThemeVariant::ink,
                        ui::make<MeridianTabBar>(
                            1, [&](int p) { tapped.push_back(p); }, std::vector<std::string>{"Home"}, false)));
  t.settle();
  EXPECT_EQ(t.findByText("Home").size(), 1u);
  EXPECT_EQ(t.findByText("Servers").size(), 0u);
}

TEST(MeridianIconRailTest, PageButtonsAndTheAvatarReportTaps) {
  for (int index : {0, 1, 2}) {
    ui::Tester t({200, 600});
    std::vector<int> tapped;
    int profile = 0;
    t.mount(inChromeScope(ThemeVariant::graphite,
                          ui::align(ui::alignments::topLeft,
                                    ui::sizedBox(66, 600,
                                                 ui::make<MeridianIconRail>(
                                                     index, [&](int p) { tapped.push_back(p); }, kLabels, "Guest",
                                                     avatarInitialOf("SELVANE VPN"), [&] { ++profile; })))));
    t.settle();
    for (int p = 0; p < 3; ++p) EXPECT_EQ(selectedOf(t, kLabels[p]), p == index);
    // The avatar is highlighted while settings shows.
    EXPECT_EQ(selectedOf(t, "Guest"), index == kSettingsPageIndex);
    // The initial is passed in ready made: "SELVANE VPN" gives "S".
    EXPECT_EQ(t.findByText("S").size(), 1u);
    for (const char* label : {"Servers", "Settings", "Home"}) {
      t.tap(t.centerOf(t.one(t.findBySemanticsLabel(label))));
    }
    // The avatar has its own callback. Tapping it before the checks means a stray page report
    // would show up as a fourth entry in the list.
    t.tap(t.centerOf(t.one(t.findBySemanticsLabel("Guest"))));
    EXPECT_EQ(tapped, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(profile, 1);
  }
}

TEST(MeridianTitleBarTest, PartsFollowThePlatformFlags) {
  auto mountBar = [](ui::Tester& t, bool macInset, const std::string& hint, bool customCaption) {
    t.mount(inChromeScope(ThemeVariant::ink, ui::align(ui::alignments::topLeft,
                                                       ui::sizedBox(1000, std::nullopt,
                                                                    ui::make<MeridianTitleBar>(
                                                                        "Servers", macInset, "SELVANE VPN", hint,
                                                                        customCaption, std::vector<ui::ViewPtr>{})))));
    t.pump();
  };
  {
    ui::Tester t({1000, 100});
    mountBar(t, true, "", false);
    EXPECT_TRUE(t.findByType("MeridianGlyph").empty());  // macOS: no brand glyph
    EXPECT_TRUE(t.findByText("/").empty());
    EXPECT_EQ(t.findBySemanticsLabel("Close").size(), 0u);
  }
  {
    ui::Tester t({1000, 100});
    mountBar(t, false, "Ctrl K", true);
    EXPECT_EQ(t.findByType("MeridianGlyph").size(), 1u);
    EXPECT_EQ(t.findByText("Ctrl K").size(), 1u);
    EXPECT_EQ(t.findByType("MeridianWindowControls").size(), 1u);
    EXPECT_EQ(t.findByType("MeridianCaptionDragArea").size(), 1u);
    EXPECT_DOUBLE_EQ(t.rectOf(t.one(t.findByType("MeridianTitleBar"))).height(), 46);
  }
  {
    // Differs from the previous case in the hint and the caption flag, with the mac inset still
    // off: window controls and drag area need the custom caption, not just a platform other than
    // macOS.
    ui::Tester t({1000, 100});
    mountBar(t, false, "", false);
    EXPECT_TRUE(t.findByType("MeridianWindowControls").empty());
    EXPECT_TRUE(t.findByType("MeridianCaptionDragArea").empty());
  }
}

TEST(MeridianShellActionTest, AnnouncedByItsTooltipAndTapped) {
  ui::Tester t({100, 100});
  int taps = 0;
  t.mount(inChromeScope(ThemeVariant::ink,
                        ui::center(ui::make<MeridianShellAction>(MIcon::menu, "Menu", [&] { ++taps; }))));
  t.pump();
  // Keep this tree alive to the end of the test: the action pointer refers into it and is used
  // again for the tap.
  const ui::SemanticsNode tree = t.root().semantics();
  const ui::SemanticsNode* action = tree.findByLabel("Menu");
  // An assert rather than an expect, since it leaves the test before the null pointer would be
  // dereferenced.
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->data.button);
  EXPECT_DOUBLE_EQ(action->rect.width(), 32);
  t.tap(action->rect.center());
  EXPECT_EQ(taps, 1);
}

TEST(GraticuleTest, LinesEverySixtyFourPixelsWithEveryFourthMajor) {
  ui::Tester t({1000, 600});
  t.mount(inChromeScope(ThemeVariant::mist, ui::make<GraticuleBackdrop>(ui::sizedBox(1000, 600))));
  t.pump();
  const QImage img = t.render();
  // Transparent page behind: a line shows as non-transparent pixels in row 30.
  int vertical = 0, major = 0;
  // A line is counted where a non-transparent pixel follows a transparent one, or at x = 0, so a
  // line several pixels wide counts once. Row 30 lies between multiples of 64; on a horizontal
  // line the whole row would be filled and count as one.
  for (int x = 0; x < 1000; ++x) {
    const QColor c = img.pixelColor(x, 30);
    if (c.alpha() > 0 && (x == 0 || img.pixelColor(x - 1, 30).alpha() == 0)) {
      ++vertical;
      // The threshold is half the midpoint between the minor and major alphas. Only a line's first
      // pixel is sampled, and this leaves room for one that carries about half of the line's full
      // alpha.
      if (c.alpha() > (kMistTokens.gridMinor.alpha() + kMistTokens.gridMajor.alpha()) / 4) ++major;
    }
  }
  // The last line is at 15 * 64 = 960, as the next would fall at 1024, outside the 1000 pixel
  // width. Counting x = 0 makes 16.
  EXPECT_EQ(vertical, 16);  // x = 0, 64, ..., 960
  EXPECT_EQ(major, 4);      // 0, 256, 512, 768
  // Equal arguments must not ask for a repaint, while a change in the second one alone must.
  const GraticulePainter base(1, 2);
  EXPECT_FALSE(GraticulePainter(1, 2).shouldRepaint(base));
  EXPECT_TRUE(GraticulePainter(1, 3).shouldRepaint(base));
}

}  // namespace
}  // namespace selvane::app::meridian
