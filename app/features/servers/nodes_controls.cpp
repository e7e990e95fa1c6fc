/*
 * Builds the controls around the node list as functions that read a NodesView and return a view
 * tree. Taps run through the local `tappable` helper, which ties what is announced to what reacts,
 * and end in callbacks copied out of the NodesView. The closures hold copies of callbacks, keys,
 * servers and nodes instead of the NodesView itself. The search field also holds pointers to a
 * controller and a focus node owned elsewhere. Some builders have preconditions: pageHead and
 * filterChips read `v.counts` without a test, and switchBar needs a target.
 */
#include "app/features/servers/nodes_controls.h"

#include <cmath>
#include <memory>
#include <vector>

#include "app/features/servers/node_list_views.h"
#include "app/features/servers/nodes_style.h"
#include "app/features/servers/servers_texts.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/focus.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/tooltip.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/scroll/scroll_view.h"
#include "toolkit/ui/text/text_field.h"

namespace selvane::app::nodes {

using namespace ui;
using meridian::MeridianNode;
using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;

namespace {

// A tappable area announced as a button.
ViewPtr tappable(SemanticsData data, std::function<void()> onTap, ViewPtr child) {
  // The role is set here, so callers supply just the label and, where it applies, the selected
  // state.
  data.button = true;
  Gestures gestures{.behavior = HitTestBehavior::opaque};
  // Without a callback the area gets no tap handler and is announced as disabled, so the look
  // stays the same but assistive technology knows that nothing will happen. Both outcomes have to
  // be settled before `data` and `gestures` are moved into the views below.
  if (onTap) gestures.onTap = std::move(onTap);
  else data.disabled = true;
  return semantics(std::move(data), gestureDetector(std::move(gestures), std::move(child)));
}

// A rail endpoint: caption over a pill with a dot and the node's name.
ViewPtr endpoint(const MeridianTokens& t, std::string captionText, std::string name, bool lit, bool switchStyle) {
  // `switchStyle` matters just for a lit endpoint: the node being switched to gets the fainter
  // 0.35 border and the current exit 0.55. An unlit endpoint takes the hairline colour in both
  // cases.
  const Color border = lit ? t.accent.withOpacity(switchStyle ? 0.35 : 0.55) : t.hairline;
  TextStyle nameStyle = styled(MeridianType::label(lit ? t.accent : t.textDim), nodes_style::endpointNameSize, 600);
  // The row takes its minimum width, so a short name gives a short pill. The name is the flexible
  // part: when space runs out it is cut with an ellipsis while the dot keeps its 5 px.
  ViewPtr pill = box(
      {.padding = {7, 2, 7, 2},
       .decoration = BoxDecoration{.color = lit ? t.accentSoft : t.fill,
                                   .border = Border::all({border, 1}),
                                   .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::endpointSquareRadius))}},
      row({box({.width = 5, .height = 5,
                .decoration = BoxDecoration{.color = lit ? t.accent : t.textMuted, .shape = BoxShape::circle}}),
           gap(5), flexible(text(std::move(name), nameStyle, {.maxLines = 1, .ellipsis = true}))},
          {.mainAxisSize = MainAxisSize::min}));
  // The cap of 130 px covers caption and pill together, so a long server name cannot squeeze out
  // the rail drawn beside it in routeRail.
  return constrainedBox(BoxConstraints{0, 130, 0, kInfinity},
                        column({caption(t, std::move(captionText)), gap(2), pill},
                               {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min}));
}

