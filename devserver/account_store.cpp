/*
 * Keeps accounts, sessions, reset requests and push tokens in one SQLite connection, with each
 * operation run through short-lived prepared statements. Lookups by id, e-mail or bearer token go
 * through findWhere, which turns a row into a User. The id handed out is the external uid when the
 * row has one and the row number otherwise, and the queries that take an id back repeat that rule.
 * Deleting an account first copies its session hashes and its id into side tables, so its old
 * tokens can still be recognised afterwards. Errors while preparing or stepping a statement
 * surface as std::runtime_error.
 */
#include "devserver/account_store.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <stdexcept>
#include <vector>

namespace selvane::devserver {
namespace {

// Gives two hex digits per byte: 16 bytes make a 32-character salt, 24 bytes a 48-character token.
// The buffer starts as zeros, so going on after a failed RAND_bytes would hand out a predictable
// value.
std::string randomHex(int bytes) {
  std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
  if (RAND_bytes(raw.data(), bytes) != 1) throw std::runtime_error("no randomness");
  return QByteArray(reinterpret_cast<const char*>(raw.data()), bytes).toHex().toStdString();
}

// There is no salt, so the same token gives the same 64 characters each time and can be found by
// equality.
std::string sha256Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

// Derives 32 bytes and returns them as 64 hex characters. The salt goes in as the bytes of its
// text, not decoded from hex, so it must be passed back exactly as it was stored. A hash can be
// checked only with the iteration count it was made with.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), sizeof out, out) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex().toStdString();
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a hash matched.
bool constantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT makes
  // SQLite copy the text at once, so a temporary such as the result of nowIso() may be gone before
  // step().
  Statement& bind(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, *value);
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  Statement& bind(int index, int value) {
    sqlite3_bind_int(stmt_, index, value);
    return *this;
  }
  // True means a row is ready to read, false that the statement has finished. Inserts, updates and
  // deletes take effect only here, and a violated constraint throws.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  // SQL NULL becomes an empty string; optionalText keeps the two apart. The text is copied because
  // SQLite's pointer is valid only until the statement moves on.
  std::string text(int column) const {
    const auto* t = sqlite3_column_text(stmt_, column);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  std::optional<std::string> optionalText(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }
  int integer(int column) const { return sqlite3_column_int(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// findWhere reads these columns by position, 0 to 8, so a change of order must be made in both
// places. The trailing space lets a WHERE clause follow directly.
constexpr const char* kUserColumns =
    "SELECT id, email, name, photo_url, email_verified, provider, created_at, last_login_at, external_uid FROM users ";

}  // namespace

// The last three of the six fractional digits are fixed zeros, as in
// "2026-01-01T08:00:00.123000Z".
std::string nowIso() {
  return QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ss.zzz000Z").toStdString();
}

Json AccountStore::User::toJson() const {
  return Json{{"id", id},
              {"email", email},
              {"name", name},
              {"photo_url", photoUrl ? Json(*photoUrl) : Json(nullptr)},
              {"is_email_verified", emailVerified},
              {"provider", provider},
              {"created_at", createdAt},
              {"last_login_at", lastLoginAt}};
}

AccountStore::AccountStore(const std::string& file, int hashIterations) : iterations_(hashIterations) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    // A failed open usually still yields a handle, and the message must be read from it before it
    // is closed. The close is explicit because a constructor that throws does not get its
    // destructor run.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open account database " + file + ": " + message);
  }
  // SQLite does not enforce foreign keys by default; without this, ON DELETE CASCADE would do
  // nothing and the sessions of a deleted user would stay.
  exec("PRAGMA foreign_keys = ON");
  exec(
      "CREATE TABLE IF NOT EXISTS users ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL,"
      " photo_url TEXT, email_verified INTEGER NOT NULL DEFAULT 0, provider TEXT NOT NULL DEFAULT 'email',"
      " password_salt TEXT, password_hash TEXT, password_iterations INTEGER,"
      " external_uid TEXT UNIQUE, created_at TEXT NOT NULL, last_login_at TEXT NOT NULL)");
  // user_id holds the row number even for users the app knows by an external uid; issueToken and
  // deleteUser translate between the two.
  exec(
      "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY,"
      " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, created_at TEXT NOT NULL)");
  // What a real backend still knows of a deleted account: who it was, and the
  // sessions it had, so a repeated deletion is told "not found", not refused.
  exec("CREATE TABLE IF NOT EXISTS deleted_accounts (account_id TEXT PRIMARY KEY)");
  exec("CREATE TABLE IF NOT EXISTS retired_sessions (token_hash TEXT PRIMARY KEY, account_id TEXT NOT NULL)");
  exec("CREATE TABLE IF NOT EXISTS password_resets (email TEXT NOT NULL, created_at TEXT NOT NULL)");
  exec(
      "CREATE TABLE IF NOT EXISTS push_tokens (token TEXT PRIMARY KEY, device_id TEXT NOT NULL,"
      " user_id TEXT, created_at TEXT NOT NULL)");
}

AccountStore::~AccountStore() { sqlite3_close(db_); }

// SQLite allocates the error text, so it is copied into a string and freed before the throw.
void AccountStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + message);
  }
}

