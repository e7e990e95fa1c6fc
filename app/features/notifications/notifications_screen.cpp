/*
 * Reads the inbox from the notification service, draws it as cards and sends deletions back to the
 * service. The first read and the service's stream both replace notifications_ as a whole, and
 * build chooses between progress, empty state and cards from isLoading_ and that list. A deletion
 * goes to the service first, and the local list changes only once the service has succeeded, so a
 * failed call leaves the cards as they were. Callbacks that can run after the page is gone test a
 * StillShown guard before they touch state or context().
 */
#include "app/features/notifications/notifications_screen.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/core/services/notification_service.h"
#include "app/features/notifications/notification_presentation.h"
#include "app/features/notifications/notification_views.h"
#include "app/features/support/page_style.h"
#include "app/shared/meridian/ui/meridian_scope.h"
#include "app/shared/providers/theme_provider.h"
#include "platform/time/date_time.h"
#include "toolkit/async/stream.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/ui/components/buttons.h"
#include "toolkit/ui/components/icons.h"
#include "toolkit/ui/components/progress.h"
#include "toolkit/ui/components/surfaces.h"
#include "toolkit/ui/core/consumer.h"
#include "toolkit/ui/core/layout.h"
#include "toolkit/ui/navigation/bottom_sheet.h"
#include "toolkit/ui/navigation/dialog.h"
#include "toolkit/ui/navigation/navigator.h"
#include "toolkit/ui/navigation/scaffold.h"
#include "toolkit/ui/navigation/snack_bar.h"
#include "toolkit/ui/scroll/list_view.h"
#include "toolkit/ui/text/text.h"

