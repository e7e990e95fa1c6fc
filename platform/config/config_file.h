#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/async/future.h"

namespace selvane::platform {

// The configuration file is missing, empty or unreadable, or was not loaded.
class ConfigFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The app's configuration file: "KEY=value" lines, read once at start-up.
//
// Lines: blank lines and lines starting with "#" are skipped; an optional
// "export " before the key; blanks around "=" are ignored. Values may be
// 'single quoted' (taken literally), "double quoted" (with the escapes \n \r
// \t \" \\ and \$; other backslashes stay as written) or bare (running to the
// end of the line or to a " #" comment, trimmed). A value whose opening quote
// is never closed is taken as written. Keys are letters, digits, "_" and ".",
// not starting with a digit; lines of another shape are skipped. A later line
// wins over an earlier one with the same key. Nothing is substituted.
class ConfigFile {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  // The values of a file's text.
  static Values parse(std::string_view text);

  // The most a configuration file may hold: it is a few keys.
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  // The values of the file at `path`; a missing, unreadable or empty (blank
  // only) file, one that is not a regular file (a FIFO, a device) or one
  // larger than kMaxBytes throws ConfigFileException naming the file.
  static Values read(const std::filesystem::path& path);

  // Loads the process-wide values from `path` (replacing earlier ones). The
  // future fails as read() does; a failure leaves the process unloaded.
  static async::Future<void> load(std::filesystem::path path);

  static bool isLoaded();
  // The loaded values; throws ConfigFileException when nothing was loaded.
  static const Values& values();
  // The value of `key`, or nothing when absent; throws when nothing was loaded.
  static std::optional<std::string> get(std::string_view key);

  // Forgets the loaded values (tests).
  static void unload();

  // The file the host was told to use (its --config argument), kept for the
  // app's start-up sequence; none when the host was given none.
  static void usePath(std::filesystem::path path);
  static const std::optional<std::filesystem::path>& chosenPath();
  // Forgets the chosen file (tests).
  static void forgetPath();

  // Where the installed app looks for its file when it was given none, in
  // order: the user's ($XDG_CONFIG_HOME, else ~/.config) and the system's
  // (/etc), each "selvane-vpn/config.env". A relative XDG_CONFIG_HOME is
  // ignored, as the base-directory rules say.
  static std::vector<std::filesystem::path> standardLocations();
  // The chosen file, else the first of standardLocations() that exists (a
  // broken one included, so that its fault is named); none when there is none.
  static std::optional<std::filesystem::path> locate();

  // Whether users other than its owner may read or write the file at `path`
  // (a mode wider than 0600); it holds the API token. False when it cannot
  // be looked at.
  static bool isOpenToOthers(const std::filesystem::path& path);
};

}  // namespace selvane::platform
