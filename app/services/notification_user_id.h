#pragma once

#include <functional>
#include <optional>
#include <string>

namespace selvane::app {

// The signed-in user's id as the inbox service (NotificationService.userId)
// keeps it: the authentication code writes it at every sign-in and clears it
// at every sign-out and account deletion. The inbox service installs a writer
// to take the value over; until then the last value is kept here.
class NotificationUserId {
 public:
  using Writer = std::function<void(const std::optional<std::string>& userId)>;

  static void set(std::optional<std::string> userId);
  static const std::optional<std::string>& current();
  // Receives every later value (and the current one at once); empty: none.
  static void setWriter(Writer writer);
};

}  // namespace selvane::app
