/*
 * Builds the two views the home controller shows when something goes wrong: a full-page error with
 * a retry button, and the modal kill-switch sheet. Neither makes decisions of its own; the buttons
 * run callbacks handed in by the controller, and colours come from the theme in force when the
 * view is built or opened.
 */
#include "app/features/home/home_screen_views.h"

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/sheet_style.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

ViewPtr homeErrorView(BuildContext& context, const std::string& error, std::function<void()> onRetry) {
  const auto& tokens = meridian::MeridianScope::of(context).tokens;
  const AppLocalizations l10n = AppLocalizations::of(context);
  // A translation "Error: %s" with the error "timeout" gives "Error: timeout"; one without a
  // placeholder, "Error", gives "Error timeout". Only the first placeholder is filled.
  std::string message = l10n.translate("error_prefix");
  // "%s" takes the error's own text, never read as a pattern itself.
  if (const auto at = message.find("%s"); at != std::string::npos) {
    message.replace(at, 2, error);
  } else {
    message += " " + error;
  }
  return box({.color = tokens.bg},
             center(padding(EdgeInsets::all(24),
                            column({icon(icons::errorOutline, {.size = 64, .color = tokens.danger}), gap(16),
                                    text(message, TextStyle{.color = tokens.danger, .fontSize = home_style::loadErrorSize},
                                         {.align = TextAlign::center}),
                                    gap(16), filledButton(l10n.translate("try_again"), {.onPressed = std::move(onRetry)})},
                                   {.mainAxisSize = MainAxisSize::min}))));
}

async::Future<void> showKillSwitchSheet(BuildContext& context, std::function<void()> onDisable,
                                        std::function<void()> onReconnect) {
  // Read once from the page's context and captured, so the sheet keeps the brightness it was
  // opened with.
  const bool dark = Theme::of(context).brightness == Brightness::dark;
  auto builder = [onDisable, onReconnect, dark](BuildContext& sheetContext) -> ViewPtr {
    const AppLocalizations l10n = AppLocalizations::of(sheetContext);
    const Color ink = sheetStyle(dark).ink;
    const Color dim = sheetStyle(dark).grey;
    // Looked up from the sheet's own context, so that the pop below acts on the navigator that
    // holds the sheet.
    NavigatorState* sheet = &NavigatorState::of(sheetContext);
    auto closeThen = [sheet](std::function<void()> next) {
      // The sheet is closed before the action runs, so a reconnect does not start beneath an open
      // sheet. An empty callback just closes it.
      return [sheet, next] {
        sheet->pop();
        if (next) next();
      };
    };
    // Adds the system's bottom inset to the sheet's own 20, keeping the buttons clear of it: an
    // inset of 34 gives 54.
    const double bottom = sheetContext.media().padding.bottom + 20;
    return box(
        {.decoration = BoxDecoration{.color = sheetStyle(dark).surface, .borderRadius = BorderRadius{24, 24, 0, 0}}},
        padding(EdgeInsets{24, 24, 24, bottom},
                column({box({.width = 64, .height = 64,
                             .decoration = BoxDecoration{.color = kSnackOrange.withOpacity(0.12), .shape = BoxShape::circle},
                             .alignment = alignments::center},
                            icon(icons::security, {.size = 32, .color = kSnackOrange})),
                        gap(16),
                        text(l10n.translate("kill_switch_activated"), TextStyle{.color = ink, .fontSize = home_style::killSwitchTitleSize, .fontWeight = 700},
                             {.align = TextAlign::center}),
                        gap(10),
                        text(l10n.translate("kill_switch_block_message"), TextStyle{.color = dim, .fontSize = home_style::killSwitchBodySize, .height = 1.4},
                             {.align = TextAlign::center}),
                        gap(24),
                        row({expanded(outlinedButton(l10n.translate("disable_kill_switch"),
                                                     {.onPressed = closeThen(onDisable), .expand = true})),
                             gap(12),
                             expanded(filledButton(l10n.translate("reconnect"),
                                                   {.onPressed = closeThen(onReconnect), .expand = true}))})},
                       {.crossAxisAlignment = CrossAxisAlignment::center, .mainAxisSize = MainAxisSize::min})));
  };
  // Tapping outside or dragging does not close the sheet, so the user has to answer with a button.
  // The transparent background lets the rounded top corners of the box show. The final step
  // discards the sheet's result, leaving a future that tells only when it has closed.
  return showModalBottomSheet(context, builder,
                              {.isDismissible = false, .enableDrag = false, .backgroundColor = kTransparent})
      .then([](const std::optional<std::any>&) {});
}

}  // namespace selvane::app
