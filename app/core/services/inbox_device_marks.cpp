#include "app/core/services/inbox_device_marks.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/json/json_read.h"

namespace selvane::app {

namespace {

std::vector<std::string> markIdsIn(const nlohmann::json& object, const char* key) {
  std::vector<std::string> ids;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return ids;
  for (const nlohmann::json& id : *it) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  // A stored list longer than the cap (written by hand) keeps its newest ids.
  if (ids.size() > InboxDeviceMarks::kCap) ids.erase(ids.begin(), ids.end() - InboxDeviceMarks::kCap);
  return ids;
}

void noteMark(std::vector<std::string>& ids, const std::string& id) {
  std::erase(ids, id);
  ids.push_back(id);
  if (ids.size() > InboxDeviceMarks::kCap) ids.erase(ids.begin(), ids.end() - InboxDeviceMarks::kCap);
}

bool hasMark(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

InboxDeviceMarks InboxDeviceMarks::fromText(const std::string& text) {
  InboxDeviceMarks marks;
  nlohmann::json stored;
  try {
    stored = platform::json::decodePlain(text);
  } catch (...) {
    // Damaged marks read as none: the server's list shows as it is.
    return marks;
  }
  if (!stored.is_object()) return marks;
  if (auto user = stored.find("user"); user != stored.end() && user->is_string()) marks.userId = user->get<std::string>();
  marks.read = markIdsIn(stored, "read");
  marks.deleted = markIdsIn(stored, "deleted");
  return marks;
}

std::string InboxDeviceMarks::toText() const {
  return nlohmann::json{{"user", userId}, {"read", read}, {"deleted", deleted}}.dump();
}

InboxDeviceMarks InboxDeviceMarks::forUser(const std::string& user) const {
  if (userId == user) return *this;
  InboxDeviceMarks fresh;
  fresh.userId = user;
  return fresh;
}

void InboxDeviceMarks::noteRead(const std::string& id) { noteMark(read, id); }
void InboxDeviceMarks::noteDeleted(const std::string& id) { noteMark(deleted, id); }

std::vector<AppNotification> InboxDeviceMarks::applyTo(std::vector<AppNotification> inbox) const {
  std::erase_if(inbox, [&](const AppNotification& n) { return hasMark(deleted, n.id); });
  for (AppNotification& n : inbox) {
    if (!n.isRead && hasMark(read, n.id)) n = n.copyWith();
  }
  return inbox;
}

}  // namespace selvane::app
