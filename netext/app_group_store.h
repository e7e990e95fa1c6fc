#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace selvane::netext {

// The key-value store of an app group, shared between the app and its tunnel
// extensions (separate processes): text values under text keys, one SQLite
// database per group in the private folder "app-groups" of the data folder
// (files 0600, folder 0700), in WAL mode.
//
// Nothing is cached: every read asks the database, so a value another
// process wrote is seen at once. A store that is busy (another process holds
// it beyond the short busy time-out) reads as empty and refuses writes;
// failures are logged without keys' values and never thrown.
//
// One object is used on one thread; open one per use.
class AppGroupStore {
 public:
  // Longest wait for a lock held by another process.
  static constexpr std::chrono::milliseconds kBusyTimeout{150};

  // The store of `groupIdentifier`, or nothing when the identifier is
  // refused (not reverse-DNS; see isValidGroupIdentifier) or the database
  // cannot be opened.
  static std::unique_ptr<AppGroupStore> suite(const std::string& groupIdentifier);
  // The app's own store (not shared with an app group).
  static std::unique_ptr<AppGroupStore> standard();

  // Reverse-DNS: two or more labels joined by ".", each 1 to 63 of ASCII
  // letters, digits and "-", not starting or ending with "-"; 255 characters
  // at most. Anything else (slashes, "..", blanks, other characters) is
  // refused: the identifier becomes a file name.
  static bool isValidGroupIdentifier(std::string_view groupIdentifier);

  // The folder of the app-group databases, and one group's database file.
  static std::filesystem::path folder();
  static std::filesystem::path databasePath(const std::string& groupIdentifier);

  ~AppGroupStore();
  AppGroupStore(const AppGroupStore&) = delete;
  AppGroupStore& operator=(const AppGroupStore&) = delete;

  // The text under `key`; nothing when absent, busy or not a text.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // Every key and text, for tests and diagnostics; empty when busy.
  std::map<std::string, std::string> dictionaryRepresentation() const;
  // Each returns whether the change was committed.
  bool set(const std::string& key, const std::string& value);
  bool removeObject(const std::string& key);
  // Writes what the log holds into the database file (a checkpoint); every
  // change is already durable for other processes when set() returns.
  bool synchronize();

 private:
  struct Key {};

 public:
  // Made by suite() and standard() only (Key is private).
  AppGroupStore(Key, sqlite3* db) : db_(db) {}

 private:
  static std::unique_ptr<AppGroupStore> open(const std::filesystem::path& file);
  sqlite3* db_;
};

}  // namespace selvane::netext
