// The drawer's share flow and about dialog.
#include <string>

#include "app/core/localization/app_localizations.h"
#include "app/core/router/app_router.h"
#include "app/shared/components/component_style.h"
#include "app/shared/components/shell_drawer.h"
#include "app/shared/components/open_address.h"
#include "app/shared/components/shell_frame.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/input/gestures.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/core/semantics.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// Replaces each occurrence from left to right. The search resumes behind the inserted text, so a
// replacement that contains the pattern is not replaced again. In "a%sb%s" with "XYZ", the first
// match at 1 gives "aXYZb%s", and the search goes on from 1 + 3 = 4 and finds the next at 5. The
// pattern must not be empty: find would match it at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Texts and theme are taken from the context before the dialog opens and copied into its builder,
// so building the dialog does not go back to the caller's context.
void showShareFallback(BuildContext& context) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  const ThemeData& theme = Theme::of(context);
  const std::string title = l10n.translate("share_fallback_title");
  const std::string message = l10n.translate("share_fallback_message");
  const std::string ok = l10n.ok();
  async::unawaited(showDialog(context, [=](BuildContext& dialogContext) {
                     NavigatorState* navigator = &NavigatorState::of(dialogContext);
                     return alertDialog(
                         {.title = text(title, TextStyle{.color = theme.colorScheme.onSurface, .fontSize = kDialogStyle.titleSize,
                                                         .fontWeight = 700}),
                          .content = text(message, TextStyle{.color = theme.colorScheme.onSurfaceVariant,
                                                             .fontSize = kDialogStyle.bodySize, .height = 1.4}),
                          .actions = {textButton(ok, {.onPressed = [navigator] { navigator->pop(); }})}});
                   }),
                   "the share fallback dialog");
}

// The label takes the spare width, which lines the values up at the right edge; a value keeps its
// natural width, so it should stay short.
ViewPtr aboutRow(IconData glyph, Color accent, Color textColor, const std::string& label, const std::string& value) {
  return padding(EdgeInsets::symmetric(0, 6),
                 row({icon(glyph, {.size = 18, .color = accent}), gap(10),
                      expanded(text(label, TextStyle{.color = textColor.withOpacity(0.75), .fontSize = kDialogStyle.rowSize})),
                      text(value, TextStyle{.color = textColor, .fontSize = kDialogStyle.rowSize, .fontWeight = 600})}));
}

// A link of the about dialog, opened in the browser; without one, the
// address is shown to copy.
ViewPtr quickAction(IconData glyph, Color accent, Color textColor, const std::string& label,
                    std::function<void()> open) {
  // The label goes to the semantics as well as under the icon, and the detector surrounds both
  // with 6 of padding, so the tap area is larger than the 40 by 40 tile.
  return semantics({.label = label, .button = true},
                   gestureDetector({.onTap = std::move(open), .behavior = HitTestBehavior::opaque},
                                   padding(EdgeInsets::all(6),
                                           column({box({.width = 40, .height = 40,
                                                        .decoration = BoxDecoration{.color = accent.withOpacity(0.12),
                                                                                    .borderRadius = BorderRadius::circular(kDialogStyle.iconTileRadius)},
                                                        .alignment = alignments::center},
                                                       icon(glyph, {.size = 20, .color = accent})),
                                                   text(label, TextStyle{.color = textColor, .fontSize = kDialogStyle.captionSize})},
                                                  {.mainAxisSize = MainAxisSize::min, .gap = 6}))));
}

}  // namespace

