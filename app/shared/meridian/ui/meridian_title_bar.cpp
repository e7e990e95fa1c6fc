/*
 * Assembles the title bar in two stages: `lead` collects the brand, title, section and hint, and
 * `items` adds the actions and the right edge. With `customCaption` the lead is wrapped in a
 * MeridianCaptionDragArea, which turns drags and double taps into window calls; otherwise its
 * views go straight into the outer row. The actions and window buttons stay outside the drag area
 * in both cases.
 */
#include "app/shared/meridian/ui/meridian_title_bar.h"

#include "app/shared/meridian/ui/meridian_glyph.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/window_controls.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app::meridian {

namespace {

// The cast drops the result on purpose, so callers cannot learn whether the window obeyed.
void sendAndForget(const char* method) {
  // Failures other than a missing host are logged where they happen; the
  // caption does not wait for the window.
  (void)meridianWindowInvoke(method);
}

}  // namespace

ui::ViewPtr MeridianCaptionDragArea::build(ui::BuildContext&) const {
  ui::Gestures gestures;
  gestures.behavior = ui::HitTestBehavior::translucent;
  gestures.onPanStart = [](const ui::DragDetails&) { sendAndForget("startDragging"); };
  gestures.onDoubleTap = [] { sendAndForget("toggleMaximize"); };
  return ui::gestureDetector(std::move(gestures), child);
}

ui::ViewPtr MeridianTitleBar::build(ui::BuildContext& context) const {
  const MeridianTokens& t = MeridianScope::of(context).tokens;
  // label() gives weight 500; this copy raises it to 600 so that the title stands out from the
  // section beside it.
  ui::TextStyle titleStyle = MeridianType::label(t.text);
  titleStyle.fontWeight = 600;

  std::vector<ui::ViewPtr> lead;
  // This branch draws no brand glyph and keeps the title at the label size of 11.5; the other
  // branch raises it to 12.5.
  if (macInset) {
    lead.push_back(ui::gap(78));
    lead.push_back(ui::richText({{.text = title, .style = titleStyle},
                                 {.text = " · " + section, .style = MeridianType::label(t.textMuted)}},
                                titleStyle, {.maxLines = 1}));
  } else {
    ui::TextStyle name = titleStyle;
    name.fontSize = 12.5;
    lead.push_back(ui::padding(ui::EdgeInsets{14, 0, 12, 0}, meridianGlyph(19, t.accent, 1.6)));
    lead.push_back(ui::gap(8));
    lead.push_back(ui::text(title, name, {.maxLines = 1}));
    lead.push_back(ui::gap(10));
    lead.push_back(ui::text("/", MeridianType::label(t.textMuted)));
    lead.push_back(ui::gap(10));
    lead.push_back(ui::text(section, MeridianType::label(t.textDim), {.maxLines = 1}));
  }
  // Takes the free width, pushing the hint, and without a custom caption the actions too, to the
  // right.
  lead.push_back(ui::spacer());
  // The gap is added together with the hint, so an empty hint leaves no stray space.
  if (!hint.empty()) {
    lead.push_back(ui::text(hint, MeridianType::micro(t.textMuted, 0.4), {.maxLines = 1}));
    lead.push_back(ui::gap(14));
  }

  std::vector<ui::ViewPtr> items;
  if (customCaption) {
    // Expanding gives the inner row the remaining width, which its spacer needs, and makes the
    // empty stretch of the bar draggable as well.
    items.push_back(ui::expanded(ui::make<MeridianCaptionDragArea>(ui::row(std::move(lead)))));
  } else {
    items = std::move(lead);
  }
  // The actions are copied, not moved, because build() is const and may run again on the same
  // view.
  for (const ui::ViewPtr& action : actions) items.push_back(ui::padding(ui::EdgeInsets{0, 0, 8, 0}, action));
  items.push_back(customCaption ? meridianWindowControls() : ui::gap(10));

  return ui::box({.height = 46,
                  .decoration = ui::BoxDecoration{.color = t.surface,
                                                  .border = ui::Border{.bottom = ui::BorderSide{t.hairline, 1}}}},
                 ui::row(std::move(items)));
}

}  // namespace selvane::app::meridian
