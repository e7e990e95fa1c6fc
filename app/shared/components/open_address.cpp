/*
 * Tries to open an address with the platform's launcher and, if that fails, shows a dialog from
 * which it can be copied. The dialog's texts and colours are gathered from the caller's context
 * beforehand, because the launcher answers asynchronously and that context may be gone by then.
 * After the wait only the navigator is used, and only once its lifetime has been checked.
 */
#include "app/shared/components/open_address.h"

#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/component_style.h"
#include "platform/desktop/desktop_services.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/text/clipboard.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

// Splits a mail link into recipient and decoded subject: "mailto:NAME?subject=Bug%20report" gives
// "NAME", "Bug report" and true. The scheme is compared without regard to case. Any other address
// comes back whole, with an empty subject and false.
AddressParts addressPartsOf(const std::string& address) {
  const QUrl url(QString::fromStdString(address));
  if (url.scheme().compare("mailto", Qt::CaseInsensitive) != 0) return {address, {}, false};
  const QString subject = QUrlQuery(url.query()).queryItemValue("subject", QUrl::FullyDecoded);
  return {url.path(QUrl::FullyDecoded).toStdString(), subject.toStdString(), true};
}

namespace {

// The dialog's texts and colours, taken while the caller's context is at hand.
struct AddressDialog {
  AddressParts parts;
  std::string title, body, subject, copy, copied, close;
  Color onSurface, onSurfaceVariant;

  static AddressDialog of(BuildContext& context, const std::string& address) {
    const AppLocalizations l10n = AppLocalizations::of(context);
    const ThemeData& theme = Theme::of(context);
    AddressDialog d;
    d.parts = addressPartsOf(address);
    d.title = l10n.translate("link_not_opened_title");
    // Depends on d.parts having been filled above, since the mail flag picks the wording.
    d.body = l10n.translate(d.parts.mail ? "mail_not_opened_body" : "link_not_opened_body");
    if (!d.parts.subject.empty()) {
      d.subject = l10n.translate("mail_subject");
      // Puts the subject into the translated pattern: "Subject: %s" becomes "Subject: Bug report".
      // Only the first %s is replaced, and a translation without one is shown as it is.
      if (const auto at = d.subject.find("%s"); at != std::string::npos) d.subject.replace(at, 2, d.parts.subject);
    }
    d.copy = l10n.translate("copy_address");
    d.copied = l10n.translate("address_copied");
    d.close = l10n.translate("close");
    d.onSurface = theme.colorScheme.onSurface;
    d.onSurfaceVariant = theme.colorScheme.onSurfaceVariant;
    return d;
  }

  void show(NavigatorState& navigator) const {
    // The route's builder runs after show() has returned, when this object may be a destroyed
    // temporary, so the builder works on its own copy.
    const AddressDialog d = *this;
    async::unawaited(navigator.push(dialogRoute([d](BuildContext& dialogContext) {
                       NavigatorState* nav = &NavigatorState::of(dialogContext);
                       // Looked up while the dialog is being built, because the copy button shows
                       // its message after the pop, when the dialog's context is no longer there
                       // to ask.
                       MessengerState* messenger = MessengerState::maybeOf(dialogContext);
                       std::vector<ViewPtr> lines{
                           text(d.body, TextStyle{.color = d.onSurfaceVariant, .fontSize = kDialogStyle.bodySize, .height = 1.4}), gap(10),
                           text(d.parts.address, TextStyle{.color = d.onSurface, .fontSize = kDialogStyle.bodySize, .fontWeight = 600,
                                                           .height = 1.4})};
                       if (!d.subject.empty()) {
                         lines.push_back(gap(4));
                         lines.push_back(text(d.subject, TextStyle{.color = d.onSurface, .fontSize = kDialogStyle.noteSize}));
                       }
                       return alertDialog(
                           {.title = text(d.title, TextStyle{.color = d.onSurface, .fontSize = kDialogStyle.titleSize, .fontWeight = 700}),
                            .content = column(std::move(lines), {.crossAxisAlignment = CrossAxisAlignment::start,
                                                                 .mainAxisSize = MainAxisSize::min}),
                            .actions = {textButton(d.close, {.onPressed = [nav] { nav->pop(); }}),
                                        filledButton(d.copy, {.onPressed = [nav, messenger, d] {
                                                                setClipboardText(d.parts.address);
                                                                nav->pop();
                                                                if (messenger) messenger->showSnackBar({.text = d.copied});
                                                              }})}});
                     })),
                     "the address dialog");
  }
};

}  // namespace

// Shows the dialog straight away, without trying the launcher.
void showAddressNotOpened(BuildContext& context, const std::string& address) {
  AddressDialog::of(context, address).show(NavigatorState::of(context));
}

namespace {

// Takes its arguments by value, because a coroutine goes on after its caller has returned and
// references could dangle across the awaits. The result tells whether the address was opened, not
// whether the dialog was shown.
async::Future<bool> openOrShow(NavigatorState* navigator, std::weak_ptr<void> alive, AddressDialog dialog,
                               std::string address) {
  bool opened = false;
  try {
    platform::UrlLauncher& launcher = platform::UrlLauncher::instance();
    // A refusal by canLaunch skips the launch. That, a failed launch and an exception all leave
    // `opened` false and lead to the dialog.
    if (co_await launcher.canLaunch(address)) opened = co_await launcher.launch(address);
  } catch (...) {
    debugPrint("⚠️ Could not open an address: " + describeException(std::current_exception()));
  }
  // The lifetime is tested before the pointer is used: `navigator` is a raw pointer and may dangle
  // once `alive` has expired.
  if (!opened && !alive.expired() && navigator->mounted()) dialog.show(*navigator);
  co_return opened;
}

}  // namespace

async::Future<bool> openAddressOrShow(BuildContext& context, std::string address) {
  NavigatorState* navigator = &NavigatorState::of(context);
  return openOrShow(navigator, navigator->lifetime(), AddressDialog::of(context, address), std::move(address));
}

// Makes a callback that can be run repeatedly after the context has gone. The dialog is prepared
// once, so its language and colours are those of the moment this was called, and each run passes
// copies on.
std::function<void()> addressOpener(BuildContext& context, std::string address) {
  NavigatorState* navigator = &NavigatorState::of(context);
  const std::weak_ptr<void> alive = navigator->lifetime();
  return async::whileAlive(alive, [navigator, alive, dialog = AddressDialog::of(context, address), address] {
    // `alive` is handed on as well, since the navigator can still go away while the launcher is at
    // work.
    async::unawaited(openOrShow(navigator, alive, dialog, address), "opening an address");
  });
}

}  // namespace selvane::app
