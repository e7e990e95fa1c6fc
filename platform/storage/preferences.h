#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform {

// The preferences file cannot be read, kept aside or written.
class PreferencesException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key-value preferences store: typed values (bool, 64-bit integer,
// double, text, list of texts) kept in one JSON file of the data folder
// ("preferences.json"). Reads come from memory; every change rewrites the
// file atomically (temporary file beside it, fsync, rename; mode 0600) before
// its future completes. A change that cannot be written fails its future and
// leaves the store as it was.
//
// A file that is not a JSON object is moved aside to
// "preferences.json.corrupt-<UTC time>" with a "⚠️" log line and the store
// starts empty; entries of a type the store does not hold are kept aside the
// same way (the file as a whole), while the readable entries stay.
//
// A getter of the wrong type gives nothing (a text read as a bool, a double
// read as an integer). Doubles stay doubles: 120.0 is written "120.0".
//
// Used on the loop's thread only.
class Preferences {
 public:
  using StringList = std::vector<std::string>;

  // A store on `file` (tests use one in a temporary folder). Reads the file
  // now; throws PreferencesException when it exists but cannot be read, or is
  // corrupt and cannot be moved aside.
  explicit Preferences(std::filesystem::path file);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The process-wide store on "preferences.json" in DataFolder::path(), made
  // on first use. Throws as the constructor does (and tries again next time).
  static Preferences& instance();
  // The same, as a future that fails instead of throwing: "open the store".
  static async::Future<Preferences*> getInstance();
  // Drops the process-wide store, so the next instance() reads the file of the
  // data folder in force again (tests; a changed data folder).
  static void resetInstance();

  static constexpr const char* kFileName = "preferences.json";

  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<StringList> getStringList(const std::string& key) const;
  bool containsKey(const std::string& key) const;
  // Every key, in the order the entries were first written.
  std::vector<std::string> getKeys() const;

  async::Future<void> setBool(const std::string& key, bool value);
  async::Future<void> setInt(const std::string& key, std::int64_t value);
  // Fails for NaN and infinities, which JSON cannot hold.
  async::Future<void> setDouble(const std::string& key, double value);
  // Fails for text that is not valid UTF-8.
  async::Future<void> setString(const std::string& key, const std::string& value);
  async::Future<void> setStringList(const std::string& key, const StringList& value);
  async::Future<void> remove(const std::string& key);
  // Removes every entry.
  async::Future<void> clear();
  // Reads the file again, taking in what another process wrote.
  async::Future<void> reload();

  const std::filesystem::path& file() const;

  // Makes every later write fail with `reason` (nothing: write again), for
  // tests of callers facing a store that refuses writes.
  void refuseWrites(std::optional<std::string> reason);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace selvane::platform