// Starts the share and returns at once; the result is handled in the completion callback. The
// message and subject are worked out before that, while the context is certain to be there.
void shareApp(StateBase& state) {
  BuildContext& context = state.context();
  const AppLocalizations l10n = AppLocalizations::of(context);
  // The translated text marks the link's place with %s. This is a plain text replacement and not
  // printf formatting, so other percent signs stay as they are, and a translation without the mark
  // is shared without the link.
  const std::string message = replaceAll(l10n.translate("share_app_text"), "%s", kStoreListingUrl);
  // The owner may be taken down while the share is pending. The callback holds this guard by value
  // beside a raw pointer, and the pointer may be followed only after the guard has answered true.
  StillShown shown(state);
  StateBase* owner = &state;
  platform::ShareSheet::instance().share(message, l10n.translate("share_subject")).onComplete(
      [shown, owner](const async::Future<platform::ShareResult>& done) {
        if (!shown()) return;
        // There are three outcomes: an error or an unavailable facility opens the fallback dialog,
        // a result with a message shows it as a toast, and a result without one shows nothing. The
        // error test comes first, so the status is read only from a share that completed.
        if (done.hasError() || done.get().status == platform::ShareStatus::unavailable) {
          // The context is asked from the owner again at this point; the reference taken at the
          // start is not carried into the callback.
          showShareFallback(owner->context());
        } else if (!done.get().message.empty()) {
          // The desktop copies the text: say so.
          if (auto* messenger = MessengerState::maybeOf(owner->context())) messenger->showToast(done.get().message);
        }
      });
}

// The title and content are built once here, from the caller's context, and the dialog's builder
// only places them. Their colours and texts are therefore those of the moment the dialog was
// opened.
void showAboutAppDialog(BuildContext& context) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  const ThemeData& theme = Theme::of(context);
  const Color accent = shellAccent(context);
  const Color ink = theme.colorScheme.onSurface;
  // Made a std::string so that the link paths below can be appended with +.
  const std::string host(kServiceWebHost);
  ViewPtr title = row({box({.width = 40, .height = 40,
                            .decoration = BoxDecoration{.color = accent.withOpacity(0.12),
                                                        .borderRadius = BorderRadius::circular(kDialogStyle.iconTileRadius)},
                            .alignment = alignments::center},
                           icon(icons::shield, {.size = 22, .color = accent})),
                       gap(12),
                       flexible(text(l10n.translate("about_dialog_title"),
                                     TextStyle{.color = ink, .fontSize = kDialogStyle.iconTitleSize, .fontWeight = 700}))});
  // The column shrinks to its content's height, since a dialog should not fill the screen, and
  // stretches its rows so that the values reach the right edge. The link handlers are made now,
  // while the caller's context is valid, and run only when a link is tapped.
  ViewPtr content = column(
      {aboutRow(icons::info, accent, ink, l10n.version(), "46.0.0"),
       aboutRow(icons::code, accent, ink, l10n.translate("build"), "SELVANE view layer on Qt 6.4"),
       aboutRow(icons::security, accent, ink, l10n.translate("encryption"), "AES-256"),
       aboutRow(icons::public_, accent, ink, l10n.servers(), l10n.translate("countries_50_plus")),
       gap(12),
       text(l10n.translate("about_dialog_description"),
            TextStyle{.color = theme.colorScheme.onSurfaceVariant, .fontSize = kDialogStyle.noteSize, .height = 1.45}),
       gap(14),
       row({quickAction(icons::privacyTip, accent, ink, l10n.privacyPolicy(),
                        addressOpener(context, host + "/privacy-policy")),
            quickAction(icons::gavel, accent, ink, l10n.translate("terms"),
                        addressOpener(context, host + "/terms-of-service")),
            quickAction(icons::support, accent, ink, l10n.support(), addressOpener(context, host + "/support"))},
           {.mainAxisAlignment = MainAxisAlignment::spaceEvenly})},
      {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});
  const std::string close = l10n.close();
  // The builder captures by value, because showDialog's future is not awaited and this function's
  // locals may be gone when it runs.
  async::unawaited(showDialog(context, [=](BuildContext& dialogContext) {
                     // Taken from the dialog's own context, so the close button pops the navigator
                     // that holds the dialog.
                     NavigatorState* navigator = &NavigatorState::of(dialogContext);
                     return alertDialog({.title = title,
                                         .content = content,
                                         .actions = {textButton(close, {.onPressed = [navigator] { navigator->pop(); },
                                                                        .foregroundColor = accent})}});
                   }),
                   "the about dialog");
}

}  // namespace selvane::app
