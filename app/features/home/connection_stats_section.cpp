/*
 * Draws three figures side by side: connection time, download speed and upload speed. They arrive
 * by two paths: the time comes from a stream subscription that the state opens and must cancel,
 * the speeds from a watched provider that rebuilds the card. Either source can be without data,
 * and each figure then falls back to a fixed text, so the card keeps its shape.
 */
#include "app/features/home/connection_stats_section.h"

#include <optional>

#include "app/core/localization/app_localizations.h"
#include "app/core/providers/app_providers.h"
#include "app/core/services/vpn_service.h"
#include "app/features/home/home_style.h"
#include "app/shared/components/sheet_style.h"
#include "platform/logging/log.h"
#include "toolkit/async/stream.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// One statistic: the icon in a faint circle of its colour, the value, the label.
ViewPtr statItem(IconData glyph, const std::string& value, const std::string& label, Color color, Color labelColor) {
  return column({box({.width = 30, .height = 30,
                      .decoration = BoxDecoration{.color = color.withOpacity(0.12), .shape = BoxShape::circle},
                      .alignment = alignments::center},
                     icon(glyph, {.size = 15, .color = color})),
                 gap(6),
                 text(value, TextStyle{.color = color, .fontSize = home_style::statValueSize, .fontWeight = 700, .letterSpacing = -0.3}),
                 gap(2), text(label, TextStyle{.color = labelColor, .fontSize = home_style::statLabelSize})},
                {.mainAxisSize = MainAxisSize::min});
}

// The order of the checks decides what shows. An error gives "0.0" even if an older value is still
// held, and loading gives the dashes even when a value is present, so a stale speed is not shown
// as the present one.
std::string speedText(const state::AsyncValue<NetworkSpeedData>& speed, bool download) {
  if (speed.hasError()) return "0.0";
  const auto data = speed.valueOrNull();
  if (!data || speed.isLoading()) return "--.-";
  // The cut below counts bytes, not characters. In a text such as "↓ 12.5 MB/s" the arrow takes
  // three bytes in UTF-8, so the space is at index 3 and "12.5 MB/s" remains. The limit of 4
  // restricts the cut to a short leading part, and a text without a space stays whole.
  std::string formatted = download ? data->formattedDownloadSpeed() : data->formattedUploadSpeed();
  // The card shows the figure without the arrow the formatter puts first.
  if (const auto space = formatted.find(' '); space != std::string::npos && space <= 4) formatted.erase(0, space + 1);
  return formatted;
}

// The time is kept in a field because it arrives through a callback; the speeds are read anew in
// each build and need no field.
class ConnectionStatsSectionState final : public ConsumerState<ConnectionStatsSection> {
 public:
  void initState() override {
    // The lookup of the container or service may throw. The card is then still built, with its
    // timer resting at the initial zero and the speeds working on their own.
    try {
      // Its own subscription: the first value shown is the first sample after it was built.
      VpnService* service = ProviderScope::containerOf(context()).read(vpnServiceProvider);
      status_ = service->vpnStatusStream().listen([this](const std::optional<VpnStatus>& sample) {
        // A sample without a status or without a duration sets the timer back to zero instead of
        // leaving the last time standing. The sample is copied into the inner lambda, so it does
        // not depend on the listener's reference.
        setState([this, sample] { duration_ = sample && sample->duration ? *sample->duration : "00:00:00"; });
      });
    } catch (...) {
      platform::logWarn("No connection samples for the timer: " + describeException(std::current_exception()));
    }
  }
  // The listener holds a raw `this`, so it has to be stopped before the state goes away; otherwise
  // a later sample would call setState on a destroyed object.
  void dispose() override { status_.cancel(); }

  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) override {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const bool dark = Theme::of(context).brightness == Brightness::dark;
    // Watching, rather than reading once, ties the card to the provider: each new speed value
    // builds it again.
    const auto speed = ref.watch(networkSpeedProvider);
    const Color grey = sheetStyle(dark).grey;
    const Color divide = (dark ? kWhite : kBlack).withOpacity(0.08);
    // A function rather than one view, because the row needs two separate dividers. They set a
    // width but no height and take theirs from the stretched row.
    auto separator = [divide] { return padding(EdgeInsets{0, 8, 0, 8}, box({.width = 1, .color = divide})); };
    // The fixed height of 76 gives the stretched children a bound to fill, and the expanded items
    // share the width left beside the dividers equally, so a longer figure does not shift its
    // neighbours.
    return box({.padding = EdgeInsets::symmetric(8, 14),
                .decoration = BoxDecoration{.color = sheetStyle(dark).tile,
                                            .borderRadius = BorderRadius::circular(home_style::statsPanelRadius)}},
               sizedBox(std::nullopt, 76, row(
                   {expanded(statItem(icons::timer, duration_, l10n.translate("duration"), home_style::durationGreen, grey)),
                    separator(),
                    expanded(statItem(icons::download, speedText(speed, true), l10n.translate("download_speed"),
                                      dark ? home_style::downloadDark : home_style::downloadLight, grey)),
                    separator(),
                    expanded(statItem(icons::upload, speedText(speed, false), l10n.translate("upload_speed"),
                                      dark ? home_style::uploadDark : home_style::uploadLight, grey))},
                   {.crossAxisAlignment = CrossAxisAlignment::stretch})));
  }

 private:
  // Holds text ready to show, starting with the same zero that a sample without a duration gives.
  std::string duration_ = "00:00:00";
  async::StreamSubscription status_;
};

}  // namespace

std::unique_ptr<StateBase> ConnectionStatsSection::createState() const {
  return std::make_unique<ConnectionStatsSectionState>();
}

}  // namespace selvane::app
