#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/time/date_time.h"

namespace selvane::app {

// The backend's user record, for native (e-mail) and identity accounts alike.
// Two models are equal when their ids are.
struct UserModel {
  using Json = nlohmann::ordered_json;

  std::string id;
  std::string email;
  std::string name;
  std::optional<std::string> photoUrl;
  bool isEmailVerified = false;
  std::string provider = "email";
  platform::DateTime createdAt;
  platform::DateTime lastLoginAt;

  // Reads "id", "email", "name" (required texts), "photo_url", "is_email_verified"
  // (absent: false), "provider" (absent: "email"), "created_at" and
  // "last_login_at" (required ISO-8601 texts). A member of the wrong type
  // throws platform::json::JsonTypeError, a bad date DateTimeFormatException.
  static UserModel fromMap(const Json& map);
  // Decodes the text (it must hold an object) and reads it as fromMap does.
  static UserModel fromJson(std::string_view text);

  // The eight members in the order above; dates as ISO-8601 texts.
  Json toMap() const;
  std::string toJson() const;

  // "UserModel(id: …, email: …, name: …, provider: …)"
  std::string toString() const;

  friend bool operator==(const UserModel& a, const UserModel& b) { return a.id == b.id; }
};

}  // namespace selvane::app

template <>
struct std::hash<selvane::app::UserModel> {
  std::size_t operator()(const selvane::app::UserModel& user) const noexcept { return std::hash<std::string>{}(user.id); }
};