// One region filter pill with its node count. Its height of 30 matches the fixed height of the
// scrolling strip in filterChips, so change the two together.
ViewPtr chip(const MeridianTokens& t, std::string label, int count, bool selected, std::function<void()> onTap) {
  // A selected chip is filled with the text colour, so its label and count need the opposite tone:
  // white in the light variant, the page background otherwise.
  const Color inverted = t.isLight() ? ui::kWhite : t.bg;
  TextStyle labelStyle = styled(MeridianType::label(selected ? inverted : t.textDim), nodes_style::chipLabelSize, 600);
  labelStyle.letterSpacing = 0.4;
  TextStyle countStyle = styled(MeridianType::mono(selected ? inverted : t.textMuted, nodes_style::chipCountSize), nodes_style::chipCountSize, 500);
  // Built before `label` is moved into the visible text further down. A label "Europe" with 42
  // nodes is spoken as "Europe, 42", as one phrase instead of two separate texts.
  const std::string spoken = label + ", " + std::to_string(count);
  return tappable(
      {.label = spoken, .selected = selected}, std::move(onTap),
      box({.height = 30,
           .padding = {10, 0, 10, 0},
           .decoration = BoxDecoration{.color = selected ? t.text : t.fill,
                                       .border = Border::all({selected ? t.text : t.hairline, 1}),
                                       .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::chipSquareRadius))},
           .alignment = alignments::center},
          row({text(std::move(label), labelStyle, {.maxLines = 1}), gap(4),
               text(std::to_string(count), countStyle, {.maxLines = 1})},
              {.mainAxisSize = MainAxisSize::min})));
}

}  // namespace

// The parameter hides the toolkit's `text` function inside this body, which is why the call has to
// be qualified with `ui::`.
ViewPtr caption(const MeridianTokens& t, std::string text) {
  return ui::text(std::move(text), MeridianType::micro(t.textMuted, 0.6), {.maxLines = 1, .ellipsis = true});
}

// The title and subtitle take the width that `trailing` leaves over. `titleSize` replaces the size
// of the heading style, while `compact` just picks the wording of the subtitle, so the two can be
// chosen independently.
ViewPtr pageHead(const NodesView& v, ViewPtr trailing, double titleSize, bool compact) {
  const MeridianTokens& t = v.t();
  TextStyle title = MeridianType::heading(t.text);
  title.fontSize = titleSize;
  title.letterSpacing = -0.6;
  // Both wordings are filled from the same two counts: `%c` becomes the number of countries and
  // `%n` the total of nodes. With 40 countries and 900 nodes, "%n in %c" would read "900 in 40".
  const std::string sub = servers::fill(v.tr(compact ? "m_nodes_sub_compact" : "m_nodes_sub"),
                                        {{"%c", std::to_string(v.counts->countries)},
                                         {"%n", std::to_string(v.counts->total)}});
  // Aligning to the end puts the trailing view level with the foot of the subtitle instead of the
  // top of the title.
  return row({expanded(column({semantics({.label = v.tr("m_nodes_title"), .header = true}, text(v.tr("m_nodes_title"), title)),
                               gap(3), text(sub, MeridianType::label(t.textDim), {.maxLines = 1, .ellipsis = true})},
                              {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min})),
              gap(10), std::move(trailing)},
             {.crossAxisAlignment = CrossAxisAlignment::end});
}

// `letter` is what is drawn and `label` is what is spoken, so the label has to make sense without
// the picture. An empty `onTap` gives a chip announced as disabled.
ViewPtr avatarChip(const MeridianTokens& t, std::string label, std::string letter, std::function<void()> onTap) {
  return tappable({.label = std::move(label)}, std::move(onTap),
                  box({.width = 34,
                       .height = 34,
                       .decoration = BoxDecoration{.color = t.fill,
                                                   .border = Border::all({t.hairline, 1}),
                                                   .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::avatarSquareRadius))},
                       .alignment = alignments::center},
                      text(std::move(letter), styled(MeridianType::label(t.text), nodes_style::avatarLetterSize, 600))));
}

