#pragma once

// How one inbox entry is presented: its icon by type, how long ago it came,
// and its extra data as plain "key: value" lines.

#include <string>

#include "app/core/models/app_notification.h"
#include "platform/time/date_time.h"
#include "toolkit/ui/components/icons.h"

namespace selvane::app {

class AppLocalizations;

// The icon of an entry by its type in lower case: "vpn" a key, "security" a
// shield, "update" a system update, "promotion" an offer tag, "maintenance"
// a wrench, anything else a bell.
ui::IconData notificationIcon(const std::string& type);

// The type as its label shows it: upper-cased.
std::string notificationTypeLabel(const std::string& type);

// "Just now", "%sm ago", "%sh ago" or "%sd ago" for the time from
// `createdAt` to `now`, whole units with the fraction dropped; a time in the
// future is "Just now".
std::string notificationTimeAgo(const platform::DateTime& createdAt, const platform::DateTime& now,
                                const AppLocalizations& l10n);

// One line "key: value" per pair of the entry's data, in the map's order;
// texts as they stand, other values in their JSON form. Empty for no data.
std::string notificationDataLines(const AppNotification& entry);

}  // namespace selvane::app
