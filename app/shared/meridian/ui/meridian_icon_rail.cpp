/*
 * Builds the desktop rail as one fixed-width column: brand tile, page buttons, then a spacer that
 * pushes the avatar to the bottom. build() reads the tokens from the nearest MeridianScope, so a
 * scope must exist above it, and it derives every highlight by comparing `index` with a page's
 * index. Nothing here stores a selection: a tap only calls back, and the highlight moves when the
 * owner builds a rail with a new index.
 */
#include "app/shared/meridian/ui/meridian_icon_rail.h"

#include <chrono>

#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/shell_pages.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/tooltip.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

namespace {

// Shared by the page buttons and the avatar, so both wait the same half second before a tooltip
// shows.
const ui::TooltipOptions kRailTooltip{.waitDuration = std::chrono::milliseconds(500)};

// Opaque hit testing makes the whole box take the tap. An unselected rail button has a transparent
// background, so its 19-pixel glyph would otherwise be the only painted part of a 44 × 40 target.
// An empty callback is accepted and the tap then does nothing.
ui::ViewPtr tappable(std::function<void()> onTap, ui::ViewPtr child) {
  ui::Gestures gestures;
  gestures.behavior = ui::HitTestBehavior::opaque;
  gestures.onTap = [onTap = std::move(onTap)] {
    if (onTap) onTap();
  };
  return ui::gestureDetector(std::move(gestures), std::move(child));
}

// One page of the rail: a 44 × 40 button with the page's glyph.
ui::ViewPtr railButton(const MeridianTokens& t, MIcon icon, const std::string& label, bool selected,
                       std::function<void()> onTap) {
  ui::ViewPtr button = ui::box(
      {.width = 44, .height = 40,
       .decoration = ui::BoxDecoration{.color = selected ? t.accentSoft : ui::kTransparent,
                                       .borderRadius = ui::BorderRadius::circular(t.squareCorners ? 7 : 10)},
       .alignment = ui::alignments::center},
      mIconView(icon, 19, selected ? t.accent : t.textMuted, 1.7));
  // The label goes to the semantics node as well as to the tooltip, since the button shows no text
  // of its own.
  return ui::semantics({.label = label, .selected = selected, .button = true},
                       ui::tooltip(label, tappable(std::move(onTap), std::move(button)), kRailTooltip));
}

// A 32-pixel face holding `text`, with `userName` as its tooltip. Selection changes fill, border
// and text colour together.
ui::ViewPtr avatar(const MeridianTokens& t, const std::string& text, const std::string& userName,
                   const std::string& spoken, bool selected, std::function<void()> onProfile) {
  ui::BoxDecoration look{.color = selected ? t.accentSoft : t.fill,
                         .border = ui::Border::all({.color = selected ? t.accent.withOpacity(0.45) : t.hairline,
                                                    .width = 1})};
  // Exactly one of radius and circle is set, and the clip further down must follow the same choice
  // with the same radius of 6.
  if (t.squareCorners) {
    look.borderRadius = ui::BorderRadius::circular(6);
  } else {
    look.shape = ui::BoxShape::circle;
  }
  ui::ViewPtr face = ui::box({.width = 32, .height = 32, .decoration = look, .alignment = ui::alignments::center},
                             ui::text(text, MeridianType::micro(selected ? t.accent : t.text), {.maxLines = 1}));
  // The decoration only paints the shape; the clip cuts off text that is too wide for the 32-pixel
  // face.
  face = t.squareCorners ? ui::clipRRect(ui::BorderRadius::circular(6), face) : ui::clipOval(face);
  // Spoken by what it does; the user name stays its tooltip and hint.
  ui::SemanticsData data{.label = spoken.empty() ? userName : spoken, .selected = selected, .button = true};
  // With `spoken` empty the user name is already the label, so a hint would repeat it.
  if (!spoken.empty()) data.hint = userName;
  return ui::semantics(std::move(data),
                       ui::tooltip(userName, tappable(std::move(onProfile), face), kRailTooltip));
}

}  // namespace

ui::ViewPtr MeridianIconRail::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  std::vector<ui::ViewPtr> items{
      ui::gap(14),
      ui::box({.width = 34, .height = 34,
               .decoration = ui::BoxDecoration{.color = t.accentSoft,
                                               .borderRadius = ui::BorderRadius::circular(t.squareCorners ? 7 : 10)},
               .alignment = ui::alignments::center},
              meridianGlyph(20, t.accent, 1.6)),
      ui::gap(14)};
  for (const ShellPage& page : kShellPages) {
    const int p = page.index;
    // The callback is copied into a local because naming the member inside the lambda would
    // capture `this`, and the closure may outlive this view. `p` is captured by value for the same
    // reason.
    auto tap = onTap;
    items.push_back(railButton(t, page.icon, pageLabel(labels, p), index == p, [tap, p] {
      if (tap) tap(p);
    }));
    items.push_back(ui::gap(6));
  }
  items.push_back(ui::spacer());
  items.push_back(avatar(t, avatarText, userName, profileLabel, index == kSettingsPageIndex, onProfile));
  items.push_back(ui::gap(16));
  return ui::box({.width = 66,
                  .decoration = ui::BoxDecoration{.color = t.surface,
                                                  .border = ui::Border{.right = ui::BorderSide{t.hairline, 1}}}},
                 ui::column(std::move(items)));
}

}  // namespace selvane::app::meridian
