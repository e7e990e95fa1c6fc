/*
 * Decides when to ask for a review and carries the request out, through the platform's store or a
 * dialog of the app's own. One process-wide flag, mirrored in the preferences, ties the calls
 * together: checkStatus raises it from storage, trigger tests and raises it, and rateNow raises it
 * without testing. trigger does not read the preferences itself, so checkStatus has to finish
 * first if a request from an earlier run is to count. The storage and store calls run as
 * coroutines whose futures the synchronous entry points do not wait for.
 */
#include "app/shared/components/review_prompt.h"

#include <chrono>
#include <functional>

#include "app/core/localization/app_localizations.h"
#include "app/shared/components/component_style.h"
#include "app/shared/components/open_address.h"
#include "app/shared/components/shell_drawer.h"
#include "platform/desktop/desktop_services.h"
#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "toolkit/async/future.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {
namespace {

using namespace ui;

// A function-local static, created on first use and shared by the callers through the returned
// reference, so assigning to the result changes the flag.
bool& requestedFlag() {
  static bool requested = false;
  return requested;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::now().time_since_epoch()).count();
}

async::Future<void> storeRequested() {
  try {
    platform::Preferences* prefs = co_await platform::Preferences::getInstance();
    co_await prefs->setBool(ReviewPrompt::kRequestedKey, true);
  } catch (...) {
    // The prompt goes on; it may come again after a restart.
  }
}

// Falls back to the own dialog both when the store is unavailable and when either store call
// throws, because shown is set only after requestReview has completed. The callback can run after
// two waits, so whatever it captures must still be valid then.
async::Future<void> promptNow(std::function<void()> showOwnDialog) {
  platform::StoreReview& review = platform::StoreReview::instance();
  bool shown = false;
  try {
    if (co_await review.isAvailable()) {
      co_await review.requestReview();
      shown = true;
    }
  } catch (...) {
    platform::logWarn("Store review not available: " + describeException(std::current_exception()));
  }
  if (!shown && showOwnDialog) showOwnDialog();
}

}  // namespace

bool ReviewPrompt::hasRequested() { return requestedFlag(); }

void ReviewPrompt::resetForTesting() { requestedFlag() = false; }

async::Future<void> ReviewPrompt::checkStatus() {
  try {
    platform::Preferences* prefs = co_await platform::Preferences::getInstance();
    // Only ever raises the flag. A missing or false stored value must not undo a trigger that ran
    // while the preferences were being fetched.
    if (prefs->getBool(kRequestedKey).value_or(false)) requestedFlag() = true;
  } catch (...) {
    platform::logWarn("Review status not read: " + describeException(std::current_exception()));
  }
}

async::Future<bool> ReviewPrompt::countLaunch() {
  try {
    platform::Preferences* prefs = co_await platform::Preferences::getInstance();
    const std::int64_t now = nowMs();
    // The count excludes the current start: on the sixth start it reads 5, stores 6 and passes the
    // test below.
    const std::int64_t count = prefs->getInt(kLaunchCountKey).value_or(0);
    // Kept as an optional to tell a first start from a stored time; the time is written once and
    // later starts leave it alone.
    const std::optional<std::int64_t> first = prefs->getInt(kFirstLaunchKey);
    co_await prefs->setInt(kLaunchCountKey, count + 1);
    if (!first) co_await prefs->setInt(kFirstLaunchKey, now);
    constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
    // Integer division drops part days: 71 hours give 2 and are not enough, 72 hours give 3.
    // Without a stored first start the difference is 0.
    const std::int64_t days = (now - first.value_or(now)) / kDayMs;
    co_return count >= 5 && days >= 3;
  } catch (...) {
    platform::logWarn("Launch count not kept: " + describeException(std::current_exception()));
    co_return false;
  }
}

void ReviewPrompt::trigger(std::function<void()> showOwnDialog) {
  if (requestedFlag()) return;
  // Raised before any asynchronous work begins, so a second call returns above even while the
  // first is still storing or waiting for the store.
  requestedFlag() = true;
  async::unawaited(storeRequested(), "storing the review flag");
  async::unawaited(promptNow(std::move(showOwnDialog)), "the review prompt");
}

void ReviewPrompt::rateNow() {
  requestedFlag() = true;
  async::unawaited(storeRequested(), "storing the review flag");
  // The store decides what to show; without one nothing more happens.
  async::unawaited(platform::StoreReview::instance().requestReview(), "store review");
}

// Reads the texts and theme from the context up front, and the dialog builder captures them by
// value. Since a by-value capture of a reference copies the object, the builder holds its own
// ThemeData.
void showCustomReviewDialog(BuildContext& context) {
  const AppLocalizations l10n = AppLocalizations::of(context);
  const ThemeData& theme = Theme::of(context);
  const Color accent = theme.primaryColor;
  const std::string title = l10n.translate("rate_selvanevpn");
  const std::string message = l10n.translate("review_dialog_message");
  const std::string later = l10n.maybeLater();
  const std::string rate = l10n.rateNow();
  // Without an app store (a desktop), the download page stands in for the
  // store listing; without a browser, its address is shown to copy.
  const std::function<void()> openListing = addressOpener(context, kStoreListingUrl);
  async::unawaited(showDialog(context, [=](BuildContext& dialogContext) {
    NavigatorState* navigator = &NavigatorState::of(dialogContext);
    return alertDialog({
        .title = row({icon(icons::star, {.size = 24, .color = kDialogStyle.star}), gap(8),
                      flexible(text(title, TextStyle{.color = theme.colorScheme.onSurface, .fontSize = kDialogStyle.titleSize,
                                                     .fontWeight = 700}))}),
        .content = text(message, TextStyle{.color = theme.colorScheme.onSurfaceVariant, .fontSize = kDialogStyle.bodySize, .height = 1.4}),
        .actions = {textButton(later, {.onPressed = [navigator] { navigator->pop(); }}),
                    filledButton(rate, {.onPressed =
                                            [navigator, openListing] {
                                              // Closes the dialog before any store or browser
                                              // work. The remaining steps use only static calls
                                              // and the captured opener, not the dialog's context.
                                              navigator->pop();
                                              ReviewPrompt::rateNow();
                                              // The answer may arrive after the dialog has gone,
                                              // so the callback carries its own copy of
                                              // openListing.
                                              platform::StoreReview::instance().isAvailable().onComplete(
                                                  [openListing](const async::Future<bool>& store) {
                                                    // The error test comes first, so the result is read
                                                    // only from a check that succeeded; a failed check
                                                    // counts as no store.
                                                    if (store.hasError() || !store.get()) openListing();
                                                  });
                                            },
                                        .icon = icons::star,
                                        .backgroundColor = accent})},
    });
  }), "the review dialog");
}

}  // namespace selvane::app
