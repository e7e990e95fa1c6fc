#include "platform/storage/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/logging/log.h"

namespace selvane::platform {

std::optional<std::string> InstanceLock::take(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, int> held;  // open for the life of the process
  std::lock_guard lock(mutex);
  const std::filesystem::path file = folder / kFileName;
  if (held.count(file)) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Nobody can hold what cannot be opened: the start goes on, unguarded.
    logWarn("The data folder cannot be locked (" + file.string() + ": " + std::strerror(errno) + ")");
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (error != EWOULDBLOCK) {
      logWarn("The data folder cannot be locked (" + file.string() + ": " + std::strerror(error) + ")");
      return std::nullopt;
    }
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
    return "SELVANE VPN is already running with the data folder " + folder.string() +
           (pid.empty() ? std::string() : " (process " + pid + ")") + "; this start ends";
  }
  // Ours: the file names us for the next start that finds it taken.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // Only a courtesy for the message above.
  }
  held.emplace(file, fd);
  return std::nullopt;
}

}  // namespace selvane::platform
