/*
 * Holds the preferences as one ordered JSON object in memory, backed by one file. Constructing a
 * store clears out old temporary files and loads the file through Impl::readFile; getters then
 * look only at the object in memory. Changes go through Impl::commit, which edits a copy, writes
 * the copy with replaceFile and makes it current only once the file is in place, so a failed write
 * leaves memory and file as they were. The disk work runs inside the call itself, so the futures
 * returned here are already completed or failed.
 */
#include "platform/storage/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/instance_slot.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/storage_notices.h"
#include "platform/time/date_time.h"

namespace selvane::platform {
namespace {

using Json = nlohmann::ordered_json;

std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Accepts just what the typed getters can give back. Null, objects and arrays with a non-string
// item are refused; an empty array passes as an empty list of texts.
bool isHeldType(const Json& value) {
  if (value.is_boolean() || value.is_number_float() || value.is_string()) return true;
  // Must come before the is_number_integer() test, which is true for unsigned numbers too.
  // 9223372036854775807 passes, while 9223372036854775808 does not fit the int64 that getInt
  // returns.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
  }
  if (value.is_number_integer()) return true;
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!item.is_string()) return false;
    }
    return true;
  }
  return false;
}

// "20260101T000000Z": the current UTC time, fit for a file name.
std::string fileTimestamp() {
  const std::string iso = DateTime::now().toUtc().toIso8601String();
  std::string out;
  // "2026-01-01T00:00:00.000Z" is cut at the dot and loses its dashes and colons, leaving
  // "20260101T000000". The cut takes the "Z" away as well, so it is put back at the end.
  for (char c : iso.substr(0, iso.find('.'))) {
    if (c != '-' && c != ':') out += c;
  }
  return out + "Z";
}

// Gives nothing only when the file does not exist. Other failures throw, so that a file which is
// there but cannot be read is not mistaken for an empty store and overwritten by the next change.
std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw PreferencesException(systemError("cannot open the preferences file " + file.string(), errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may change errno.
      const int error = errno;
      ::close(fd);
      throw PreferencesException(systemError("cannot read the preferences file " + file.string(), error));
    }
    text.append(buffer, std::size_t(n));
  }
  ::close(fd);
  return text;
}

// write() may take fewer bytes than it was offered, so the loop goes on from `done` until the
// whole text is out. The descriptor stays open on failure; the caller closes it.
void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PreferencesException(systemError("cannot write the preferences file", errno));
    }
    done += std::size_t(n);
  }
}