namespace selvane::app {

using namespace ui;

namespace {

using Inbox = std::vector<AppNotification>;

// Replaces the first "%s" only: "Failed: %s" with "timeout" gives "Failed: timeout". A pattern
// without "%s" comes back unchanged and the value is dropped. The inserted value is not searched
// again, so a "%s" inside an error message stays as it is.
std::string withText(std::string pattern, const std::string& value) {
  const auto at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

class AdminNotificationsState final : public ConsumerState<AdminNotificationsScreen> {
 public:
  // Calls fetch() and not loadNotifications(), because isLoading_ already starts as true and there
  // is nothing to rebuild yet.
  void initState() override {
    service_ = &NotificationService::instance();
    fetch();
    StillShown shown(*this);
    // A snapshot replaces the list but leaves isLoading_ alone. One that arrives during a read is
    // stored yet stays hidden behind the progress circle, and the read's own result then takes its
    // place.
    subscription_ = service_->notificationStream().listen([this, shown](const Inbox& snapshot) {
      if (!shown()) return;
      setState([&] { notifications_ = snapshot; });
    });
  }

  // The guard in the listener covers a snapshot already on its way; cancelling ends the deliveries
  // after it.
  void dispose() override { subscription_.cancel(); }

  ViewPtr buildWithRef(BuildContext& context, state::ConsumerRef& ref) override {
    const bool dark = ref.watch(themeModeProvider) == ThemeMode::dark;
    const meridian::ThemeVariant inForce = meridian::MeridianScope::of(context).variant;
    // A light theme gives mist whatever variant the scope has in force. A dark theme keeps the
    // scope's variant, except that mist, the light one, is exchanged for ink. So dark with ink
    // stays ink, and dark with mist becomes ink too.
    const meridian::MeridianTokens& tokens =
        meridian::tokensOf(!dark ? meridian::ThemeVariant::mist
                                 : inForce == meridian::ThemeVariant::mist ? meridian::ThemeVariant::ink : inForce);
    // Kept in a field because the sheet and the dialog are opened from handlers, outside build,
    // and take their colours from the latest build.
    colors_ = NotificationColors::of(tokens, ref.watch(themeColorProvider));
    const AppLocalizations l10n = AppLocalizations::of(context);

    std::vector<ViewPtr> actions;
    // Depends on the list alone, not on isLoading_, so the button stays in the bar while a
    // non-empty inbox is being read again.
    if (!notifications_.empty()) {
      actions.push_back(iconButton(icons::deleteSweep, {.onPressed = [this] { deleteAllNotifications(); },
                                                        .tooltip = l10n.translate("delete_all"),
                                                        .color = colors_.text}));
    }
    actions.push_back(iconButton(icons::refresh, {.onPressed = [this] { loadNotifications(); },
                                                  .tooltip = l10n.translate("refresh"),
                                                  .color = colors_.text}));
    return scaffold({.appBar = appBar({.title = l10n.translate("app_notifications"),
                                       .actions = std::move(actions),
                                       .backgroundColor = colors_.background,
                                       .foregroundColor = colors_.text}),
                     .body = body(l10n),
                     .backgroundColor = colors_.background});
  }

 private:
  // Loading is tested before emptiness. Otherwise the first build, with no entries yet, would show
  // the empty state before the service has answered. It also means that a reload hides the present
  // cards until it ends.
  ViewPtr body(const AppLocalizations& l10n) {
    if (isLoading_) {
      return center(circularProgress({.color = colors_.accent, .semanticLabel = l10n.translate("loading")}));
    }
    if (notifications_.empty()) {
      return notificationsEmptyState({.colors = colors_, .onRefresh = [this] { loadNotifications(); }});
    }
    // Read once for the whole list, so that the ages on all cards are measured from the same
    // moment.
    const platform::DateTime now = platform::DateTime::now();
    std::vector<ViewPtr> cards;
    for (const AppNotification& entry : notifications_) {
      // The handlers below hold their own copies of the id and the entry, since notifications_ may
      // be replaced between this build and the tap.
      const std::string id = entry.id;
      cards.push_back(notificationCard({.entry = entry,
                                        .timeAgo = notificationTimeAgo(entry.createdAt, now, l10n),
                                        .colors = colors_,
                                        .deleteTooltip = l10n.translate("delete"),
                                        .unreadLabel = l10n.translate("unread"),
                                        .onTap = [this, entry] { showNotificationDetail(entry); },
                                        .onDelete = [this, id] { deleteNotification(id); }}));
    }
    StillShown shown(*this);
    // On a wide window the cards keep a readable width, centred.
    return maxWidthBox(720, refreshIndicator(listViewOf(std::move(cards), {.physics = ScrollPhysics::always,
                                                                          .padding = EdgeInsets{0, 8, 0, 24}}),
                                             {.onRefresh = [this, shown]() -> async::Future<void> {
                                                // The indicator expects a future in every case, so a
                                                // page that is gone answers with one that is already
                                                // complete instead of starting a read.
                                                if (!shown()) return async::makeReadyFuture();
                                                return loadNotifications();
                                              },
                                              .color = colors_.accent}));
  }

  // Without a messenger above this context the message is dropped silently.
  void showSnack(const std::string& message) {
    if (auto* messenger = MessengerState::maybeOf(context())) messenger->showSnackBar({.text = message});
  }

  // Looks the texts up at the time of the call, so a message follows the language in force when
  // the service answers. It needs a live context(), which is why callers in callbacks test their
  // guard first.
  std::string translate(const char* key) { return AppLocalizations::of(context()).translate(key); }

  // The reload behind the refresh button, the empty state and the pull gesture. It raises
  // isLoading_, and fetch() lowers it again on both success and failure.
  async::Future<void> loadNotifications() {
    setState([&] { isLoading_ = true; });
    return fetch();
  }

  // Reads the inbox without raising isLoading_ itself. The returned future ends with the read,
  // which lets the refresh indicator know when to stop.
  async::Future<void> fetch() {
    StillShown shown(*this);
    async::Future<Inbox> read = service_->getNotifications();
    read.onComplete([this, shown](const async::Future<Inbox>& done) {
      if (!shown()) return;
      // A failed read keeps the entries already held: with five cards on the page, those five come
      // back under the error message. The flag must fall here as well, or the progress circle
      // would stay for good.
      if (done.hasError()) {
        setState([&] { isLoading_ = false; });
        showSnack(withText(translate("failed_load_notifications"), describeException(done.error())));
        return;
      }
      // Both fields change in one setState, so no build sees the new list while still loading, or
      // the old one as if it were finished.
      setState([&] {
        notifications_ = done.get();
        isLoading_ = false;
      });
    });
    // Turns the future of an inbox into a plain future<void>; the list itself has been taken by
    // the callback above.
    return read.then([](const Inbox&) {});
  }

  // Opens the sheet at once and does not wait for the service to mark the entry. Only an unread
  // entry causes that call.
  void showNotificationDetail(const AppNotification& entry) {
    if (!entry.isRead) {
      StillShown shown(*this);
      const std::string id = entry.id;
      service_->markNotificationAsRead(id).onComplete([this, shown, id](const async::Future<void>&) {
        if (!shown()) return;
        setState([&] {
          auto found = std::find_if(notifications_.begin(), notifications_.end(),
                                    [&](const AppNotification& n) { return n.id == id; });
          if (found != notifications_.end()) *found = found->copyWith();
        });
      });
    }
    const std::string id = entry.id;
    // The sheet holds this callback and could use it after the page has gone, so the guard travels
    // inside the lambda.
    auto onDelete = [this, id, shown = StillShown(*this)] {
      if (shown()) deleteNotification(id);
    };
    // The age is worked out once, on opening. A sheet that rebuilds shows the same text again,
    // however long it has been open.
    NotificationDetailOptions options{.entry = entry,
                                      .timeAgo = notificationTimeAgo(entry.createdAt, platform::DateTime::now(),
                                                                     AppLocalizations::of(context())),
                                      .colors = colors_,
                                      .onDelete = onDelete};
    // The sheet's builder runs after this method has returned, so it captures the options by
    // value. Nothing depends on the sheet's result.
    async::unawaited(showModalBottomSheet(
                         context(), [options](BuildContext&) { return notificationDetailSheet(options); },
                         {.backgroundColor = kTransparent, .isScrollControlled = true, .maxHeightFraction = 1.0}),
                     "the notification sheet");
  }

  // Shared by the card's delete button and the detail sheet. The id is copied into the callback,
  // because the reference may belong to a handler that no longer exists when the service answers.
  void deleteNotification(const std::string& id) {
    StillShown shown(*this);
    service_->deleteNotification(id).onComplete([this, shown, id](const async::Future<void>& done) {
      if (done.hasError()) {
        if (shown()) showSnack(withText(translate("failed_delete_notification"), describeException(done.error())));
        return;
      }
      if (!shown()) return;
      // Erasing by id, not by position, stays correct when a snapshot has reordered the list in
      // the meantime. If a snapshot has already removed the entry, nothing matches and only the
      // message is shown.
      setState([&] { std::erase_if(notifications_, [&](const AppNotification& n) { return n.id == id; }); });
      showSnack(translate("notification_deleted"));
    });
  }

  // Two steps in a row: the dialog's answer, then the service call. The texts and colours are
  // copied into locals beforehand, so the dialog's builder does not reach back into this page.
  void deleteAllNotifications() {
    const AppLocalizations l10n = AppLocalizations::of(context());
    const std::string title = l10n.translate("delete_all_notifications");
    const std::string message = l10n.translate("delete_all_notifications_confirm");
    const std::string cancel = l10n.translate("cancel");
    const std::string confirm = l10n.translate("delete_all");
    const NotificationColors c = colors_;
    StillShown shown(*this);
    showDialog<bool>(context(),
                     [=](BuildContext& dialogContext) {
                       // Taken from the dialog's own context, so that pop closes the dialog and
                       // hands its value to the future that showDialog returned.
                       NavigatorState* navigator = &NavigatorState::of(dialogContext);
                       return alertDialog(
                           {.title = text(title, TextStyle{.color = c.text, .fontSize = page_style::confirmTitleSize, .fontWeight = 700}),
                            .content = text(message, TextStyle{.color = c.secondaryText, .fontSize = page_style::confirmBodySize, .height = 1.4}),
                            .actions = {textButton(cancel, {.onPressed = [navigator] { navigator->pop(false); },
                                                            .foregroundColor = c.secondaryText}),
                                        filledButton(confirm, {.onPressed = [navigator] { navigator->pop(true); },
                                                               .backgroundColor = kNotificationRed,
                                                               .foregroundColor = page_style::onAction})},
                            .backgroundColor = c.card});
                     })
        .onComplete([this, shown](const async::Future<std::optional<bool>>& answer) {
          // The answer is an optional. Closing the dialog without a choice leaves it empty, and an
          // empty optional compares unequal to true, so it counts as a refusal just as false does.
          // The error test comes first because get() needs a successful result.
          if (answer.hasError() || answer.get() != true || !shown()) return;
          service_->deleteAllNotifications().onComplete([this, shown](const async::Future<void>& done) {
            if (done.hasError()) {
              if (shown()) showSnack(withText(translate("failed_delete_notifications"), describeException(done.error())));
              return;
            }
            if (!shown()) return;
            setState([&] { notifications_.clear(); });
            showSnack(translate("all_notifications_deleted"));
          });
        });
  }

  // Points to the service's single instance, which this page does not own; it is set in initState
  // before anything uses it.
  NotificationService* service_ = nullptr;
  Inbox notifications_;
  bool isLoading_ = true;
  async::StreamSubscription subscription_;
  NotificationColors colors_;
};

}  // namespace

std::unique_ptr<StateBase> AdminNotificationsScreen::createState() const {
  return std::make_unique<AdminNotificationsState>();
}

}  // namespace selvane::app