// Draws along the vertical middle in a fixed order: line first, then the end markers, so that the
// markers cover the line's ends.
void RailPainter::paint(Canvas& canvas, QSizeF size) const {
  const double y = size.height() / 2;
  const double start = 3;
  // The 3 px inset leaves room for the markers of radius 2.6. The lower bound keeps the end from
  // falling left of the start: at a width of 0 both are 3, the line has no length and no dash is
  // drawn.
  const double end = std::max(3.0, size.width() - 3);
  // At a width of 103 the line runs from 3 to 100, and a preview turns to dashes at 3 + 0.62 * 97
  // = 63.14.
  const double solidEnd = preview ? start + 0.62 * (end - start) : end;
  const Paint line{.color = live, .style = PaintStyle::stroke, .strokeWidth = 1.6, .strokeCap = StrokeCap::round};
  canvas.drawLine({start, y}, {solidEnd, y}, line);
  if (preview) {
    Paint dash = line;
    // The factor is multiplied by the colour's own opacity, so a live colour already at 0.5 gives
    // dashes at 0.275 instead of jumping up to 0.55.
    dash.color = live.withOpacity(0.55 * live.opacity());
    // Dashes of 4 with gaps of 3, the last one cut at the end. At a width of 103 they start at
    // 63.14, 70.14 and so on to 98.14, where the dash stops at 100 instead of 102.14.
    for (double x = solidEnd; x < end; x += 7) canvas.drawLine({x, y}, {std::min(x + 4, end), y}, dash);
  }
  canvas.drawCircle({start, y}, 2.6, Paint{.color = live});
  // The far marker tells the two states apart: an open ring while the change is just previewed, a
  // filled muted dot otherwise. The near marker is a filled dot in the live colour in both.
  if (preview) {
    canvas.drawCircle({end, y}, 2.6,
                      Paint{.color = live.withOpacity(0.45 * live.opacity()), .style = PaintStyle::stroke, .strokeWidth = 1.2});
  } else {
    canvas.drawCircle({end, y}, 2.6, Paint{.color = muted.withOpacity(0.4 * muted.opacity())});
  }
}

// A painter of another type counts as changed. The comparison covers the three fields that paint
// reads, so a new field that affects the drawing must be added here or the rail keeps its old
// picture.
bool RailPainter::shouldRepaint(const CustomPainter& oldPainter) const {
  const auto* old = dynamic_cast<const RailPainter*>(&oldPainter);
  return !old || old->live != live || old->muted != muted || old->preview != preview;
}

// Lays out device, rail and current exit in one row, with the new exit appended during a preview.
// The side texts have capped widths and the rail is the expanded part, so it absorbs whatever
// width is left and shrinks when the fourth element appears.
ViewPtr routeRail(const NodesView& v) {
  const MeridianTokens& t = v.t();
  // Being connected decides the colours: it turns the rail to the accent and lights the current
  // exit if there is one. A known exit without a connection is still named, but stays unlit.
  const bool connected = v.link == meridian::LinkState::connected;
  const bool preview = v.preview();
  std::vector<ViewPtr> children{
      constrainedBox(BoxConstraints{0, 110, 0, kInfinity},
                     column({caption(t, v.tr("m_this_device")), gap(2),
                             text(v.selfName, styled(MeridianType::label(t.text), nodes_style::selfNameSize, 600),
                                  {.maxLines = 1, .ellipsis = true})},
                            {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min})),
      gap(10),
      expanded(customPaint(std::make_shared<RailPainter>(connected ? t.accent : t.textMuted, t.textMuted, preview),
                           nullptr, QSizeF(0, 18))),
      gap(10),
      endpoint(t, v.tr("m_current_exit"), v.current() ? v.current()->server().name : v.tr("m_no_exit"),
               connected && v.current().has_value(), false)};
  // The preview flag and the target are tested separately because the target is dereferenced here.
  // With the flag but no target, the rail is still dashed and the frame tinted, but no new exit is
  // appended.
  if (preview && v.target()) {
    children.push_back(padding({6, 0, 6, 0}, mIconView(MIcon::chevron, 12, t.accent, 1.8)));
    children.push_back(endpoint(t, v.tr("m_change_to"), v.target()->server().name, true, true));
  }
  return box({.padding = {12, 9, 12, 9},
              .decoration = BoxDecoration{.color = t.glass,
                                          .border = Border::all({preview ? t.accent.withOpacity(0.4) : t.hairline, 1}),
                                          .borderRadius = BorderRadius::circular(t.radiusSm)}},
             row(std::move(children)));
}