// Replaces `file` with `text` so that a reader sees the old or the new content,
// never a mix, even across a crash.
void replaceFile(const std::filesystem::path& file, const std::string& text) {
  // A bare file name has an empty parent path, which could be neither checked nor opened as a
  // folder.
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::error_code error;
  // Only a folder made here is narrowed to its owner; one that already exists keeps its
  // permissions.
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) throw PreferencesException("cannot create " + folder.string() + ": " + error.message());
    ::chmod(folder.c_str(), 0700);
  }
  // The temporary file sits in the target's own folder because rename() is atomic only within one
  // file system. mkostemp fills in the six X's in place, so `temporary` then holds the real name.
  // removeStaleTemporaries recognises leftovers by this same pattern.
  std::string temporary = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw PreferencesException(systemError("cannot create a file in " + folder.string(), errno));
  try {
    if (::fchmod(fd, 0600) != 0) throw PreferencesException(systemError("cannot protect the preferences file", errno));
    writeAll(fd, text);
    // The content must be on disk before the rename. Otherwise a crash could leave the final name
    // pointing at an empty or partial file.
    if (::fsync(fd) != 0) throw PreferencesException(systemError("cannot flush the preferences file", errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // close() can still report a write that failed late, so it is checked while the old file is
  // untouched.
  if (::close(fd) != 0) {
    const int closeError = errno;
    ::unlink(temporary.c_str());
    throw PreferencesException(systemError("cannot write the preferences file", closeError));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    throw PreferencesException(systemError("cannot replace the preferences file " + file.string(), renameError));
  }
  // The rename itself must reach the disk too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or flush the folder is not an error for the caller, since the new content is
  // already in place under its final name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

// `values` is what the getters see. It changes only after a successful write of the same content
// or by reading the file again.
struct Preferences::Impl {
  std::filesystem::path file;
  Json values = Json::object();
  // While set, write() throws this text before it touches the file.
  std::optional<std::string> refused;

  // Moves the file aside under a name of its own; returns that name.
  std::string keepAside() const {
    const std::string base = file.filename().string() + ".corrupt-" + fileTimestamp();
    std::filesystem::path aside = file.parent_path() / base;
    // rename() would silently replace an earlier kept file, so taken names are skipped: a second
    // file within the same second gets "-2", a third "-3".
    for (int n = 2; std::filesystem::exists(aside); ++n) aside = file.parent_path() / (base + "-" + std::to_string(n));
    // Throwing here stops the load. Going on with an empty store would let the next change
    // overwrite the only copy of the data.
    if (::rename(file.c_str(), aside.c_str()) != 0) {
      throw PreferencesException(systemError("cannot keep the unreadable preferences file aside", errno));
    }
    return aside.filename().string();
  }

  // What the file holds now; an unreadable file goes aside.
  Json readFile() {
    const std::optional<std::string> text = readWholeFile(file);
    // A missing or blank file is a normal empty store: nothing is logged and nothing is moved
    // aside.
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();

    Json parsed;
    std::string problem;
    try {
      parsed = json::decode(*text);
      if (!parsed.is_object()) problem = "not a JSON object";
    } catch (const json::JsonFormatError& e) {
      // The position only: the parser's own message quotes the file's bytes.
      problem = "not valid JSON: " + e.message();
    }
    if (!problem.empty()) {
      const std::string aside = keepAside();
      logWarn("Preferences file is unreadable (" + problem + "); kept aside as " + aside + ", starting empty");
      return Json::object();
    }

    Json held = Json::object();
    std::size_t dropped = 0;
    for (auto& [key, value] : parsed.items()) {
      if (isHeldType(value)) {
        held[key] = std::move(value);
      } else {
        ++dropped;
      }
    }
    if (dropped > 0) {
      // The whole original goes aside, so the dropped entries can still be recovered by hand. From
      // here until replaceFile succeeds there is no file under the usual name.
      const std::string aside = keepAside();
      logWarn("Preferences file has " + std::to_string(dropped) + " entries of unknown types; kept aside as " + aside +
              ", going on with the other entries");
      // A failure here is only logged: the held entries are in memory, and the next successful
      // commit writes all of them.
      try {
        replaceFile(file, held.dump(2) + "\n");
      } catch (const std::exception& e) {
        logWarn(std::string("Preferences could not be written back: ") + e.what());
      }
    }
    return held;
  }

  void write(const Json& next) const {
    if (refused) throw PreferencesException(*refused);
    std::string text;
    // The text is encoded in full before the file is touched. dump() throws on text that is not
    // valid UTF-8, and the old file then stays as it is.
    try {
      text = next.dump(2) + "\n";
    } catch (const Json::exception& e) {
      throw PreferencesException(std::string("cannot encode preferences: ") + e.what());
    }
    replaceFile(file, text);
  }

  // Applies `change` to a copy, writes it, and only then makes it current.
  template <class Change>
  async::Future<void> commit(Change change) {
    Json next;
    // An error thrown by `change` itself, such as setDouble refusing NaN, fails the future without
    // a storage notice, because the disk had no part in it.
    try {
      next = values;
      change(next);
    } catch (...) {
      return async::makeErrorFuture<void>(std::current_exception());
    }
    try {
      write(next);
    } catch (const std::exception& e) {
      // Most callers let a failed write go by: the log and the person hear of it here.
      StorageNotices::writeFailed("the settings", e.what());
      return async::makeErrorFuture<void>(std::current_exception());
    }
    StorageNotices::writeSucceeded("the settings");
    values = std::move(next);
    return async::makeReadyFuture();
  }

  // The pointer reaches into `values` and holds only until the next commit or reload replaces that
  // object.
  const Json* find(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
  }
};

namespace {

// A write that a crash cut short leaves its temporary file beside the store.
// Only old ones go: a young one may belong to another writer at work now.
void removeStaleTemporaries(const std::filesystem::path& file) {
  constexpr auto kStale = std::chrono::minutes(10);
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  // Clean-up is best effort: a missing folder or an error while listing ends the loop quietly, and
  // loading goes on.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Six is the number of characters mkostemp fills in. "preferences.json.tmp-a1B2c3" matches,
    // "preferences.json.tmp-old" does not.
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
    std::error_code statError;
    if (!it->is_regular_file(statError) || statError) continue;
    const auto written = it->last_write_time(statError);
    // A file dated in the future has a negative age and so counts as young.
    if (statError || now - written < kStale) continue;
    std::filesystem::remove(it->path(), statError);
  }
}

}  // namespace

Preferences::Preferences(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
  removeStaleTemporaries(impl_->file);
  impl_->values = impl_->readFile();
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Preferences::~Preferences() = default;

Preferences& Preferences::instance() {
  auto& store = instanceSlot<Preferences>();
  // The slot is filled only after the constructor returns, so a load that throws leaves it empty
  // and the next call tries again.
  if (!store) store = std::make_unique<Preferences>(DataFolder::path() / kFileName);
  return *store;
}

// The pointer stays owned by the slot and dangles after resetInstance().
async::Future<Preferences*> Preferences::getInstance() {
  try {
    return async::makeReadyFuture<Preferences*>(&instance());
  } catch (...) {
    return async::makeErrorFuture<Preferences*>(std::current_exception());
  }
}

void Preferences::resetInstance() {
  instanceSlot<Preferences>().reset();
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  const Json* v = impl_->find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Non-negative numbers parsed from the file are stored as unsigned, while those from setInt are
// signed; is_number_integer() covers both.
std::optional<std::int64_t> Preferences::getInt(const std::string& key) const {
  const Json* v = impl_->find(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return v->get<std::int64_t>();
}

// Integers are not converted: 120 in the file gives nothing here, 120.0 gives a value.
std::optional<double> Preferences::getDouble(const std::string& key) const {
  const Json* v = impl_->find(key);
  if (!v || !v->is_number_float()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  const Json* v = impl_->find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<Preferences::StringList> Preferences::getStringList(const std::string& key) const {
  const Json* v = impl_->find(key);
  if (!v || !v->is_array()) return std::nullopt;
  // The conversion would throw on a non-string item. isHeldType on loading and setStringList keep
  // such arrays out.
  return v->get<StringList>();
}

bool Preferences::containsKey(const std::string& key) const {
  return impl_->find(key) != nullptr;
}

// Setting an existing key again keeps its place in the order; removing it and setting it anew
// moves it to the end.
std::vector<std::string> Preferences::getKeys() const {
  std::vector<std::string> keys;
  keys.reserve(impl_->values.size());
  for (const auto& [key, value] : impl_->values.items()) keys.push_back(key);
  return keys;
}

async::Future<void> Preferences::setBool(const std::string& key, bool value) {
  // Capturing by reference works because commit runs the change before it returns.
  return impl_->commit([&](Json& next) { next[key] = value; });
}

async::Future<void> Preferences::setInt(const std::string& key, std::int64_t value) {
  return impl_->commit([&](Json& next) { next[key] = value; });
}

async::Future<void> Preferences::setDouble(const std::string& key, double value) {
  return impl_->commit([&](Json& next) {
    // Thrown inside the change, so commit turns it into a failed future. dump() would write NaN as
    // null, which the next load drops as an unknown type.
    if (!std::isfinite(value)) throw PreferencesException("a preference cannot hold " + std::to_string(value));
    next[key] = value;
  });
}

async::Future<void> Preferences::setString(const std::string& key, const std::string& value) {
  return impl_->commit([&](Json& next) { next[key] = value; });
}

async::Future<void> Preferences::setStringList(const std::string& key, const StringList& value) {
  return impl_->commit([&](Json& next) { next[key] = value; });
}

async::Future<void> Preferences::remove(const std::string& key) {
  // An absent key succeeds without rewriting the file, even while writes are refused.
  if (!containsKey(key)) return async::makeReadyFuture();
  return impl_->commit([&](Json& next) { next.erase(key); });
}

async::Future<void> Preferences::clear() {
  // Leaves a file holding an empty object rather than deleting it.
  return impl_->commit([](Json& next) { next = Json::object(); });
}

async::Future<void> Preferences::reload() {
  try {
    // If reading throws, the assignment does not happen and the entries in memory stay.
    impl_->values = impl_->readFile();
    return async::makeReadyFuture();
  } catch (...) {
    return async::makeErrorFuture<void>(std::current_exception());
  }
}

const std::filesystem::path& Preferences::file() const {
  return impl_->file;
}

void Preferences::refuseWrites(std::optional<std::string> reason) {
  impl_->refused = std::move(reason);
}

}  // namespace selvane::platform
