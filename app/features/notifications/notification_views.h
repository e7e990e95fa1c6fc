#pragma once

// The views of the notifications screen: its colours, one card, the empty
// state and the detail sheet.

#include <functional>
#include <string>

#include "app/core/models/app_notification.h"
#include "app/features/support/page_style.h"
#include "app/shared/meridian/ui/meridian_tokens.h"
#include "toolkit/ui/core/view.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app {

// The screen's look: dark only when the user chose the dark mode (then the
// dark variant in force, ink unless another dark one is), light (mist)
// otherwise, coloured by the accent the user chose.
struct NotificationColors {
  bool dark = false;
  ui::Color accent;
  ui::Color background;
  ui::Color card;
  ui::Color border;
  ui::Color text;
  ui::Color secondaryText;
  static NotificationColors of(const meridian::MeridianTokens& tokens, ui::Color accent);
};

inline constexpr ui::Color kNotificationRed = page_style::notificationRed;
inline constexpr ui::Color kNotificationGreen = page_style::notificationGreen;
inline constexpr ui::Color kNotificationOrange = page_style::notificationOrange;

struct NotificationCardOptions {
  AppNotification entry;
  std::string timeAgo;
  NotificationColors colors;
  std::string deleteTooltip;
  std::string unreadLabel;  // what assistive technology says for the unread dot
  std::function<void()> onTap;
  std::function<void()> onDelete;
};
ui::ViewPtr notificationCard(NotificationCardOptions options);

struct NotificationsEmptyOptions {
  NotificationColors colors;
  std::function<void()> onRefresh;
};
ui::ViewPtr notificationsEmptyState(NotificationsEmptyOptions options);

struct NotificationDetailOptions {
  // The entry as it was when it was opened.
  AppNotification entry;
  std::string timeAgo;
  NotificationColors colors;
  std::function<void()> onDelete;
};
// The draggable sheet of one entry (opens at 55 % of the height, between 35 %
// and 85 %).
ui::ViewPtr notificationDetailSheet(NotificationDetailOptions options);

}  // namespace selvane::app
