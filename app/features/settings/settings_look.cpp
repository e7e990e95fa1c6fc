/*
 * Builds the text style, colours and small views that the settings page and its sheets share, from
 * the Meridian tokens passed in. The functions keep no state, so a changed theme shows once the
 * caller builds again with new tokens. replaceAll is the exception to the drawing work: it fills
 * placeholders in translated texts.
 */
#include "app/features/settings/settings_look.h"

#include "app/features/settings/settings_style.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/components/pressable.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::settings {

using namespace ui;
using meridian::MeridianType;

TextStyle captionStyle(Color color) {
  TextStyle style = MeridianType::body(color);
  // Only size and line height depart from the body style. The height is a factor of the font size,
  // so 11 px text gets lines of 16.5 px.
  style.fontSize = settings_style::captionSize;
  style.height = 1.5;
  return style;
}

Color barrierColorFor(const MeridianTokens& tokens) {
  return Color(kBlack).withOpacity(tokens.isLight() ? 0.34 : 0.62);
}

double cornerOf(const MeridianTokens& tokens, double round, double square) {
  return tokens.squareCorners ? square : round;
}

ViewPtr grabHandle(const MeridianTokens& tokens) {
  return center(box({.width = 40, .height = 4,
                     .decoration = BoxDecoration{.color = tokens.outline, .borderRadius = BorderRadius::circular(settings_style::grabHandleRadius)}}));
}

ViewPtr ruledPanel(const MeridianTokens& tokens, std::vector<ViewPtr> rows) {
  std::vector<ViewPtr> children;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The rule goes in front of every row but the first: three rows give five children, and an
    // empty list gives none.
    if (i > 0) children.push_back(box({.height = 1, .margin = EdgeInsets{13, 0, 13, 0}, .color = tokens.hairline}));
    children.push_back(std::move(rows[i]));
  }
  // The border and the clip share these corners; without the clip, a row's background would paint
  // over the rounded edge.
  const BorderRadius corners = BorderRadius::circular(tokens.radiusSm);
  return box({.decoration = BoxDecoration{.color = tokens.fill,
                                          .border = Border::all({.color = tokens.hairline, .width = 1}),
                                          .borderRadius = corners}},
             clipRRect(corners, column(std::move(children), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                             .mainAxisSize = MainAxisSize::min})));
}

ViewPtr tappable(SemanticsData data, std::function<void()> onTap, ViewPtr child) {
  // The opaque hit test makes gaps inside the child react as well, not just its painted parts.
  return semantics(std::move(data),
                   mouseRegion({.cursor = MouseCursor::click},
                               gestureDetector({.onTap = std::move(onTap), .behavior = HitTestBehavior::opaque},
                                               std::move(child))));
}

ViewPtr solidButton(const MeridianTokens& tokens, std::string label, Color fill, Color labelColor,
                    std::function<void()> onTap) {
  TextStyle style = MeridianType::label(labelColor);
  style.fontWeight = 600;
  const BorderRadius corners = BorderRadius::circular(cornerOf(tokens, settings_style::panelRadius, settings_style::panelSquareRadius));
  // Copied before `label` is moved into the semantics. The order in which arguments are evaluated
  // is not fixed, so a lambda using `label` itself could capture an emptied string.
  const std::string shown = label;
  return pressable({.onTap = std::move(onTap), .semantics = {.label = std::move(label), .button = true}},
                   [=](BuildContext&, const ControlState& state) {
                     return box({.height = 30,
                                 .padding = EdgeInsets{10, 0, 10, 0},
                                 .decoration = BoxDecoration{.color = alphaBlend(stateOverlay(fill, state), fill), .borderRadius = corners},
                                 .alignment = alignments::center},
                                text(shown, style, {.maxLines = 1, .ellipsis = true}));
                   });
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (what.empty()) return text;
  // The search resumes behind the inserted text, so a replacement containing the pattern is not
  // expanded again: "a %s" with "50%s" gives "a 50%s" and stops.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace selvane::app::settings
