/*
 * Builds the phone layout's control panel as a tree of views from one HomeSurfaceModel and chooses
 * the texts that go with the link state. controlPanel resolves a HomeCopy once and passes it to
 * the row builders that need it, so the head and the action speak about the same state. The
 * builders keep nothing between calls: link data is read when the panel is built, while the speed
 * tiles watch their provider themselves. Taps leave through callbacks held by the model and its
 * link. The model's tokens pointer is dereferenced unchecked, so it must be set beforehand.
 */
#include "app/features/home/home_control_panel.h"

#include "app/core/providers/app_providers.h"
#include "app/features/home/home_parts.h"
#include "app/features/home/home_style.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/ui/connect_orb.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/m_icon.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/metric_tile.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::home_surface {

using meridian::MeridianTokens;
using meridian::MeridianType;
using meridian::MIcon;

// The braced lists fill HomeCopy by position, so their order must follow its fields: label, tag,
// title, sub, action, hint. All six are strings, so a swapped pair would still compile and show
// only on screen.
HomeCopy HomeCopy::of(LinkState state, const MeridianLink& link, const AppLocalizations& l10n) {
  auto tr = [&](std::string_view key) { return l10n.translate(key); };
  auto named = [&](std::string_view key) { return fill(tr(key), "%s", link.nodeName); };
  const std::string latency = meridian::msLabel(link.node.latency());
  switch (state) {
    case LinkState::idle:
      // The idle hint also tells how the node was picked. With link.chosen set it starts with the
      // m_exit_node text, otherwise with m_smart_pick, and then adds the node name and the
      // latency, joined by " · ".
      return {tr("disconnected"), tr("m_tag_status"), tr("disconnected"), tr("m_sub_idle"), tr("m_action_connect"),
              tr(link.chosen ? "m_exit_node" : "m_smart_pick") + " · " + link.nodeName + " · " + latency};
    case LinkState::connecting:
      return {tr("connecting"), tr("m_tag_connecting"), tr("connecting"), named("m_sub_connecting"),
              tr("m_action_connecting"), tr("m_hint_connecting")};
    case LinkState::connected:
      return {tr("connected"), tr("m_tag_protected"), tr("connected"), named("m_sub_connected"), tr("disconnect"),
              link.nodeName + " · " + tr("m_exit") + " " + link.node.coords()};
    case LinkState::disconnecting:
      return {tr("disconnecting"), tr("m_tag_closing"), tr("disconnecting"), tr("m_sub_disconnecting"),
              tr("m_action_disconnecting"), tr("m_hint_disconnecting")};
    case LinkState::failed:
      return {tr("connection_failed"), tr("m_tag_failed"), tr("connection_failed"), named("m_sub_failed"),
              tr("retry"), tr("m_hint_failed")};
  }
  // Reached when state matches none of the cases, and yields six empty strings. Leaving out a
  // default case lets a compiler with switch warnings point here when a link state is added.
  return {};
}

std::string speedText(const std::optional<std::string>& formatted) {
  if (!formatted) return "—";
  // Each arrow is matched with its trailing space and cut by its length in bytes, which in UTF-8
  // is 3 + 1 = 4, so "↓ 1.2 MB/s" becomes "1.2 MB/s". The loop returns at the first match, so at
  // most one arrow is removed.
  for (std::string_view arrow : {"↓ ", "↑ "}) {
    if (formatted->starts_with(arrow)) return formatted->substr(arrow.size());
  }
  return *formatted;
}

