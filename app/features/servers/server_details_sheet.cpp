/*
 * Builds the sheet about one node from a snapshot of its data and opens it as a modal over the
 * page. The data moves into one shared constant object that the builder holds, so a rebuild sees
 * the same node, latency and connection flag, while theme and texts are looked up afresh. Control
 * leaves through two buttons: one closes the sheet, the other closes it and then runs the caller's
 * connect callback.
 */
#include "app/features/servers/server_details_sheet.h"

#include <algorithm>
#include <cmath>

#include "app/core/localization/app_localizations.h"
#include "app/features/servers/nodes_style.h"
#include "app/features/servers/servers_texts.h"
#include "app/shared/components/flag_icon.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/meridian/ui/meridian_type.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;
using meridian::MeridianTokens;
using meridian::MeridianType;

namespace {

// The connect button is green when the node is already connected and blue otherwise.
constexpr Color kGreen = nodes_style::sheetGreen;
constexpr Color kBlue = nodes_style::sheetBlue;

// The label keeps to one line and is cut with an ellipsis, so a long translation cannot make one
// chip taller than its neighbours.
ViewPtr statChip(const MeridianTokens& t, IconData glyph, std::string label) {
  TextStyle style = MeridianType::label(t.text);
  style.fontSize = nodes_style::statChipSize;
  style.fontWeight = 600;
  return box({.padding = {6, 10, 6, 10},
              .decoration = BoxDecoration{.color = t.fill,
                                          .border = Border::all({t.hairline, 1}),
                                          .borderRadius = BorderRadius::circular(t.radiusSm)}},
             column({icon(glyph, {.size = 18, .color = t.accent}), gap(4),
                     text(std::move(label), style, {.align = TextAlign::center, .maxLines = 1, .ellipsis = true})},
                    {.mainAxisSize = MainAxisSize::min}));
}

// Only the value is expanded: it takes the width that icon and label leave, and it is the part
// that gets cut when room runs out.
ViewPtr infoRow(const MeridianTokens& t, IconData glyph, std::string label, std::string value) {
  return padding({14, 12, 14, 12},
                 row({icon(glyph, {.size = 18, .color = t.textDim}), gap(10),
                      text(std::move(label), MeridianType::label(t.textDim)), gap(10),
                      expanded(text(std::move(value), MeridianType::mono(t.text, nodes_style::infoValueSize),
                                    {.align = TextAlign::end, .maxLines = 1, .ellipsis = true}))}));
}

}  // namespace

// Compares ids, not whole records, so a refreshed copy of the same node still matches. An empty
// state is not equal to connected, so an unknown connection gives false even for the current node.
bool detailsSheetShowsConnected(const std::optional<VpnServer>& current, std::optional<VpnState> state,
                                const VpnServer& node) {
  return current && current->id == node.id && state == VpnState::connected;
}

