/*
 * Carries an update offer from the checking service to the user and brings the answer back as a
 * future. The panel turns a button press into an action, the dialog function pops its route with
 * that action, and a route closed without one is reported as dismissed. The host adds the lifetime
 * of a view: it shows things only while mounted and keeps a completer for its latest dialog. That
 * completer is finished by whichever comes first: the dialog closing, a newer dialog replacing it,
 * or detach().
 */
#include "app/shared/components/update_dialog.h"

#include <any>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/component_style.h"
#include "app/shared/components/open_address.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/paint/decoration.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

// The forced offer's red, the same in light and dark themes.
constexpr Color kForcedRed = kDialogStyle.forced;

// The label takes all the spare width, which pushes the value to the right edge and lines up the
// values of stacked rows.
ViewPtr versionRow(const std::string& label, const std::string& value, Color labelColor, Color valueColor,
                   int valueWeight) {
  return row({expanded(text(label, TextStyle{.color = labelColor, .fontSize = kDialogStyle.rowSize})),
              text(value, TextStyle{.color = valueColor, .fontSize = kDialogStyle.rowSize, .fontWeight = valueWeight})});
}

// The text takes the width beside the bullet and wraps there; start alignment keeps the bullet at
// the first line of a longer note.
ViewPtr noteLine(const std::string& note, Color bulletColor, Color textColor) {
  return row({padding(EdgeInsets{0, 0, 8, 0}, text("•", TextStyle{.color = bulletColor, .fontSize = kDialogStyle.bulletSize})),
              expanded(text(note, TextStyle{.color = textColor, .fontSize = kDialogStyle.rowSize, .height = 1.35}))},
             {.crossAxisAlignment = CrossAxisAlignment::start});
}

}  // namespace

ViewPtr updateDialogPanel(const UpdateDialog& dialog, std::function<void(UpdateDialogAction)> onChoice) {
  // The offer is captured by value because the builder runs later, when the caller's reference may
  // no longer be valid.
  return builder([dialog, onChoice = std::move(onChoice)](BuildContext& context) -> ViewPtr {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const ThemeData& theme = Theme::of(context);
    const ColorScheme& scheme = theme.colorScheme;
    const Color primary = scheme.primary;
    const Color ink = scheme.onSurface;
    const Color soft = scheme.onSurfaceVariant;
    // Binds an action to a press handler without arguments. With an empty onChoice the buttons
    // stay enabled but do nothing.
    auto choose = [onChoice](UpdateDialogAction action) {
      return [onChoice, action] {
        if (onChoice) onChoice(action);
      };
    };

    ViewPtr title = row({icon(dialog.forced ? icons::warning : icons::systemUpdate,
                              {.size = 26, .color = dialog.forced ? kForcedRed : primary}),
                         gap(10),
                         flexible(text(l10n.translate(dialog.titleKey),
                                       TextStyle{.color = ink, .fontSize = kDialogStyle.titleSize, .fontWeight = 700}))});

    std::vector<ViewPtr> notes;
    for (const std::string& key : dialog.releaseNoteKeys) notes.push_back(noteLine(l10n.translate(key), primary, soft));

    ViewPtr versions = box({.padding = EdgeInsets::all(12),
                            .decoration = BoxDecoration{.color = primary.withOpacity(0.08),
                                                        .border = Border::all(BorderSide{.color = primary.withOpacity(0.18)}),
                                                        .borderRadius = BorderRadius::circular(kDialogStyle.panelRadius)}},
                           column({versionRow(l10n.translate("current_version"), dialog.currentVersion, soft, ink, 600),
                                   versionRow(l10n.translate("new_version"), dialog.newVersion, soft, primary, 700)},
                                  {.crossAxisAlignment = CrossAxisAlignment::stretch, .gap = 8}));

    ViewPtr content = column({text(l10n.translate(dialog.messageKey),
                                   TextStyle{.color = ink, .fontSize = kDialogStyle.emphasisSize, .height = 1.4}),
                              gap(14), versions, gap(16),
                              text(l10n.translate("whats_new"),
                                   TextStyle{.color = ink, .fontSize = kDialogStyle.emphasisSize, .fontWeight = 700}),
                              gap(8), column(std::move(notes), {.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                .gap = 6})},
                             {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});

    std::vector<ViewPtr> actions;
    // Skip and Later depend on this flag alone, not on forced, so whoever fills in the offer has
    // to keep the two consistent.
    if (dialog.offersSkipAndLater) {
      actions.push_back(textButton(l10n.translate("onboarding_skip"),
                                   {.onPressed = choose(UpdateDialogAction::skip), .foregroundColor = soft}));
      actions.push_back(textButton(l10n.translate("later"), {.onPressed = choose(UpdateDialogAction::later)}));
    }
    // The button takes precedence: if both keys are set, the missing-link text is not shown.
    if (dialog.updateButtonKey) {
      actions.push_back(filledButton(l10n.translate(*dialog.updateButtonKey),
                                     {.onPressed = choose(UpdateDialogAction::update),
                                      .icon = dialog.forced ? icons::warning : icons::systemUpdate,
                                      .backgroundColor = dialog.forced ? kForcedRed : primary,
                                      .foregroundColor = kWhite}));
    } else if (dialog.missingLinkKey) {
      // No link to open: say so where the button would stand.
      content = column({content, gap(14),
                        text(l10n.translate(*dialog.missingLinkKey),
                             TextStyle{.color = scheme.error, .fontSize = kDialogStyle.noteSize, .fontWeight = 600, .height = 1.35})},
                       {.crossAxisAlignment = CrossAxisAlignment::stretch, .mainAxisSize = MainAxisSize::min});
    }
    return alertDialog({.title = title, .content = content, .actions = std::move(actions)});
  });
}

