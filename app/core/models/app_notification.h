#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/time/date_time.h"

namespace selvane::app {

// One entry of the notification inbox. Its title and body are plain text:
// whatever they hold is shown as it stands, never read as markup, and never
// opens a link by itself.
struct AppNotification {
  using Json = nlohmann::ordered_json;

  std::string id;
  std::string title;
  std::string body;
  std::string type = "general";
  bool isRead = false;
  platform::DateTime createdAt;
  // The message's extra data (an object), or none.
  std::optional<Json> data;

  // "id" (any value, as its text form), "title", "body" (else "message"),
  // "type" (else "general"), "isRead" (else whether "read_at" is set),
  // "createdAt" (else "sent_at"; else, or when unreadable, now), "data" when
  // an object. A title, body, type, createdAt or sent_at that is not a text,
  // or an isRead that is not a boolean, throws platform::json::JsonTypeError.
  static AppNotification fromJson(const Json& json);
  // "id", "title", "body", "type", "isRead", "createdAt" (ISO-8601), "data".
  Json toJson() const;

  // The same entry, read.
  AppNotification copyWith() const;
  std::string toString() const;

  // Entries are the same entry when their ids are.
  friend bool operator==(const AppNotification& a, const AppNotification& b) { return a.id == b.id; }
};

}  // namespace selvane::app