namespace {

// Both halves are flexible and scale down within their share of the width, so a long translation
// or a growing elapsed time shrinks the text instead of pushing the other half out. The elapsed
// time joins the status words only while connected.
ui::ViewPtr headRow(const MeridianTokens& t, const MeridianLink& link, const HomeCopy& copy,
                    const AppLocalizations& l10n) {
  ui::TextStyle labelStyle = MeridianType::label(t.text);
  labelStyle.fontWeight = 600;
  std::vector<ui::ViewPtr> status{statusDot(t, link.state), ui::gap(8), ui::text(copy.label, labelStyle)};
  const bool connected = link.state == LinkState::connected;
  if (connected) {
    status.push_back(ui::text(" · ", MeridianType::label(t.textMuted)));
    status.push_back(ui::text(link.elapsed, MeridianType::mono(t.text, home_style::elapsedSize)));
  }
  // Only the connected state earns the accent shield and the secure text. Connecting and
  // disconnecting count as not secure, just like idle and failed.
  const ui::Color secureColor = connected ? t.accent : t.textMuted;
  ui::ViewPtr secure = ui::row({mIconView(MIcon::shield, 12, secureColor, 1.8), ui::gap(5),
                                ui::text(l10n.translate(connected ? "connection_secure" : "connection_not_secure"),
                                         captionStyle(secureColor, 0.2), {.maxLines = 1, .softWrap = false})},
                               {.mainAxisSize = ui::MainAxisSize::min});
  return ui::row(
      {ui::flexible(ui::fitted(ui::row(std::move(status), {.mainAxisSize = ui::MainAxisSize::min}),
                               ui::BoxFit::scaleDown, ui::alignments::centerLeft)),
       ui::gap(10),
       ui::flexible(ui::fitted(std::move(secure), ui::BoxFit::scaleDown, ui::alignments::centerRight))},
      {.mainAxisAlignment = ui::MainAxisAlignment::spaceBetween});
}

// Watching inside the consumer's builder ties the speed updates to this row rather than to the
// panel around it. The builder can run after this function has returned, so it holds its own copy
// of l10n.
ui::ViewPtr speedRow(const AppLocalizations& l10n) {
  return ui::consumer([l10n](ui::BuildContext&, state::ConsumerRef& ref) {
    const auto speed = ref.watch(networkSpeedProvider).valueOrNull();
    std::optional<std::string> down, up;
    // Without a value from the provider both optionals stay empty and speedText turns each into a
    // dash, so the two tiles keep their place before the first sample.
    if (speed) {
      down = speed->formattedDownloadSpeed();
      up = speed->formattedUploadSpeed();
    }
    return ui::row({meridian::metricTile(l10n.translate("download_speed"), speedText(down)),
                    meridian::metricTile(l10n.translate("upload_speed"), speedText(up), true)},
                   {.mainAxisAlignment = ui::MainAxisAlignment::spaceBetween});
  });
}

// The button draws just an icon, so label goes to the tap target alone and is the only wording the
// control has.
ui::ViewPtr iconAction(const MeridianTokens& t, const std::string& label, std::function<void()> onTap) {
  return tapTarget({.label = label, .onTap = std::move(onTap)},
                   ui::box({.width = 42, .height = 42,
                            .decoration = ui::BoxDecoration{.border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                            .borderRadius = ui::BorderRadius::circular(
                                                                t.squareCorners ? home_style::iconActionSquareRadius : home_style::iconActionRadius)},
                            .alignment = ui::alignments::center},
                           mIconView(MIcon::layers, 16, t.textDim, 1.7)));
}

// The orb and the text block are separate tap targets with the same link.onToggle, so pressing
// either has the same effect. The block's label joins action and hint because the drawn lines may
// be cut by an ellipsis.
ui::ViewPtr mainRow(const HomeSurfaceModel& model, const HomeCopy& copy) {
  const MeridianTokens& t = *model.tokens;
  const MeridianLink& link = model.link;
  // Only the action text is flexible: when space runs out it is shortened, and the check mark
  // added while connected keeps its full size.
  std::vector<ui::ViewPtr> actionLine{ui::flexible(ui::text(copy.action, MeridianType::title(t.text),
                                                            {.maxLines = 1, .ellipsis = true}))};
  if (link.state == LinkState::connected) {
    actionLine.push_back(ui::gap(6));
    actionLine.push_back(mIconView(MIcon::check, 14, t.accent, 2));
  }
  ui::ViewPtr block = ui::column(
      {ui::row(std::move(actionLine), {.mainAxisSize = ui::MainAxisSize::max}), ui::gap(2),
       ui::text(copy.hint, MeridianType::label(t.textDim), {.maxLines = 1, .ellipsis = true})},
      {.crossAxisAlignment = ui::CrossAxisAlignment::start, .mainAxisSize = ui::MainAxisSize::min});
  return ui::row({meridian::connectOrb(link.state, link.onToggle, 60, copy.action), ui::gap(13),
                  ui::expanded(tapTarget({.label = copy.action + ". " + copy.hint, .onTap = link.onToggle}, block)),
                  ui::gap(10), iconAction(t, model.l10n.translate("select_server"), model.onOpenNodes)});
}

// Tapping the line calls model.onDetails, whereas the icon button in mainRow calls
// model.onOpenNodes. The tap label repeats both names and the latency in full, since the visible
// names are limited to one line.
ui::ViewPtr exitLine(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const MeridianLink& link = model.link;
  const std::string latency = meridian::msLabel(link.node.latency());
  ui::TextStyle nameStyle = MeridianType::label(t.text);
  nameStyle.fontSize = home_style::exitNameSize;
  const std::string label = model.l10n.translate("m_exit_node") + " " + link.node.name() + " " + link.nodeName +
                            ", " + latency;
  // The fill's own alpha is scaled, not replaced, so a translucent token stays translucent. The
  // cast drops the fraction: an alpha of 255 gives 178.5 and is used as 178.
  ui::ViewPtr line = ui::box(
      {.height = 32, .padding = ui::EdgeInsets{6, 0, 10, 0},
       .decoration = ui::BoxDecoration{.color = t.fill.withAlpha(int(t.fill.alpha() * 0.7)),
                                       .border = ui::Border::all({.color = t.hairline, .width = 1}),
                                       .borderRadius = ui::BorderRadius::circular(pillRadius(t, home_style::exitLineSquareRadius))}},
      ui::row({codeBadge(t, link.node.countryCode(), 20, 5, 8), ui::gap(8),
               ui::expanded(ui::text(link.node.name() + " · " + link.nodeName, nameStyle,
                                     {.maxLines = 1, .ellipsis = true})),
               ui::gap(8), ui::text(latency, MeridianType::mono(t.textDim, home_style::exitLatencySize)), ui::gap(6),
               mIconView(MIcon::chevron, 12, t.textMuted, 1.8)}));
  return tapTarget({.label = label, .onTap = model.onDetails}, line);
}

// The primary flag switches three things together: the danger fill, the white text and the missing
// border. Without it the button is transparent and needs its outline to be seen as one.
ui::ViewPtr tinyAction(const MeridianTokens& t, const std::string& label, std::function<void()> onTap,
                       bool primary) {
  ui::TextStyle style = captionStyle(primary ? ui::kWhite : t.text, 0.1);
  style.fontSize = home_style::tinyActionSize;
  style.fontWeight = 600;
  return tapTarget({.label = label, .onTap = std::move(onTap)},
                   ui::box({.height = 26, .padding = ui::EdgeInsets::symmetric(11, 0),
                            .decoration = ui::BoxDecoration{
                                .color = primary ? t.danger : ui::kTransparent,
                                .border = primary ? std::nullopt
                                                  : std::optional(ui::Border::all({.color = t.outline, .width = 1})),
                                .borderRadius = ui::BorderRadius::circular(home_style::tinyActionRadius)},
                            .alignment = ui::alignments::center},
                           ui::text(label, style, {.maxLines = 1})));
}

// The body prefers model.failureReason and falls back to the general m_failed_body text. The title
// is held to one line, while the body has no line limit, so a longer reason can wrap. The retry
// button runs link.onRetry, not the onToggle that the orb and its text block use.
ui::ViewPtr failureNote(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const AppLocalizations& l10n = model.l10n;
  ui::TextStyle titleStyle = MeridianType::label(t.text);
  titleStyle.fontWeight = 600;
  ui::TextStyle bodyStyle = captionStyle(t.textDim, 0);
  bodyStyle.fontWeight = 400;
  bodyStyle.fontSize = home_style::failureBodySize;
  bodyStyle.height = 1.35;
  return ui::box(
      {.padding = ui::EdgeInsets{10, 9, 10, 10},
       .decoration = ui::BoxDecoration{.color = t.danger.withOpacity(0.09),
                                       .border = ui::Border::all({.color = t.danger.withOpacity(0.28), .width = 1}),
                                       .borderRadius = ui::BorderRadius::circular(t.squareCorners ? home_style::failureNoteSquareRadius : home_style::failureNoteRadius)}},
      ui::row({ui::padding({0, 1, 0, 0}, mIconView(MIcon::alert, 16, t.danger, 1.8)), ui::gap(9),
               ui::expanded(ui::column(
                   {ui::text(fill(l10n.translate("m_failed_title"), "%s", model.link.nodeName), titleStyle,
                             {.maxLines = 1, .ellipsis = true}),
                    ui::gap(3), ui::text(model.failureReason.value_or(l10n.translate("m_failed_body")), bodyStyle), ui::gap(8),
                    ui::row({tinyAction(t, l10n.translate("retry"), model.link.onRetry, true), ui::gap(7),
                             tinyAction(t, l10n.translate("m_change_node"), model.onOpenNodes, false)},
                            {.mainAxisSize = ui::MainAxisSize::min})},
                   {.crossAxisAlignment = ui::CrossAxisAlignment::start, .mainAxisSize = ui::MainAxisSize::min}))},
              {.crossAxisAlignment = ui::CrossAxisAlignment::start}));
}

}  // namespace

