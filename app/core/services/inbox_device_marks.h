#pragma once

// What the user did to a signed-in inbox on this device. The backend's list
// has no way to be told (its inbox is read only), and every read replaces the
// local copy with it; without these marks an entry read or deleted here would
// come back unread, or come back at all, at the next read.
//
// The marks belong to one user: another user's inbox starts without any. Each
// list keeps the newest ids, as many as the inbox itself holds.

#include <cstddef>
#include <string>
#include <vector>

#include "app/core/models/app_notification.h"

namespace selvane::app {

struct InboxDeviceMarks {
  static constexpr const char* kPreferenceKey = "app_notifications_device_marks";
  static constexpr std::size_t kCap = 100;

  std::string userId;
  std::vector<std::string> read;     // oldest first
  std::vector<std::string> deleted;  // oldest first

  // The stored form; a text that does not read gives no marks.
  static InboxDeviceMarks fromText(const std::string& text);
  std::string toText() const;

  // The marks of `user`: these when they are the user's, else none.
  InboxDeviceMarks forUser(const std::string& user) const;

  void noteRead(const std::string& id);
  void noteDeleted(const std::string& id);

  // `inbox` without the deleted entries and with the read ones marked read,
  // in its own order.
  std::vector<AppNotification> applyTo(std::vector<AppNotification> inbox) const;
};

}  // namespace selvane::app
