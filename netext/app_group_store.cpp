/*
 * Keeps text values under text keys in one SQLite file per group. suite() and standard() both end
 * in open(), which makes the folder and file private, sets up the connection and hands it to the
 * object that then owns it. Reads and writes prepare a Statement of their own for each call, so
 * only the connection lives between calls. SQLite failures come back as an empty result or false.
 */
#include "netext/app_group_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netext/private_file.h"
#include "platform/logging/log.h"
#include "platform/storage/data_folder.h"

namespace selvane::netext {
namespace {

constexpr std::size_t kMaxIdentifierLength = 255;
constexpr std::size_t kMaxLabelLength = 63;

bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// One prepared statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_; }
  sqlite3_stmt* get() const { return stmt_; }
  // Keeps the first failure in rc_ and skips later binds, so one ok() after the last bind covers
  // the prepare too. SQLITE_TRANSIENT makes SQLite copy the text at once.
  void bind(int index, const std::string& text) {
    if (ok()) rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// sqlite3_errmsg tells of the latest call on the connection, so warn before making another.
void warn(const std::string& what, sqlite3* db) {
  platform::logWarn("App-group store: " + what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

bool execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

// "group.com.app" counts three labels and passes; "a..b" stops at its empty middle label, and
// "a.b." at the empty one after its last dot.
bool AppGroupStore::isValidGroupIdentifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdentifierLength) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!isLabelChar(c)) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

std::filesystem::path AppGroupStore::folder() { return platform::DataFolder::path() / "app-groups"; }

std::filesystem::path AppGroupStore::databasePath(const std::string& groupIdentifier) {
  return folder() / (groupIdentifier + ".sqlite");
}

std::unique_ptr<AppGroupStore> AppGroupStore::suite(const std::string& groupIdentifier) {
  if (!isValidGroupIdentifier(groupIdentifier)) return nullptr;
  return open(databasePath(groupIdentifier));
}

std::unique_ptr<AppGroupStore> AppGroupStore::standard() {
  // "standard" is one label, so no group can share its file.
  return open(folder() / "standard.sqlite");
}

std::unique_ptr<AppGroupStore> AppGroupStore::open(const std::filesystem::path& file) {
  try {
    detail::ensurePrivateFolder(file.parent_path());
  } catch (const std::exception& e) {
    platform::logWarn(std::string("App-group store: ") + e.what());
    return nullptr;
  }
  // Made 0600 before SQLite sees it; SQLite gives its log and index files the
  // database file's mode.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    platform::logWarn("App-group store: cannot open " + file.filename().string());
    return nullptr;
  }
  ::fchmod(fd, 0600);
  ::close(fd);

  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: the file exists by now, and SQLite takes an empty file as a new
  // database.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    warn("cannot open " + file.filename().string(), db);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  // A busy database may refuse these; it is then in WAL mode already (the
  // mode sticks to the file) or will read as empty until it is free.
  execute(db, "PRAGMA journal_mode=WAL");
  // In WAL mode NORMAL syncs at checkpoints, not at each commit: a power cut may lose the last
  // commits but does not corrupt the file.
  execute(db, "PRAGMA synchronous=NORMAL");
  // Changes nothing once the table exists. While the table is missing, later statements fail to
  // prepare: reads come back empty and writes return false.
  execute(db,
          "CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID");
  return std::make_unique<AppGroupStore>(Key{}, db);
}

// sqlite3_close refuses while statements are open; each Statement is local to a method and
// finalized by then.
AppGroupStore::~AppGroupStore() { sqlite3_close(db_); }

std::optional<std::string> AppGroupStore::stringForKey(const std::string& key) const {
  Statement select(db_, "SELECT value FROM defaults WHERE key = ?1");
  select.bind(1, key);
  if (!select.ok()) return std::nullopt;
  const int rc = sqlite3_step(select.get());
  if (rc != SQLITE_ROW) {
    // SQLITE_DONE means no such key, which is normal and not logged.
    if (rc != SQLITE_DONE) warn("read failed", db_);
    return std::nullopt;
  }
  // Checked before sqlite3_column_text, which would turn a blob into text.
  if (sqlite3_column_type(select.get(), 0) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
}

std::map<std::string, std::string> AppGroupStore::dictionaryRepresentation() const {
  std::map<std::string, std::string> all;
  Statement select(db_, "SELECT key, value FROM defaults WHERE typeof(value) = 'text'");
  if (!select.ok()) return all;
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    auto column = [&](int i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), i));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(select.get(), i)));
    };
    all.emplace(column(0), column(1));
  }
  // An error part way drops the rows read so far, so a partial map is not taken for the whole.
  if (rc != SQLITE_DONE) return {};
  return all;
}

bool AppGroupStore::set(const std::string& key, const std::string& value) {
  Statement upsert(db_, "INSERT INTO defaults (key, value) VALUES (?1, ?2) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  upsert.bind(1, key);
  upsert.bind(2, value);
  // Outside a transaction the statement commits by itself, so SQLITE_DONE means the change is
  // committed.
  if (!upsert.ok() || sqlite3_step(upsert.get()) != SQLITE_DONE) {
    warn("write failed", db_);
    return false;
  }
  return true;
}

// Removing an absent key deletes no row and still returns true.
bool AppGroupStore::removeObject(const std::string& key) {
  Statement remove(db_, "DELETE FROM defaults WHERE key = ?1");
  remove.bind(1, key);
  if (!remove.ok() || sqlite3_step(remove.get()) != SQLITE_DONE) {
    warn("removal failed", db_);
    return false;
  }
  return true;
}

// A passive checkpoint copies what it can without waiting for other readers or writers, so true
// does not promise an empty log.
bool AppGroupStore::synchronize() {
  int logFrames = 0;
  int checkpointed = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &checkpointed);
  if (rc != SQLITE_OK) {
    warn("flush failed", db_);
    return false;
  }
  return true;
}

}  // namespace selvane::netext