// The whole card is one button for the automatic choice, with the badge, texts and tick as its
// picture. The same `on` flag drives the colours, the mark and the announced selected state, which
// keeps them in step.
ViewPtr autoCard(const NodesView& v) {
  const MeridianTokens& t = v.t();
  const bool on = v.l().auto_;
  const std::optional<MeridianNode> pick = v.l().autoNode();
  // A missing pick is tested first, so the card says that there is no node even while the
  // automatic choice is on. The pick is named on this line just when the choice is on.
  const std::string line = !pick ? v.tr("m_auto_no_node")
                           : on  ? servers::fill(v.tr("m_auto_on_line"), {{"%s", pick->server().name}})
                                 : v.tr("m_auto_off_line");
  // The spoken text differs from the visible line: it names the picked node in the off state too,
  // together with whether the choice is enabled.
  const std::string spoken = servers::fill(
      v.tr("m_auto_semantics"),
      {{"%s", v.tr(on ? "m_enabled" : "m_disabled")}, {"%n", pick ? pick->server().name : v.tr("m_auto_no_node")}});
  ViewPtr badge = box({.width = 30,
                       .height = 30,
                       .decoration = BoxDecoration{.color = on ? t.accent.withOpacity(0.16) : t.surface,
                                                   .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::autoBadgeSquareRadius))},
                       .alignment = alignments::center},
                      mIconView(MIcon::sparkle, 15, on ? t.accent : t.textDim, 1.6));
  // Both forms of the mark measure 22 by 22, so switching does not shift or reflow the text next
  // to it.
  ViewPtr mark = on ? box({.width = 22,
                           .height = 22,
                           .decoration = BoxDecoration{.color = t.accent,
                                                       .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::autoMarkSquareRadius))},
                           .alignment = alignments::center},
                          mIconView(MIcon::check, 13, t.onAccent, 2.2))
                    : box({.width = 22,
                           .height = 22,
                           .decoration = BoxDecoration{.border = Border::all({t.outline, 1}),
                                                       .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::autoMarkSquareRadius))}});
  ViewPtr body = column(
      // The tag goes under the title when the two do not fit one line (a
      // narrow sidebar, a long language).
      {wrap({text(v.tr("m_smart_pick"), styled(MeridianType::label(t.text), nodes_style::smartPickSize, 600)),
             miniTag(v.tr("m_recommended"), t.accent)},
            {.spacing = 6, .runSpacing = 3}),
       gap(2), text(line, MeridianType::label(t.textDim), {.maxLines = 1, .ellipsis = true})},
      {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min});
  return tappable({.label = spoken, .selected = on}, v.onToggleAuto,
                  box({.padding = {12, 11, 12, 11},
                       .decoration = BoxDecoration{.color = on ? t.accentSoft : t.fill,
                                                   .border = Border::all({on ? t.accent.withOpacity(0.5) : t.hairline, 1}),
                                                   .borderRadius = BorderRadius::circular(t.radiusSm)}},
                      row({badge, gap(10), expanded(body), gap(8), mark})));
}

// `desktop` changes just the height, 38 instead of 42. What is typed goes out through `onQuery`;
// the query in the NodesView comes back to decide whether the clear button is shown.
ViewPtr searchField(const NodesView& v, bool desktop) {
  const MeridianTokens& t = v.t();
  const double height = desktop ? 38 : 42;
  // Copied so that the closures below do not depend on the NodesView outliving this build. It must
  // be set: the closures call it without a test, and calling an empty std::function throws.
  auto onQuery = v.onQuery;
  // This and the controller are plain pointers that the closures keep, so their owner must hold
  // them alive for as long as the field or the clear button can call back.
  FocusNode* focusNode = v.searchFocus;
  TextEditingController* controller = v.search;
  // The stock field draws an underline at the foot of its 48 px box: centred
  // in the shorter clipped slot, the line falls outside and the text sits
  // in the middle.
  // Set field by field: built with a designated initialiser, GCC's optimiser
  // warns that the decoration's unset strings may be used uninitialised.
  TextFieldOptions options;
  options.controller = controller;
  options.focusNode = focusNode;
  options.decoration.hintText = v.tr("m_search_hint");
  options.decoration.outlined = false;
  options.textInputAction = TextInputAction::search;
  options.onChanged = [onQuery](const std::string& s) { onQuery(s); };
  options.onSubmitted = [focusNode](const std::string&) { focusNode->unfocus(); };
  options.style = styled(MeridianType::body(t.text), nodes_style::searchSize, 400);
  // The negative top centres the 48 px field: (38 - 48) / 2 = -5 on the desktop, so its foot lies
  // at 43, outside the 38 px clip. On the phone it is -3, with the foot at 45 against 42. Without
  // the clip the underline would show.
  ViewPtr field = clipRect(sizedBox(std::nullopt, height,
                                    stack({positioned({.left = -8, .top = (height - 48) / 2, .right = 0, .height = 48},
                                                      textField(std::move(options)))},
                                          alignments::topLeft, StackFit::expand)));
  std::vector<ViewPtr> children{gap(11), mIconView(MIcon::search, 15, t.textMuted, 1.7), gap(8), expanded(field)};
  // Follows the query of the list state, not the controller's text. Without a query a plain 10 px
  // gap closes the row in place of the button.
  if (!v.l().query.empty()) {
    children.push_back(tappable({.label = v.tr("m_clear_search")},
                                [controller, onQuery] {
                                  // Both steps are needed: the first empties the visible field and
                                  // the second reports the empty query to the surface, without
                                  // relying on the controller to trigger onChanged.
                                  controller->clear();
                                  onQuery("");
                                },
                                sizedBox(36, height, center(mIconView(MIcon::close, 13, t.textDim, 1.8)))));
  } else {
    children.push_back(gap(10));
  }
  return box({.height = height,
              .decoration = BoxDecoration{.color = t.fill,
                                          .border = Border::all({t.hairline, 1}),
                                          .borderRadius = BorderRadius::circular(t.squareCorners ? nodes_style::searchSquareRadius : nodes_style::searchRadius)}},
             row(std::move(children)));
}

