/*
 * Decides which folder holds the app's data and makes it ready before handing it out. The decision
 * sits in chosen and prepared under one mutex: path() fills them on demand from the environment,
 * use() sets them from a given folder. fromArguments() only parses, so its result has no effect
 * until it is passed to use().
 */
#include "platform/storage/data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace selvane::platform {
namespace {

std::mutex folderMutex;
std::optional<std::filesystem::path> chosen;
bool prepared = false;

// The failure to prepare `folder`, naming its cause: a read-only file system
// (a mount, a live medium) is said as such.
std::runtime_error folderError(const std::string& failed, const std::filesystem::path& folder, int code) {
  if (code == EROFS) {
    return std::runtime_error("the data folder " + folder.string() +
                              " is on a read-only file system; choose a writable one with --data-dir");
  }
  return std::runtime_error(failed + ": " + std::strerror(code));
}

void prepare(const std::filesystem::path& folder) {
  std::error_code error;
  // An existing folder is no error here, so the chmod below is reached for old and new folders
  // alike. Parents created on the way are not tightened.
  std::filesystem::create_directories(folder, error);
  if (error) throw folderError("cannot create the data folder " + folder.string(), folder, error.value());
  // Private whatever the umask was; an existing folder is tightened too.
  if (::chmod(folder.c_str(), 0700) != 0) {
    throw folderError("cannot make the data folder " + folder.string() + " private", folder, errno);
  }
}

}  // namespace

std::filesystem::path DataFolder::defaultPath() {
  // A relative value is ignored, as the XDG rules ask: "data" falls through to HOME, while
  // "/srv/data" gives /srv/data/selvane-vpn.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "selvane-vpn";
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share" / "selvane-vpn";
}

const std::filesystem::path& DataFolder::path() {
  std::lock_guard lock(folderMutex);
  if (!chosen) chosen = defaultPath();
  if (!prepared) {
    prepare(*chosen);
    // Set only once prepare() has returned, so after a failure the next call tries the same folder
    // again.
    prepared = true;
  }
  return *chosen;
}

void DataFolder::use(const std::filesystem::path& folder) {
  std::lock_guard lock(folderMutex);
  // Comes before the assignments: if it throws, the folder in force stays as it was.
  prepare(folder);
  // Made absolute so that a later change of working directory does not move the data.
  chosen = std::filesystem::absolute(folder);
  prepared = true;
}

std::optional<std::filesystem::path> DataFolder::fromArguments(const std::vector<std::string>& arguments) {
  static const std::string flag = "--data-dir";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == flag && i + 1 < arguments.size()) return std::filesystem::path(arguments[i + 1]);
    // The flag with its "=" is 11 characters, so "--data-dir=/tmp/x" yields "/tmp/x", and a bare
    // "--data-dir=" is passed over.
    if (a.rfind(flag + "=", 0) == 0 && a.size() > flag.size() + 1) return std::filesystem::path(a.substr(flag.size() + 1));
  }
  return std::nullopt;
}

}  // namespace selvane::platform
