/*
 * Finds, reads and parses the app's configuration file and keeps the result for the whole process.
 * The usual path is locate() to pick a file, load() to read and parse it, then get() or values()
 * for lookups, which throw until a load has succeeded. The chosen path and the loaded values are
 * two separate function-local statics, so clearing one leaves the other alone. Neither is guarded
 * by a lock here.
 */
#include "platform/config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace selvane::platform {
namespace {

// A function-local static is built on first use, so it also works when called during another
// file's static initialisation. Empty means not loaded, which differs from a loaded file that
// holds no keys.
std::optional<ConfigFile::Values>& loaded() {
  static std::optional<ConfigFile::Values> values;
  return values;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The carriage return is stripped too, because lines are cut at the newline and a CRLF file leaves
// one at each end of line.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool isKey(std::string_view key) {
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  for (char c : key) {
    // Plain ranges rather than isalnum(), whose answer depends on the locale.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The text of a double-quoted value between its quotes, escapes resolved.
std::string unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash with nothing after it is kept as text, which also stops the read of the next
    // character from passing the end.
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char next = body[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '"':
      case '\\':
      case '$':
        out += next;
        break;
      default:
        // An unknown escape keeps both characters: \q stays \q.
        out += '\\';
        out += next;
    }
  }
  return out;
}

// The index of the quote closing the value that opens at 0, or npos.
std::size_t closingQuote(std::string_view value) {
  // The value must not be empty; valueOf() checks that first.
  const char quote = value.front();
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (quote == '"' && value[i] == '\\') {
      // Skips the escaped character, so "a\"b" closes at index 5 and not at 3. In single quotes a
      // backslash is ordinary text.
      ++i;
    } else if (value[i] == quote) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string valueOf(std::string_view raw) {
  if (raw.empty()) return {};
  if (raw.front() == '"' || raw.front() == '\'') {
    const std::size_t close = closingQuote(raw);
    if (close != std::string_view::npos) {
      // The body lies between the quotes; whatever follows the closing one, such as a comment, is
      // dropped.
      const std::string_view body = raw.substr(1, close - 1);
      return raw.front() == '"' ? unescape(body) : std::string(body);
    }
    return std::string(raw);
  }
  // A bare value ends at a comment that follows a blank.
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // The blank is required, so "red#1 # note" gives "red#1": the first # follows a digit's
    // neighbour "d", the second a space.
    if (raw[i] == '#' && isBlank(raw[i - 1])) return std::string(trim(raw.substr(0, i)));
  }
  return std::string(raw);
}

}  // namespace

ConfigFile::Values ConfigFile::parse(std::string_view text) {
  // A UTF-8 byte-order mark would otherwise become part of the first key and make isKey() reject
  // it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Values values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack a newline; taking the whole rest then ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.empty() || line.front() == '#') continue;
    // The blank after the word is part of the test, so a key such as "exported" is left whole.
    if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trim(line.substr(7));
    // The first "=" splits the line, so "A=b=c" gives A the value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (!isKey(key)) continue;
    values.insert_or_assign(std::string(key), valueOf(trim(line.substr(equals + 1))));
  }
  return values;
}

ConfigFile::Values ConfigFile::read(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code form reports a failure through the status instead of throwing filesystem_error,
  // so callers see ConfigFileException.
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    throw ConfigFileException("Configuration file not found: " + path.string());
  }
  if (std::filesystem::is_directory(status)) {
    throw ConfigFileException("Configuration file is a folder: " + path.string());
  }
  // Non-blocking, so that a FIFO put in the file's place cannot hold start-up;
  // only a regular file is read, and only up to the cap.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    throw ConfigFileException("Cannot read configuration file " + path.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  // Checks the opened descriptor, not the path, which may have come to name something else since
  // the status call.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw ConfigFileException("Configuration file is not a regular file: " + path.string());
  }
  if (info.st_size > static_cast<off_t>(kMaxBytes)) {
    ::close(fd);
    throw ConfigFileException("Configuration file is larger than " + std::to_string(kMaxBytes / 1024) +
                              " KiB: " + path.string());
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int readError = errno;
      ::close(fd);
      throw ConfigFileException("Cannot read configuration file " + path.string() + ": " + std::strerror(readError));
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading, since the file can grow after fstat(). Exactly kMaxBytes is
    // still accepted.
    if (text.size() > kMaxBytes) {
      ::close(fd);
      throw ConfigFileException("Configuration file is larger than " + std::to_string(kMaxBytes / 1024) +
                                " KiB: " + path.string());
    }
  }
  ::close(fd);
  // A file holding just comments passes this test and loads as an empty map.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw ConfigFileException("Configuration file is empty: " + path.string());
  }
  return parse(text);
}

async::Future<void> ConfigFile::load(std::filesystem::path path) {
  try {
    // Read into a local first, on the calling thread; the future is complete on return.
    Values values = read(path);
    loaded() = std::move(values);
    return async::makeReadyFuture();
  } catch (...) {
    // Earlier values go too, so lookups throw rather than answer from the previous file.
    loaded().reset();
    return async::makeErrorFuture<void>(std::current_exception());
  }
}

bool ConfigFile::isLoaded() {
  return loaded().has_value();
}

const ConfigFile::Values& ConfigFile::values() {
  if (!loaded()) throw ConfigFileException("The configuration file has not been loaded");
  // The reference dies with the stored map, so do not hold it across unload() or another load().
  return *loaded();
}

std::optional<std::string> ConfigFile::get(std::string_view key) {
  const Values& all = values();
  if (auto it = all.find(key); it != all.end()) return it->second;
  return std::nullopt;
}

void ConfigFile::unload() {
  loaded().reset();
}

namespace {
std::optional<std::filesystem::path>& chosen() {
  static std::optional<std::filesystem::path> path;
  return path;
}
}  // namespace

// Records the path without checking or reading it.
void ConfigFile::usePath(std::filesystem::path path) { chosen() = std::move(path); }

const std::optional<std::filesystem::path>& ConfigFile::chosenPath() { return chosen(); }

void ConfigFile::forgetPath() { chosen().reset(); }

std::vector<std::filesystem::path> ConfigFile::standardLocations() {
  const std::filesystem::path relative = std::filesystem::path("selvane-vpn") / "config.env";
  std::vector<std::filesystem::path> locations;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An absolute XDG_CONFIG_HOME replaces the home folder instead of adding to it; unset, empty or
  // relative, it gives way to HOME. With neither usable, /etc is the sole entry.
  if (xdg && *xdg == '/') {
    locations.push_back(std::filesystem::path(xdg) / relative);
  } else if (home && *home == '/') {
    locations.push_back(std::filesystem::path(home) / ".config" / relative);
  }
  locations.push_back(std::filesystem::path("/etc") / relative);
  return locations;
}

std::optional<std::filesystem::path> ConfigFile::locate() {
  // Returned even if the file is missing, so a wrong choice fails in read() and does not fall back
  // to a standard location.
  if (chosen()) return chosen();
  for (auto& location : standardLocations()) {
    std::error_code error;
    // A dangling link or a folder counts as there: read() names what is wrong.
    if (std::filesystem::exists(std::filesystem::symlink_status(location, error))) return location;
  }
  return std::nullopt;
}

bool ConfigFile::isOpenToOthers(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // A single group or other bit is enough: 0640 gives true, 0600 false. stat() follows links, so
  // the target's mode counts.
  return (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace selvane::platform
