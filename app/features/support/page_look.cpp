/*
 * Derives a palette from the theme tokens and builds the common page parts as view trees. A screen
 * calls pageLookOf first and passes the result to pageWithBackArrow and pageCard, so that both
 * draw with the same colours; readableColumn and tintedIconTile work without it. Nothing is kept
 * between calls. closeOrGoHome is the one function that acts at once, on the navigator.
 */
#include "app/features/support/page_look.h"

#include "app/core/localization/app_localizations.h"
#include "app/features/support/page_style.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/toolkit_localizations.h"

namespace selvane::app {

using namespace ui;

// PageLook holds its colours by value, so one kept across a theme change still carries the old
// variant's colours. Call this again when the page is rebuilt.
PageLook pageLookOf(BuildContext& context, Color accent) {
  const meridian::MeridianTokens& t = meridian::MeridianScope::of(context).tokens;
  const bool dark = !t.isLight();
  // The lower gradient colour lies between background and surface, 80% of the way to the surface
  // when dark and 55% when light. With a channel of 20 in the background and 30 in the surface,
  // dark gives 28. A dark card is its surface moved 3% towards cardLift; a light card is the plain
  // surface.
  return PageLook{.dark = dark,
                  .bgTop = t.bg,
                  .bgBottom = Color::lerp(t.bg, t.surface, dark ? 0.8 : 0.55),
                  .card = dark ? Color::lerp(t.surface, page_style::cardLift, 0.03) : t.surface,
                  .border = t.hairline,
                  .text = t.text,
                  .textDim = t.textDim,
                  .textMuted = t.textMuted,
                  .accent = accent};
}

ViewPtr pageWithBackArrow(BuildContext& context, const PageLook& look, std::function<void()> onBack, ViewPtr body) {
  const MediaData& media = context.media();
  // The top inset is added to the height and also used as padding, so the arrow keeps its 56 units
  // below the status area: an inset of 24 makes a bar 80 high.
  ViewPtr bar = box({.height = 56 + media.padding.top, .padding = EdgeInsets{8, media.padding.top, 8, 0},
                     .alignment = alignments::centerLeft},
                    iconButton(icons::arrowBack, {.onPressed = std::move(onBack),
                                                  .tooltip = toolkitText(context, ToolkitText::back),
                                                  .color = look.text}));
  // The gradient sits on the outer box, so it runs unbroken behind both bar and body. The body is
  // expanded to take the height the bar leaves.
  return box({.decoration = BoxDecoration{.gradient = LinearGradient{.begin = alignments::topCenter,
                                                                     .end = alignments::bottomCenter,
                                                                     .colors = {look.bgTop, look.bgBottom}}}},
             column({bar, expanded(body)}, {.crossAxisAlignment = CrossAxisAlignment::stretch}));
}

// On a page 1000 wide, the default limit of 640 leaves 180 free on each side. The column is only
// as tall as its children, so short content stays at the top.
ViewPtr readableColumn(std::vector<ViewPtr> children, double maxWidth) {
  return align(alignments::topCenter,
               maxWidthBox(maxWidth, column(std::move(children), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                  .mainAxisSize = MainAxisSize::min})));
}

// Only light cards cast a shadow; a dark one stands out by its lifted colour and border.
ViewPtr pageCard(const PageLook& look, ViewPtr child, EdgeInsets insets) {
  return box({.padding = insets,
              .decoration = BoxDecoration{.color = look.card,
                                          .border = Border::all({look.border, 1}),
                                          .borderRadius = BorderRadius::circular(page_style::cardRadius),
                                          .boxShadow = look.dark ? std::vector<BoxShadow>{}
                                                                 : std::vector<BoxShadow>{BoxShadow{
                                                                       .color = page_style::cardShadow,
                                                                       .offset = {0, 4},
                                                                       .blurRadius = 14}}}},
             std::move(child));
}

// The corner radius follows the size, so 48 gives 12. The glyph does not: a caller that changes
// size should choose iconSize as well.
ViewPtr tintedIconTile(IconData glyph, Color tint, double size, double iconSize) {
  return box({.width = size,
              .height = size,
              .decoration = BoxDecoration{.color = tint.withOpacity(0.14), .borderRadius = BorderRadius::circular(size / 4)},
              .alignment = alignments::center},
             icon(glyph, {.size = iconSize, .color = tint}));
}

// With no route below, a pop would leave nothing to show. Home then replaces this screen instead
// of covering it, so going back from home does not return here.
void closeOrGoHome(BuildContext& context) {
  NavigatorState& navigator = NavigatorState::of(context);
  if (navigator.canPop()) {
    navigator.pop();
  } else {
    navigator.pushReplacementNamed("/home");
  }
}

}  // namespace selvane::app