// Reads at most one row. The condition is pasted into the SQL and must be fixed text with one
// placeholder; anything that comes from a request belongs in `value`.
std::optional<AccountStore::User> AccountStore::findWhere(const char* where, const std::string& value) {
  Statement s(db_, (std::string(kUserColumns) + where).c_str());
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  User u;
  // Users made by sync are known to the app by their identity uid.
  u.id = s.optionalText(8).value_or(s.text(0));
  u.email = s.text(1);
  u.name = s.text(2);
  u.photoUrl = s.optionalText(3);
  u.emailVerified = s.integer(4) != 0;
  u.provider = s.text(5);
  u.createdAt = s.text(6);
  u.lastLoginAt = s.text(7);
  return u;
}

// The lookup comes first so a duplicate is reported as "taken" and not as a constraint error from
// step(). The row is read back to pick up its generated id and the column defaults.
AccountStore::User AccountStore::createUser(const std::string& email, const std::string& password,
                                            const std::string& name) {
  if (findByEmail(email)) throw std::invalid_argument("taken");
  const std::string salt = randomHex(16);
  const std::string now = nowIso();
  Statement s(db_,
              "INSERT INTO users (email, name, provider, password_salt, password_hash, password_iterations,"
              " created_at, last_login_at) VALUES (?, ?, 'email', ?, ?, ?, ?, ?)");
  s.bind(1, email).bind(2, name).bind(3, salt).bind(4, pbkdf2(password, salt, iterations_)).bind(5, iterations_);
  s.bind(6, now).bind(7, now);
  s.step();
  return *findByEmail(email);
}

// An unknown e-mail, an account without a password and a wrong password all give nothing, so the
// caller cannot tell them apart. On success the row is read again, so the result shows the new
// login time.
std::optional<AccountStore::User> AccountStore::checkPassword(const std::string& email, const std::string& password) {
  Statement s(db_, "SELECT id, password_salt, password_hash, password_iterations FROM users WHERE email = ?");
  s.bind(1, email);
  if (!s.step()) {
    pbkdf2(password, "no-such-user", iterations_);  // same work either way
    return std::nullopt;
  }
  const auto salt = s.optionalText(1);
  const auto hash = s.optionalText(2);
  if (!salt || !hash) return std::nullopt;  // an identity-only account has no password
  // The row's own count is used, not iterations_: a hash made with 1000 rounds still checks after
  // the store is opened with 5000.
  if (!constantTimeEqual(pbkdf2(password, *salt, s.integer(3)), *hash)) return std::nullopt;
  const std::string id = s.text(0);
  Statement touch(db_, "UPDATE users SET last_login_at = ? WHERE id = ?");
  touch.bind(1, nowIso()).bind(2, id);
  touch.step();
  return findByEmail(email);
}

std::optional<AccountStore::User> AccountStore::findById(const std::string& id) {
  if (auto byUid = findWhere("WHERE external_uid = ?", id)) return byUid;
  // Rows with a uid are left out, since their number is not an id the app was given. The
  // comparison is on text, so "07" does not find row 7.
  return findWhere("WHERE CAST(id AS TEXT) = ? AND external_uid IS NULL", id);
}

std::optional<AccountStore::User> AccountStore::findByEmail(const std::string& email) {
  return findWhere("WHERE email = ?", email);
}

AccountStore::User AccountStore::syncIdentityUser(const Json& record) {
  // A member that is missing or not a string counts as not given.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
    return record[key].get<std::string>();
  };
  const auto uid = text("id");
  const auto email = text("email");
  if (!uid || uid->empty() || !email || email->empty()) throw std::invalid_argument("id and email are required");
  const std::string now = nowIso();
  const bool verified = record.contains("is_email_verified") && record["is_email_verified"].is_boolean() &&
                        record["is_email_verified"].get<bool>();
  // One statement creates or refreshes, keyed on the uid. A later sync overwrites the profile and
  // the login time but leaves created_at as first stored.
  Statement s(db_,
              "INSERT INTO users (email, name, photo_url, email_verified, provider, external_uid, created_at,"
              " last_login_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
              " ON CONFLICT(external_uid) DO UPDATE SET email = excluded.email, name = excluded.name,"
              " photo_url = excluded.photo_url, email_verified = excluded.email_verified,"
              " provider = excluded.provider, last_login_at = excluded.last_login_at");
  s.bind(1, *email).bind(2, text("name").value_or("")).bind(3, text("photo_url")).bind(4, verified ? 1 : 0);
  s.bind(5, text("provider").value_or("google")).bind(6, *uid).bind(7, text("created_at").value_or(now)).bind(8, now);
  s.step();
  return *findById(*uid);
}

