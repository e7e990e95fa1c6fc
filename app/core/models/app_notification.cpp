/*
 * Builds inbox entries from JSON and writes them back. fromJson() accepts absent fields by falling
 * back to a second name or a default, and passes title and body through cleanUntrustedText()
 * before they reach the entry. toJson() writes the first-choice names, so its output can be read
 * by fromJson() again.
 */
#include "app/core/models/app_notification.h"

#include "app/core/models/untrusted_text.h"
#include "platform/json/json_read.h"

namespace selvane::app {

namespace js = platform::json;

AppNotification AppNotification::fromJson(const Json& json) {
  const Json& object = js::expectObject(json);
  AppNotification n;
  // Without an "id" the text stays empty; equality goes by this field alone.
  if (const Json* id = js::member(object, "id")) n.id = js::textForm(*id);
  n.title = cleanUntrustedText(js::strictString(object, "title").value_or(""));
  if (auto body = js::strictString(object, "body")) {
    n.body = cleanUntrustedText(*body, /*multiline=*/true);
  } else {
    n.body = cleanUntrustedText(js::strictString(object, "message").value_or(""), /*multiline=*/true);
  }
  n.type = js::strictString(object, "type").value_or("general");
  if (auto read = js::strictBool(object, "isRead")) {
    n.isRead = *read;
  } else {
    n.isRead = js::member(object, "read_at") != nullptr;
  }
  std::optional<std::string> created = js::strictString(object, "createdAt");
  if (!created) created = js::strictString(object, "sent_at");
  std::optional<platform::DateTime> parsed = created ? platform::DateTime::tryParse(*created) : std::nullopt;
  // The fallback is the moment of parsing, so reading the same JSON twice can give different
  // times.
  n.createdAt = parsed ? *parsed : platform::DateTime::now();
  // A null or any other non-object leaves data empty, which is how the null written by toJson()
  // reads back.
  if (const Json* data = js::member(object, "data"); data && data->is_object()) n.data = *data;
  return n;
}

AppNotification::Json AppNotification::toJson() const {
  return Json{{"id", id},       {"title", title},   {"body", body},
              {"type", type},   {"isRead", isRead}, {"createdAt", createdAt.toIso8601String()},
              {"data", data ? *data : Json(nullptr)}};
}

// Takes no arguments: only isRead changes, on a copy, and this entry stays as it was.
AppNotification AppNotification::copyWith() const {
  AppNotification read = *this;
  read.isRead = true;
  return read;
}

std::string AppNotification::toString() const {
  return "AppNotification(id: " + id + ", title: " + title + ", body: " + body + ", type: " + type +
         ", isRead: " + (isRead ? "true" : "false") + ", createdAt: " + createdAt.toString() + ")";
}

}  // namespace selvane::app