// The order of the pushes is the order on screen. Each item after the head brings its own gap in
// front, so an optional part that is left out leaves no double space behind.
ui::ViewPtr controlPanel(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const MeridianLink& link = model.link;
  const HomeCopy copy = HomeCopy::of(link.state, link, model.l10n);
  const bool connected = link.state == LinkState::connected;
  std::vector<ui::ViewPtr> items{headRow(t, link, copy, model.l10n)};
  // The speed row, and with it this panel's watch on networkSpeedProvider, exists only while
  // connected.
  if (connected) {
    items.push_back(ui::gap(10));
    items.push_back(speedRow(model.l10n));
  }
  items.push_back(ui::gap(12));
  items.push_back(mainRow(model, copy));
  items.push_back(ui::gap(10));
  items.push_back(exitLine(model));
  if (link.state == LinkState::failed) {
    items.push_back(ui::gap(9));
    items.push_back(failureNote(model));
  }
  // Views handed in by the home screen come last, below a failure note if there is one. An empty
  // list adds nothing, not even a gap.
  for (const ui::ViewPtr& view : model.panelViews) {
    items.push_back(ui::gap(9));
    items.push_back(view);
  }
  // Outside the connected state no border colour is passed, which leaves the edge to glassPanel.
  return meridian::glassPanel(
      ui::column(std::move(items),
                 {.crossAxisAlignment = ui::CrossAxisAlignment::stretch, .mainAxisSize = ui::MainAxisSize::min}),
      {.padding = {13, 12, 13, 10},
       .borderColor = connected ? std::optional(t.accent.withOpacity(0.45)) : std::nullopt});
}

}  // namespace selvane::app::home_surface