ViewPtr serverDetailsSheet(ServerDetailsSheetData data) {
  // The builder can run again long after this function has returned; its shared pointer keeps the
  // data alive for as long as the builder exists.
  auto shared = std::make_shared<const ServerDetailsSheetData>(std::move(data));
  return builder([shared](BuildContext& context) -> ViewPtr {
    const ServerDetailsSheetData& d = *shared;
    const MeridianTokens& t = meridian::MeridianScope::of(context).tokens;
    const AppLocalizations l10n = AppLocalizations::of(context);
    const VpnServer& node = d.node;
    NavigatorState* navigator = &NavigatorState::of(context);

    // Tests whether a latency exists, not its value: a measured 0 reads "0 ms", a missing one "--
    // ms".
    const std::string latency = d.latency ? std::to_string(*d.latency) + " ms" : std::string("-- ms");
    // The load is a fraction, limited to 0..1 and then cut, not rounded: 0.876 gives 87, 0.999
    // gives 99, 1.3 gives 100 and -0.2 gives 0.
    const int loadPercent = static_cast<int>(std::trunc(std::clamp(node.load, 0.0, 1.0) * 100));
    // A country code without a flag picture falls back to the node's own flag text, drawn in the
    // same round badge.
    const auto flagKey = flagKeyOf(node.countryCode);
    ViewPtr flag = flagKey ? flagIcon(*flagKey, 30) : text(node.flag, TextStyle{.fontSize = nodes_style::flagEmojiSize});
    ViewPtr badge = box({.width = 46, .height = 46,
                         .decoration = BoxDecoration{.color = t.fill, .shape = BoxShape::circle},
                         .alignment = alignments::center},
                        clipOval(flag));
    TextStyle nameStyle = MeridianType::title(t.text);
    nameStyle.fontSize = nodes_style::sheetNameSize;
    nameStyle.fontWeight = 700;
    TextStyle countryStyle = MeridianType::label(t.textDim);
    countryStyle.fontSize = nodes_style::sheetCountrySize;
    // The button shows only an icon, so the semantics label is what a screen reader has to
    // announce. The opaque hit test lets the whole 32 by 32 box take the tap, not just the glyph.
    ViewPtr close = semantics({.label = l10n.translate("close"), .button = true},
                              gestureDetector({.onTap = [navigator] { navigator->pop(); },
                                               .behavior = HitTestBehavior::opaque},
                                              box({.width = 32, .height = 32,
                                                   .decoration = BoxDecoration{.color = t.fill, .shape = BoxShape::circle},
                                                   .alignment = alignments::center},
                                                  icon(icons::close, {.size = 18, .color = t.textDim}))));
    // The name column takes the space between badge and close button, so a long name is shortened
    // instead of pushing the button out.
    ViewPtr header = row({badge, gap(12),
                          expanded(column({text(node.name, nameStyle, {.maxLines = 1, .ellipsis = true}), gap(2),
                                           text(node.country, countryStyle, {.maxLines = 1, .ellipsis = true})},
                                          {.crossAxisAlignment = CrossAxisAlignment::start,
                                           .mainAxisSize = MainAxisSize::min})),
                          close});
    // Three expanded chips share the width equally. The number replaces "%s" inside the translated
    // text, so each language decides where it stands.
    ViewPtr stats = row({expanded(statChip(t, icons::speed, latency)), gap(8),
                         expanded(statChip(t, icons::analytics,
                                           servers::fill(l10n.translate("load_percent"), {{"%s", std::to_string(loadPercent)}}))),
                         gap(8),
                         expanded(statChip(t, icons::people,
                                           servers::fill(l10n.translate("users_count"),
                                                         {{"%s", std::to_string(node.connectedDevices)}})))});
    std::string protocol = node.protocol;
    // The parameter is unsigned because toupper is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    ViewPtr info = box({.decoration = BoxDecoration{.color = t.fill,
                                                    .border = Border::all({t.hairline, 1}),
                                                    .borderRadius = BorderRadius::circular(t.radiusMd)}},
                       column({infoRow(t, icons::computer, l10n.translate("ip_address"),
                                       node.ip + ":" + std::to_string(node.port)),
                               padding({14, 0, 14, 0}, box({.height = 1, .color = t.hairline})),
                               infoRow(t, icons::security, l10n.translate("protocol"), protocol)},
                              {.mainAxisSize = MainAxisSize::min}));
    // The handler keeps its own copy of the callback, so it does not depend on the reference to
    // the data.
    auto onConnect = d.onConnect;
    ViewPtr button = sizedBox(
        std::nullopt, 50,
        filledButton(l10n.translate(d.connectedToIt ? "currently_connected" : "connect_to_server"),
                     {.onPressed = [navigator, onConnect] {
                        // The sheet goes first, so whatever the callback shows on the page is not
                        // hidden beneath it. Without a callback the tap just closes the sheet.
                        navigator->pop();
                        if (onConnect) onConnect();
                      },
                      .backgroundColor = d.connectedToIt ? kGreen : kBlue,
                      .foregroundColor = ui::kWhite,
                      .expand = true}));
    // Only the top corners are rounded, as the sheet rests on the bottom edge. Stretching gives
    // the children the full width; the drag handle is centred to keep its own.
    return box({.padding = {20, 10, 20, 24},
                .decoration = BoxDecoration{.color = t.surface,
                                            .border = Border{.top = BorderSide{t.hairline, 1}},
                                            .borderRadius = {t.radiusLg, t.radiusLg, 0, 0}}},
               column({center(dragHandle()), gap(12), header, gap(18), stats, gap(14), info, gap(18), button},
                      {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min}));
  });
}

void showServerDetailsSheet(BuildContext& context, ServerDetailsSheetData data) {
  const bool light = meridian::MeridianScope::of(context).variant == meridian::ThemeVariant::mist;
  // The sheet is built once, before the modal opens, and the lambda hands out that same view each
  // time. The modal's own background is transparent, or it would show behind the rounded corners.
  async::unawaited(showModalBottomSheet(context, [sheet = serverDetailsSheet(std::move(data))](BuildContext&) { return sheet; },
                                        {.barrierColor = ui::kBlack.withOpacity(light ? 0.34 : 0.62),
                                         .backgroundColor = Color(0),
                                         .maxHeightFraction = 0.9}),
                   "the server details sheet");
}

}  // namespace selvane::app
