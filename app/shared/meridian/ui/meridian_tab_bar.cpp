/*
 * Lays out one equally expanded tab per entry of kShellPages and puts the row on a LiquidGlassBar.
 * The `pill` flag picks one of two looks, and it also changes heights, side padding and label
 * tracking, so these values belong together. Selection comes only from comparing `index` with the
 * page index; a tap reports the page and the highlight animates once the bar is rebuilt with a new
 * index.
 */
#include "app/shared/meridian/ui/meridian_tab_bar.h"

#include <chrono>

#include "app/shared/meridian/ui/liquid_glass_bar.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/shell_pages.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/motion/animation.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

namespace {

// Used by both the pill and the indicator bar, so either look changes at the same pace.
const ui::AnimationSpec kTabChange{.duration = std::chrono::milliseconds(180), .curve = ui::curves::easeInOut};

ui::ViewPtr tab(const MeridianTokens& t, const ShellPage& page, bool selected, const std::string& label, bool pill,
                const std::function<void(int)>& onTap) {
  ui::ViewPtr glyph = mIconView(page.icon, 20, selected ? t.accent : t.textMuted, 1.7);
  ui::ViewPtr mark;
  if (pill) {
    // Only the fill is animated; the padding stays, so the glyph does not move on selection.
    // Around a 20-pixel glyph the pill is 18 + 20 + 18 = 56 wide and 4 + 20 + 4 = 28 high, and the
    // radius of 14 is half that height, which gives fully round ends.
    mark = ui::animatedColor(
        selected ? t.accentSoft : ui::kTransparent,
        [glyph](ui::Color fill) {
          return ui::box({.padding = ui::EdgeInsets{18, 4, 18, 4},
                          .decoration = ui::BoxDecoration{.color = fill,
                                                          .borderRadius = ui::BorderRadius::circular(14)}},
                         glyph);
        },
        kTabChange);
  } else {
    // Copied so that the animation builder, which runs after this function returns, holds no
    // reference to `t`.
    const ui::Color accent = t.accent;
    // The bar's width runs between 0 and 18 while its height stays 2, so an unselected tab keeps
    // the same space above its glyph and the row does not jump.
    ui::ViewPtr indicator = ui::animatedValues({selected ? 18.0 : 0.0}, kTabChange, [accent](std::span<const double> v) {
      return ui::box({.width = v[0], .height = 2,
                      .decoration = ui::BoxDecoration{.color = accent, .borderRadius = ui::BorderRadius::circular(2)}});
    });
    mark = ui::column({indicator, ui::gap(4), glyph}, {.mainAxisSize = ui::MainAxisSize::min});
  }
  ui::ViewPtr content = ui::column(
      {mark, ui::gap(4),
       ui::text(label, MeridianType::micro(selected ? t.text : t.textMuted, pill ? 0.3 : 0.2), {.maxLines = 1})},
      {.mainAxisAlignment = ui::MainAxisAlignment::center, .mainAxisSize = ui::MainAxisSize::min});
  ui::Gestures gestures;
  gestures.behavior = ui::HitTestBehavior::opaque;
  const int p = page.index;
  // `onTap` is a reference parameter, but this capture copies the function, so the closure stays
  // valid after the bar view is gone.
  gestures.onTap = [onTap, p] {
    if (onTap) onTap(p);
  };
  return ui::semantics({.label = label, .selected = selected, .button = true},
                       ui::gestureDetector(std::move(gestures),
                                           ui::box({.height = pill ? 52.0 : 46.0, .alignment = ui::alignments::center},
                                                   content)));
}

}  // namespace

ui::ViewPtr MeridianTabBar::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  std::vector<ui::ViewPtr> tabs;
  for (const ShellPage& page : kShellPages) {
    tabs.push_back(ui::expanded(tab(t, page, index == page.index, pageLabel(labels, page.index), pill, onTap)));
  }
  const double side = pill ? 8 : 6;
  ui::ViewPtr row = ui::padding(ui::EdgeInsets{side, 0, side, 0}, ui::row(std::move(tabs)));
  // The last argument stays 8 above the height tab() gives its box: 60 against 52 with the pill,
  // 54 against 46 without. Change the two together.
  return ui::make<LiquidGlassBar>(std::move(row), t.squareCorners ? 18 : 30, 34, pill ? 60 : 54);
}

}  // namespace selvane::app::meridian