// A horizontal strip with one chip for all nodes and one per known region. No region filter means
// that the first chip is selected, and tapping it sends nullopt to remove the filter.
ViewPtr filterChips(const NodesView& v) {
  const MeridianTokens& t = v.t();
  auto onRegion = v.onRegion;
  std::vector<ViewPtr> chips{chip(t, v.tr("m_all"), v.counts->total, !v.l().regionFilter,
                                  [onRegion] { onRegion(std::nullopt); })};
  // The index ties the region table to `regionNodes`, so the counts must be stored in the order of
  // kMeridianRegions.
  for (std::size_t i = 0; i < meridian::kMeridianRegions.size(); ++i) {
    const meridian::MeridianRegion& region = meridian::kMeridianRegions[i];
    // An owned string, copied into the tap closure, which runs long after this loop has ended. The
    // same key is compared with the filter to mark the selected chip.
    const std::string key(region.key);
    chips.push_back(chip(t, region.label(v.l10n), v.counts->regionNodes[i],
                         v.l().regionFilter && *v.l().regionFilter == key, [onRegion, key] { onRegion(key); }));
  }
  return sizedBox(std::nullopt, 30,
                  scrollView(row(std::move(chips), {.mainAxisSize = MainAxisSize::min, .gap = 6}),
                             {.axis = ScrollAxis::horizontal, .scrollbar = false}));
}

ViewPtr favoritesToggle(const NodesView& v) {
  const MeridianTokens& t = v.t();
  const bool on = v.l().favoritesOnly;
  std::vector<ViewPtr> children{mIconView(on ? MIcon::starFilled : MIcon::star, 13, on ? t.accent : t.textDim, 1.6)};
  // At zero the star stands alone in the pill, but the spoken label below still gets the count.
  if (v.favoriteCount > 0) {
    children.push_back(gap(5));
    children.push_back(text(std::to_string(v.favoriteCount), MeridianType::mono(on ? t.accent : t.textMuted, nodes_style::favoriteCountSize)));
  }
  ViewPtr pill = box({.height = 30,
                      .padding = {10, 0, 10, 0},
                      .decoration = BoxDecoration{.color = on ? std::optional<Color>(t.accentSoft) : std::nullopt,
                                                  .border = Border::all({on ? t.accent.withOpacity(0.5) : t.hairline, 1}),
                                                  .borderRadius = BorderRadius::circular(pillRadius(t, nodes_style::favoritesSquareRadius))},
                      .alignment = alignments::center},
                     row(std::move(children), {.mainAxisSize = MainAxisSize::min}));
  return tooltip(v.tr("m_favorites_only"),
                 tappable({.label = servers::fill(v.tr("m_fav_semantics"), {{"%n", std::to_string(v.favoriteCount)}}),
                           .selected = on},
                          v.onToggleFavoritesOnly, pill),
                 {.waitDuration = std::chrono::milliseconds(500)});
}

