// The configuration file's "KEY=value" lines: any text parses to values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/config/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto values = selvane::platform::ConfigFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [key, value] : values) {
    if (key.empty() || value.size() > size) __builtin_trap();
  }
  return 0;
}
