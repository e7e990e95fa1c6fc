#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace selvane::platform {

// The app's private data folder: `$XDG_DATA_HOME/selvane-vpn` (or
// `~/.local/share/selvane-vpn`), or the folder given with `--data-dir`.
// Every store of the app keeps its files here; it is created 0700.
class DataFolder {
 public:
  // The folder in force; created (0700) on first use.
  static const std::filesystem::path& path();

  // Uses `folder` from now on (tests, `--data-dir`); created 0700.
  static void use(const std::filesystem::path& folder);

  // The `--data-dir DIR` or `--data-dir=DIR` value of a command line, if any.
  static std::optional<std::filesystem::path> fromArguments(const std::vector<std::string>& arguments);

  // The default folder from the environment, without creating it.
  static std::filesystem::path defaultPath();
};

}  // namespace selvane::platform
