// App-group values: a group identifier and a key and value of any bytes go
// through the store (a real SQLite file) and come back as written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "netext/app_group_store.h"
#include "platform/storage/data_folder.h"

using selvane::netext::AppGroupStore;

namespace {

// Memory-backed when the system has it: the store flushes every write.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Cleanup scratch{[] {
    const auto folder = scratchFolder() / ("selvane-group-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    selvane::platform::DataFolder::use(folder);
    return folder;
  }()};
  const std::string input(reinterpret_cast<const char*>(data), size);
  // identifier \n key \n value
  const auto first = input.find('\n');
  const auto second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
  const std::string group = input.substr(0, first);
  (void)AppGroupStore::isValidGroupIdentifier(group);
  if (second == std::string::npos) return 0;
  const std::string key = input.substr(first + 1, second - first - 1);
  const std::string value = input.substr(second + 1);
  auto store = AppGroupStore::suite("group.fuzz.selvane");
  if (!store) return 0;
  if (store->set(key, value)) {
    const auto back = store->stringForKey(key);
    if (!back || *back != value) __builtin_trap();
  }
  store->removeObject(key);
  return 0;
}
