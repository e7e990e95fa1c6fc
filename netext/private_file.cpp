/*
 * Reads, replaces and sets aside private files through POSIX calls, and draws random bytes from
 * the kernel. Failures become std::runtime_error with the system's error text, while reads and
 * writes cut short by a signal or a partial transfer are carried on in a loop. A replacement is
 * built in a temporary file and then renamed over the old one, so the old content stays until the
 * new is complete.
 */
#include "netext/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace selvane::netext::detail {
namespace {

std::runtime_error systemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

void ensurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
  // Also tightens a folder that existed before; parents are left as they are.
  if (::chmod(folder.c_str(), 0700) != 0) throw systemError("cannot make " + folder.string() + " private", errno);
}

void writePrivateFile(const std::filesystem::path& file, const std::string& content) {
  const auto folder = file.parent_path();
  // Appended piece by piece: "." + name trips a false -Wrestrict in GCC 12's release build.
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  // Beside the target because rename cannot cross file systems: "a.json" gives ".a.json.XXXXXX",
  // and mkostemp overwrites the X's in this string with the name it chose.
  std::string temporary = (folder / name).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw systemError("cannot create a file in " + folder.string(), errno);
  auto fail = [&](const std::string& what) {
    // Saved first, since close and unlink may change errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    throw systemError(what, error);
  };
  if (::fchmod(fd, 0600) != 0) fail("cannot protect " + file.string());
  std::size_t written = 0;
  // write may take less than asked: of 10000 bytes, a first call that takes 4096 leaves 5904 to
  // send from offset 4096.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + file.string());
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd) != 0) fail("cannot flush " + file.string());
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw systemError("cannot replace " + file.string(), error);
  }
  // Makes the rename itself durable; the new file is already in place, so a failure here is not
  // reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw systemError("cannot open " + file.string(), errno);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw systemError("cannot read " + file.string(), error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

void keepAside(const std::filesystem::path& file) {
  for (int n = 1; n < 1000; ++n) {
    auto aside = file;
    aside += ".corrupt-" + std::to_string(n);
    // rename would replace an earlier copy, so the lowest free number is taken: with 1 and 2
    // present, 3.
    if (std::filesystem::exists(aside)) continue;
    if (::rename(file.c_str(), aside.c_str()) != 0) throw systemError("cannot move " + file.string() + " aside", errno);
    return;
  }
  throw std::runtime_error("cannot move " + file.string() + " aside: too many copies");
}

std::string randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError("no random bytes", errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string toHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, so a byte such as 0xe0 shifts to index 14 and gives "e0" rather than a negative
  // index.
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xf]);
  }
  return hex;
}

}  // namespace selvane::netext::detail
