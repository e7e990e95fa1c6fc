/*
 * Converts the user record to and from JSON. Reading goes from text through an object check to
 * fromMap, which fills a model field by field and throws at the first unusable member, so a caller
 * gets no half-read model. Writing takes the reverse path through toMap.
 */
#include "app/models/user_model.h"

#include "platform/json/json_read.h"

namespace selvane::app {

namespace js = platform::json;

UserModel UserModel::fromMap(const Json& map) {
  js::expectObject(map);
  UserModel user;
  user.id = js::requireString(map, "id");
  user.email = js::requireString(map, "email");
  user.name = js::requireString(map, "name");
  // A missing photo stays an empty optional, with no default text in its place.
  user.photoUrl = js::strictString(map, "photo_url");
  user.isEmailVerified = js::strictBool(map, "is_email_verified").value_or(false);
  user.provider = js::strictString(map, "provider").value_or("email");
  user.createdAt = platform::DateTime::parse(js::requireString(map, "created_at"));
  user.lastLoginAt = platform::DateTime::parse(js::requireString(map, "last_login_at"));
  return user;
}

UserModel UserModel::fromJson(std::string_view text) { return fromMap(js::expectObject(js::decode(text))); }

UserModel::Json UserModel::toMap() const {
  // Each key is written even without a photo, which becomes null. The ordered JSON type keeps this
  // sequence in the output.
  return Json{{"id", id},
              {"email", email},
              {"name", name},
              {"photo_url", photoUrl ? Json(*photoUrl) : Json(nullptr)},
              {"is_email_verified", isEmailVerified},
              {"provider", provider},
              {"created_at", createdAt.toIso8601String()},
              {"last_login_at", lastLoginAt.toIso8601String()}};
}

std::string UserModel::toJson() const { return toMap().dump(); }

std::string UserModel::toString() const {
  return "UserModel(id: " + id + ", email: " + email + ", name: " + name + ", provider: " + provider + ")";
}

}  // namespace selvane::app