async::Future<UpdateDialogAction> showUpdateDialog(BuildContext& context, UpdateDialog dialog) {
  // Copied before the dialog is moved into the builder, since the barrier option below still needs
  // the flag.
  const bool forced = dialog.forced;
  auto shown = ui::showDialog<UpdateDialogAction>(
      context,
      [dialog = std::move(dialog), forced](BuildContext& dialogContext) {
        // Taken from the dialog's own context, so the pop goes to the navigator that holds the
        // dialog.
        NavigatorState* navigator = &NavigatorState::of(dialogContext);
        // A choice closes the dialog with that choice.
        auto close = [navigator](UpdateDialogAction action) { navigator->pop(std::any(action)); };
        // Back key and outside tap are governed separately: canPop covers the first,
        // barrierDismissible the second. A forced offer has to switch off both.
        return popScope({.canPop = !forced}, updateDialogPanel(dialog, close));
      },
      {.barrierDismissible = !forced});
  // The result is empty when the dialog closed without a choice. Nothing after this wait touches
  // the context, so the view below may disappear while the dialog is open.
  std::optional<UpdateDialogAction> result = co_await shown;
  co_return result.value_or(UpdateDialogAction::dismissed);
}

// The guard is stored as a callable and has to be asked before state_ is dereferenced, because the
// host does not own the state.
ViewUpdateDialogHost::ViewUpdateDialogHost(StateBase& state)
    : state_(&state), shown_([still = StillShown(state)] { return still(); }) {}

// Detaching is final: nothing sets the flag back, even if the view itself is still shown.
bool ViewUpdateDialogHost::mounted() const { return !detached_ && shown_(); }

async::Future<UpdateDialogAction> ViewUpdateDialogHost::showUpdateDialog(UpdateDialog dialog) {
  // The caller gets an answer even without a view, so a check waiting on it cannot hang here.
  if (!mounted()) return async::makeReadyFuture(UpdateDialogAction::dismissed);
  // A second offer settles the first one's future as dismissed. It does not close the older
  // dialog, whose later result goes to its own completer and not to the new one.
  if (open_) open_->tryComplete(UpdateDialogAction::dismissed);
  open_.emplace();
  // The callback below owns a copy of the completer and captures nothing of the host, so it can
  // still run after the host is destroyed or open_ has been replaced.
  async::Completer<UpdateDialogAction> done = *open_;
  // The qualifier is required: inside the class the plain name finds this member function, not the
  // free one.
  app::showUpdateDialog(state_->context(), std::move(dialog))
      .onComplete([done](const async::Future<UpdateDialogAction>& closed) mutable {
        // A dialog that failed counts as dismissed, and the error test has to come before get().
        // The completer may already have been settled by detach() or a newer offer, hence
        // tryComplete.
        done.tryComplete(closed.hasError() ? UpdateDialogAction::dismissed : closed.get());
      });
  return done.future();
}

void ViewUpdateDialogHost::detach() {
  // Set before the completer is settled, so code that resumes on that answer already finds the
  // host unmounted.
  detached_ = true;
  // Emptying open_ first makes a repeated call find nothing to complete. open_ is not cleared when
  // a dialog closes normally, so the completer found here may be finished already.
  if (auto open = std::exchange(open_, std::nullopt)) open->tryComplete(UpdateDialogAction::dismissed);
}

void ViewUpdateDialogHost::showToast(std::string textKey) {
  if (!mounted()) return;
  BuildContext& context = state_->context();
  // The argument is a translation key, not display text. Where no messenger stands above the view,
  // the toast is dropped silently.
  if (MessengerState* messenger = MessengerState::maybeOf(context)) {
    messenger->showSnackBar({.text = AppLocalizations::of(context).translate(textKey), .duration = kToastDuration});
  }
}

void ViewUpdateDialogHost::showAddressNotOpened(const std::string& address) {
  if (!mounted()) return;
  // Qualified for the same reason as the dialog call: the unqualified name would find this method
  // again.
  selvane::app::showAddressNotOpened(state_->context(), address);
}

}  // namespace selvane::app