// Needs a target, since the optional is dereferenced without a test; check `v.target()` before
// building the bar. The bar names the target, opens its details and applies the switch.
ViewPtr switchBar(const NodesView& v) {
  const MeridianTokens& t = v.t();
  const MeridianNode& target = *v.target();
  const bool busy = v.busy();
  std::vector<TextSpan> spans{{target.server().name, styled(MeridianType::label(t.text), nodes_style::switchTargetSize, 600)}};
  // Without a current id, or with an id that the list does not hold, the bar shows the target's
  // name alone. The search stops at the first match, so the suffix is added at most once.
  if (v.currentId) {
    // The node with the current server's id, when the list has it.
    for (const MeridianNode& node : v.l().nodes) {
      if (node.id() != *v.currentId) continue;
      spans.push_back({"  " + servers::fill(v.tr("m_replacing"), {{"%s", node.server().name}}),
                       MeridianType::micro(t.textMuted)});
      break;
    }
  }
  auto onDetails = v.onServerDetails;
  auto onApply = v.onApply;
  // The details callback takes a server and the apply callback a node, so each closure captures
  // its own copy of what it will pass on.
  const VpnServer server = target.server();
  ViewPtr details = tappable({.label = v.tr("m_details")}, [onDetails, server] { onDetails(server); },
                             sizedBox(32, 38, center(mIconView(MIcon::doc, 16, t.textDim, 1.6))));
  const double radius = t.squareCorners ? 7 : 10;
  // While busy the button is replaced by a box without a gesture, announced as disabled with the
  // reason, so a second switch cannot be started from here. Both forms are 116 by 38, which keeps
  // the texts beside them in place.
  ViewPtr button =
      busy ? semantics({.label = v.tr("m_busy_no_switch"), .disabled = true, .button = true},
                       box({.width = 116, .height = 38,
                            .decoration = BoxDecoration{.color = t.fill, .borderRadius = BorderRadius::circular(radius)},
                            .alignment = alignments::center},
                           text(v.tr("m_action_connecting"), styled(MeridianType::label(t.textMuted), nodes_style::switchBusySize, 600),
                                {.maxLines = 1, .ellipsis = true})))
           : tappable({.label = v.tr("m_switch_to_node")}, [onApply, target] { onApply(target); },
                      box({.width = 116, .height = 38, .padding = EdgeInsets::symmetric(6, 0),
                           .decoration = BoxDecoration{.color = t.accent, .borderRadius = BorderRadius::circular(radius)},
                           .alignment = alignments::center},
                          // Two short lines where the words are long (German).
                          text(v.tr("m_switch_to_node"), styled(MeridianType::label(t.onAccent), nodes_style::switchActionSize, 600),
                               {.align = TextAlign::center, .maxLines = 2, .ellipsis = true, .softWrap = true})));
  return meridian::glassPanel(
      row({expanded(column({caption(t, v.tr("m_switch_exit_to")), gap(3),
                            richText(std::move(spans), MeridianType::label(t.text), {.maxLines = 1, .ellipsis = true})},
                           {.crossAxisAlignment = CrossAxisAlignment::start, .mainAxisSize = MainAxisSize::min})),
           gap(6), details, gap(6), button}),
      {.padding = {12, 10, 10, 10}, .borderColor = t.accent.withOpacity(0.4)});
}

// A long message wraps to a second line and is then cut with an ellipsis. The radius is fixed here
// and does not follow the square-corner token set.
ViewPtr toastPill(const MeridianTokens& t, std::string message) {
  return box({.padding = {14, 8, 14, 8},
              .decoration = BoxDecoration{.color = t.surface,
                                          .border = Border::all({t.outline, 1}),
                                          .borderRadius = BorderRadius::circular(nodes_style::toastRadius)}},
             text(std::move(message), MeridianType::label(t.text),
                  {.align = TextAlign::center, .maxLines = 2, .ellipsis = true}));
}

}  // namespace selvane::app::nodes
