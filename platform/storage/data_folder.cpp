#include "platform/storage/data_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace selvane::platform {
namespace {

std::mutex folderMutex;
std::optional<std::filesystem::path> chosen;
bool prepared = false;

void prepare(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot create the data folder " + folder.string() + ": " + error.message());
  // Private whatever the umask was; an existing folder is tightened too.
  if (::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make the data folder private: " + folder.string());
  }
}

}  // namespace

std::filesystem::path DataFolder::defaultPath() {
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
    prepared = true;
  }
  return *chosen;
}

void DataFolder::use(const std::filesystem::path& folder) {
  std::lock_guard lock(folderMutex);
  prepare(folder);
  chosen = std::filesystem::absolute(folder);
  prepared = true;
}

std::optional<std::filesystem::path> DataFolder::fromArguments(const std::vector<std::string>& arguments) {
  static const std::string flag = "--data-dir";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == flag && i + 1 < arguments.size()) return std::filesystem::path(arguments[i + 1]);
    if (a.rfind(flag + "=", 0) == 0 && a.size() > flag.size() + 1) return std::filesystem::path(a.substr(flag.size() + 1));
  }
  return std::nullopt;
}

}  // namespace selvane::platform