// The order matters: the session hashes are copied while the sessions still exist, the id is
// remembered, and only then is the user deleted, which removes the sessions by cascade.
bool AccountStore::deleteUser(const std::string& id) {
  if (!findById(id)) return false;
  Statement retire(db_,
                   "INSERT OR REPLACE INTO retired_sessions (token_hash, account_id) SELECT token_hash, ? FROM sessions"
                   " WHERE user_id = (SELECT id FROM users WHERE external_uid = ?"
                   " OR (CAST(id AS TEXT) = ? AND external_uid IS NULL))");
  retire.bind(1, id).bind(2, id).bind(3, id);
  retire.step();
  // The id may be there already, when a synced user was deleted, synced again and is now deleted
  // once more.
  Statement remember(db_, "INSERT OR IGNORE INTO deleted_accounts (account_id) VALUES (?)");
  remember.bind(1, id);
  remember.step();
  Statement s(db_, "DELETE FROM users WHERE external_uid = ? OR (CAST(id AS TEXT) = ? AND external_uid IS NULL)");
  s.bind(1, id).bind(2, id);
  s.step();
  return sqlite3_changes(db_) > 0;
}

// userId must name an existing user, because the insert takes the row number from the matching
// users row. The plain token exists only in the return value.
std::string AccountStore::issueToken(const std::string& userId) {
  const std::string token = randomHex(24);
  Statement s(db_,
              "INSERT INTO sessions (token_hash, user_id, created_at) SELECT ?, id, ? FROM users"
              " WHERE external_uid = ? OR (CAST(id AS TEXT) = ? AND external_uid IS NULL)");
  s.bind(1, sha256Hex(token)).bind(2, nowIso()).bind(3, userId).bind(4, userId);
  s.step();
  return token;
}

std::optional<AccountStore::User> AccountStore::userForBearer(const std::string& token) {
  if (token.empty()) return std::nullopt;
  constexpr std::string_view kIdentityPrefix = "idtoken-";
  // Session tokens are pure hex and cannot start with this prefix, so the two kinds never mix.
  if (token.rfind(kIdentityPrefix, 0) == 0) {
    return findWhere("WHERE external_uid = ?", token.substr(kIdentityPrefix.size()));
  }
  return findWhere("WHERE id = (SELECT user_id FROM sessions WHERE token_hash = ?)", sha256Hex(token));
}

// Splits tokens the same way as userForBearer, but looks in the tables deleteUser fills.
std::optional<std::string> AccountStore::deletedAccountForBearer(const std::string& token) {
  if (token.empty()) return std::nullopt;
  constexpr std::string_view kIdentityPrefix = "idtoken-";
  if (token.rfind(kIdentityPrefix, 0) == 0) {
    Statement s(db_, "SELECT account_id FROM deleted_accounts WHERE account_id = ?");
    s.bind(1, token.substr(kIdentityPrefix.size()));
    if (!s.step()) return std::nullopt;
    return s.text(0);
  }
  Statement s(db_, "SELECT account_id FROM retired_sessions WHERE token_hash = ?");
  s.bind(1, sha256Hex(token));
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void AccountStore::recordPasswordReset(const std::string& email) {
  Statement s(db_, "INSERT INTO password_resets (email, created_at) VALUES (?, ?)");
  s.bind(1, email).bind(2, nowIso());
  s.step();
}

int AccountStore::passwordResetCount(const std::string& email) {
  Statement s(db_, "SELECT COUNT(*) FROM password_resets WHERE email = ?");
  s.bind(1, email);
  // COUNT(*) yields a row even when nothing matches, so an unknown e-mail gives 0.
  s.step();
  return s.integer(0);
}

// A token seen again moves to the new device and user, while created_at keeps its first
// registration. An empty user id is stored as NULL.
void AccountStore::registerPushToken(const std::string& token, const std::string& deviceId, const std::string& userId) {
  Statement s(db_,
              "INSERT INTO push_tokens (token, device_id, user_id, created_at) VALUES (?, ?, ?, ?)"
              " ON CONFLICT(token) DO UPDATE SET device_id = excluded.device_id, user_id = excluded.user_id");
  s.bind(1, token).bind(2, deviceId).bind(3, userId.empty() ? std::optional<std::string>() : userId).bind(4, nowIso());
  s.step();
}

}  // namespace selvane::devserver
