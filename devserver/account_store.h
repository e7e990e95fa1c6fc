#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct sqlite3;

namespace selvane::devserver {

using Json = nlohmann::ordered_json;

// The backend's accounts in SQLite: users, session tokens, reset requests,
// push registrations. Passwords are kept only as salted PBKDF2 hashes and
// session tokens only as SHA-256 hashes.
class AccountStore {
 public:
  // `file` ":memory:" keeps everything in memory.
  AccountStore(const std::string& file, int hashIterations);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  struct User {
    std::string id;  // text, as the backend sends it
    std::string email;
    std::string name;
    std::optional<std::string> photoUrl;
    bool emailVerified = false;
    std::string provider;
    std::string createdAt;
    std::string lastLoginAt;
    Json toJson() const;
  };

  // Fails with std::invalid_argument("taken") when the e-mail is in use.
  User createUser(const std::string& email, const std::string& password, const std::string& name);
  std::optional<User> checkPassword(const std::string& email, const std::string& password);
  std::optional<User> findById(const std::string& id);
  std::optional<User> findByEmail(const std::string& email);
  // Creates or refreshes the user an identity-service record describes.
  User syncIdentityUser(const Json& record);
  bool deleteUser(const std::string& id);

  // A new session token for the user (only its hash is stored).
  std::string issueToken(const std::string& userId);
  // The user a bearer token belongs to: a session token, or an identity
  // token of the form "idtoken-<uid>" for a user made by sync.
  std::optional<User> userForBearer(const std::string& token);
  // The id of the deleted account a bearer token belonged to (a session it
  // had, or its identity token); none for any other token.
  std::optional<std::string> deletedAccountForBearer(const std::string& token);

  void recordPasswordReset(const std::string& email);
  int passwordResetCount(const std::string& email);
  void registerPushToken(const std::string& token, const std::string& deviceId, const std::string& userId);

 private:
  void exec(const char* sql);
  std::optional<User> findWhere(const char* sql, const std::string& value);
  sqlite3* db_ = nullptr;
  int iterations_;
};

std::string nowIso();

}  // namespace selvane::devserver
