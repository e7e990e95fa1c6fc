/*
 * Keeps one process-wide user id and an optional writer; set and setWriter each store their
 * argument first, then hand the stored id to the writer, so one installed late still receives the
 * last value.
 */
#include "app/services/notification_user_id.h"

namespace selvane::app {

namespace {
struct UserIdState {
  std::optional<std::string> userId;
  NotificationUserId::Writer writer;
};
UserIdState& state() {
  static UserIdState s;
  return s;
}
}  // namespace

void NotificationUserId::set(std::optional<std::string> userId) {
  state().userId = std::move(userId);
  if (state().writer) state().writer(state().userId);
}

const std::optional<std::string>& NotificationUserId::current() { return state().userId; }

void NotificationUserId::setWriter(Writer writer) {
  state().writer = std::move(writer);
  if (state().writer) state().writer(state().userId);
}

}  // namespace selvane::app
