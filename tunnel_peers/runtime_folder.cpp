/*
 * Provides the folder, the unpredictable file names and the reading and writing of files that the
 * peers' engines use. privatePath() only makes a name; writePrivateFile() takes such a name and
 * creates the file under it, while a log's name is handed to the engine and read back through
 * tailOf().
 */
#include "tunnel_peers/runtime_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/storage/data_folder.h"

namespace selvane::peers {

namespace {

std::string randomHex() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes
    // on from what it has.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("No random bytes: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    // High half first, then low: 0x3f becomes "3f", and 8 bytes make 16 digits.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

}  // namespace

std::filesystem::path runtimeFolder() {
  const auto folder = platform::DataFolder::path() / "peers";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Also catches a folder that could not be created, since chmod then fails; the error ignored
  // above is not lost.
  if (::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("The peers' runtime folder cannot be made private: " + folder.string());
  }
  return folder;
}

std::filesystem::path privatePath(const std::filesystem::path& folder, const std::string& prefix,
                                  const std::string& suffix) {
  return folder / (prefix + "-" + randomHex() + suffix);
}

std::filesystem::path writePrivateFile(const std::filesystem::path& folder, const std::string& prefix,
                                       const std::string& suffix, const std::string& content) {
  const auto path = privatePath(folder, prefix, suffix);
  // O_EXCL makes the open fail if the name exists, and the mode applies from creation, so the
  // content is never readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("A private file cannot be created: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Removes the partly written file, so a caller never finds a truncated one.
    if (n <= 0) {
      ::close(fd);
      std::filesystem::remove(path);
      throw std::runtime_error("A private file cannot be written");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

std::string tailOf(const std::filesystem::path& file, std::size_t maxBytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
  // A 10000-byte file with a limit of 4096 is read from 5904; a shorter one from its start.
  const std::size_t start = size > maxBytes ? size - maxBytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string text(size - start, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only the bytes really read, in case the file shrank after it was measured.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace selvane::peers
