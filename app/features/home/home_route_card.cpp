/*
 * Draws the desktop route card from the home model: the two ends with a small route line, latency
 * and time, live speeds, and two buttons. Apart from the speeds, the content is fixed when
 * routeCard runs, so a change of link state shows after the surface builds the card again. The
 * speeds come from a provider watched inside a nested consumer, which lets new samples refresh the
 * tiles without rebuilding the rest. The connected state decides the line style, the speed values
 * and the border.
 */
#include "app/core/providers/app_providers.h"
#include "app/features/home/home_control_panel.h"
#include "app/features/home/home_desktop_layout.h"
#include "app/features/home/home_parts.h"
#include "app/features/home/home_style.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/ui/glass_panel.h"
#include "app/shared/meridian/ui/hairline_button.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "app/shared/meridian/ui/metric_tile.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"

namespace selvane::app::home_surface {

using meridian::MeridianTokens;
using meridian::MeridianType;

void MiniRoutePainter::paint(ui::Canvas& canvas, QSizeF size) const {
  // Everything is drawn on the vertical middle, at y = 6 for the 12 px height the card uses.
  const double y = size.height() / 2;
  ui::Paint line{.color = color, .style = ui::PaintStyle::stroke, .strokeWidth = live ? 1.6 : 1.0};
  if (live) {
    canvas.drawLine({0, y}, {size.width(), y}, line);
  } else {
    // Dashes of 3 px alternate with gaps of 3 px. The end is clipped to the width, so a 20 px line
    // gets 0–3, 6–9, 12–15 and a short 18–20 instead of running past the edge.
    for (double x = 0; x < size.width(); x += 6) canvas.drawLine({x, y}, {std::min(x + 3, size.width()), y}, line);
  }
  // The idle dots halve the opacity the colour already has instead of setting a flat 0.5, so a
  // muted colour at 0.8 ends at 0.4.
  const ui::Paint dot{.color = live ? color : color.withOpacity(color.opacity() * 0.5)};
  // The dots are centred on the ends of the line, so half of each lies outside the painter's box.
  // The 10 px gaps beside the route leave room for that 2.4 px overhang.
  canvas.drawCircle({0, y}, 2.4, dot);
  canvas.drawCircle({size.width(), y}, 2.4, dot);
}

bool MiniRoutePainter::shouldRepaint(const ui::CustomPainter& oldPainter) const {
  // The cast gives null when the previous painter was of another type, and that counts as a
  // change. A new field that affects the drawing must be compared here too, or the old picture
  // stays.
  const auto* old = dynamic_cast<const MiniRoutePainter*>(&oldPainter);
  return !old || old->color != color || old->live != live;
}

namespace {

// Two tiles in a hairline box, split by a 1 × 38 px line.
ui::ViewPtr tilePair(const MeridianTokens& t, ui::ViewPtr left, ui::ViewPtr right) {
  // Both tiles are expanded, so they share the width equally and the divider stays in the middle
  // whatever the values measure.
  return ui::box({.padding = ui::EdgeInsets::symmetric(11, 8),
                  .decoration = ui::BoxDecoration{.border = ui::Border::all({.color = t.hairline, .width = 1}),
                                                  .borderRadius = ui::BorderRadius::circular(t.radiusSm)}},
                 ui::row({ui::expanded(std::move(left)), ui::gap(10),
                          ui::sizedBox(1, 38, ui::box({.color = t.hairline})), ui::gap(10),
                          ui::expanded(std::move(right))}));
}

ui::ViewPtr ends(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const AppLocalizations& l10n = model.l10n;
  ui::TextStyle strong = MeridianType::label(t.text);
  strong.fontWeight = 600;
  const std::string selfLabel = model.selfPoint ? model.selfPoint->label : l10n.translate("m_unknown_location");
  // The texts are held to 84 px, so long names cannot squeeze the route line between the columns.
  // The city is cut with an ellipsis, but the address is scaled down instead: a long IPv6 address
  // stays complete, only smaller.
  ui::ViewPtr device = ui::column(
      {ui::text(l10n.translate("m_this_device"), captionStyle(t.textMuted, 0.4)), ui::gap(3),
       ui::sizedBox(84, std::nullopt, ui::text(selfLabel, strong, {.maxLines = 1, .ellipsis = true})), ui::gap(1),
       ui::sizedBox(84, std::nullopt,
                    ui::fitted(ui::text(model.publicIp.value_or("—"), MeridianType::mono(t.textMuted, home_style::publicIpSize),
                                        {.maxLines = 1, .softWrap = false}),
                               ui::BoxFit::scaleDown, ui::alignments::centerLeft))},
      {.crossAxisAlignment = ui::CrossAxisAlignment::start, .mainAxisSize = ui::MainAxisSize::min});
  // This column mirrors the device column, aligned to the right edge, and has no address line.
  ui::ViewPtr exit = ui::column(
      {ui::text(l10n.translate("m_exit"), captionStyle(t.textMuted, 0.4)), ui::gap(3),
       ui::sizedBox(84, std::nullopt,
                    ui::text(model.link.nodeName, strong, {.align = ui::TextAlign::end, .maxLines = 1,
                                                           .ellipsis = true}))},
      {.crossAxisAlignment = ui::CrossAxisAlignment::end, .mainAxisSize = ui::MainAxisSize::min});
  // Connecting and disconnecting count as not live, so the line turns solid once the connection
  // stands and dashed as soon as it starts to close.
  const bool live = model.link.state == LinkState::connected;
  // The painter asks for no width of its own; the expanded box in the row below supplies it.
  ui::ViewPtr route = ui::customPaint(std::make_shared<MiniRoutePainter>(live ? t.accent : t.textMuted, live),
                                      nullptr, QSizeF(0, 12));
  return ui::row({device, ui::gap(10), ui::expanded(ui::sizedBox(std::nullopt, 12, route)), ui::gap(10), exit});
}

ui::ViewPtr speedTiles(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const bool connected = model.link.state == LinkState::connected;
  const AppLocalizations l10n = model.l10n;
  return ui::consumer([&t, connected, l10n](ui::BuildContext&, state::ConsumerRef& ref) {
    // The provider is watched before the connected test, so the subscription is the same in either
    // state.
    const auto speed = ref.watch(networkSpeedProvider).valueOrNull();
    std::optional<std::string> down, up;
    // A sample can still be present when the link is not connected. It is ignored then, and both
    // texts stay unset, so old speeds are not shown as current.
    if (connected && speed) {
      down = speed->formattedDownloadSpeed();
      up = speed->formattedUploadSpeed();
    }
    return tilePair(t, meridian::metricTile(l10n.translate("download_speed"), speedText(down)),
                    meridian::metricTile(l10n.translate("upload_speed"), speedText(up), true));
  });
}

}  // namespace

ui::ViewPtr routeCard(const HomeSurfaceModel& model) {
  const MeridianTokens& t = *model.tokens;
  const AppLocalizations& l10n = model.l10n;
  const MeridianLink& link = model.link;
  const bool connected = link.state == LinkState::connected;
  // The wording of the connect button follows the link state, while its tap goes to the link's own
  // toggle handler.
  const HomeCopy copy = HomeCopy::of(link.state, link, l10n);
  ui::ViewPtr coordsChip =
      ui::box({.padding = ui::EdgeInsets::symmetric(6, 2),
               .decoration = ui::BoxDecoration{.border = ui::Border::all({.color = t.hairline, .width = 1}),
                                               .borderRadius = ui::BorderRadius::circular(home_style::coordsRadius)}},
              ui::text(link.node.coords(), MeridianType::mono(t.textDim, home_style::coordsSize), {.maxLines = 1}));
  // The column takes its minimum height, so the card grows with its content, while the stretch
  // makes the rows and tile pairs fill the card's width.
  ui::ViewPtr content = ui::column(
      {ui::row({ui::text(l10n.translate("m_connection_path"), captionStyle(t.textMuted, 1.5)), ui::spacer(),
                coordsChip}),
       ui::gap(12), ends(model), ui::gap(12),
       tilePair(t, meridian::metricTile(l10n.translate("m_latency"), meridian::msLabel(link.node.latency())),
                meridian::metricTile(l10n.translate("m_elapsed"), link.elapsed)),
       ui::gap(7), speedTiles(model), ui::gap(11),
       ui::row({ui::expanded(meridian::hairlineButton(l10n.translate("select_server"), model.onOpenNodes, false, true)),
                ui::gap(7), ui::expanded(meridian::hairlineButton(copy.action, link.onToggle, true, true))})},
      {.crossAxisAlignment = ui::CrossAxisAlignment::stretch, .mainAxisSize = ui::MainAxisSize::min});
  // The width is fixed at 272 px, which the 84 px end columns and the tiles are laid out within.
  // Connected, the border gets the accent at 0.42 opacity; otherwise no colour is passed and the
  // choice is left to the panel.
  return ui::sizedBox(272, std::nullopt,
                      meridian::glassPanel(std::move(content),
                                           {.padding = ui::EdgeInsets::symmetric(13, 12),
                                            .borderColor = connected ? std::optional(t.accent.withOpacity(0.42))
                                                                     : std::nullopt}));
}

}  // namespace selvane::app::home_surface
