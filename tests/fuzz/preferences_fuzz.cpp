// The preferences loader on a damaged file: whatever the file holds, the
// store opens (moving an unreadable file aside) and takes a write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/storage/preferences.h"
#include "toolkit/async/virtual_scheduler.h"

namespace {

// Memory-backed when the system has it: the stores flush every write.
// Removes the scratch folder when the fuzzer ends.
struct Cleanup {
  std::filesystem::path folder;
  ~Cleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

std::filesystem::path scratchFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

const std::filesystem::path& folder() {
  static const Cleanup scratch{scratchFolder() / ("selvane-prefs-fuzz-" + std::to_string(::getpid()))};
  return scratch.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static selvane::async::VirtualScheduler loop;
  std::filesystem::remove_all(folder());
  std::filesystem::create_directories(folder());
  const auto file = folder() / "preferences.json";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  selvane::platform::Preferences prefs(file);
  for (const auto& key : prefs.getKeys()) {
    (void)prefs.getString(key);
    (void)prefs.getInt(key);
    (void)prefs.getDouble(key);
    (void)prefs.getStringList(key);
  }
  loop.run(prefs.setBool("fuzz", true));
  return 0;
}
