#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace selvane::platform {

// One running app per data folder: a second one would attach to the first
// one's tunnel and take its extension's only link, and both would write the
// same stores. The lock is an flock on "instance.lock" in the folder, held
// until the process ends (the kernel lets it go however it ends; the tunnel
// extensions the app starts do not inherit it).
class InstanceLock {
 public:
  static constexpr const char* kFileName = "instance.lock";

  // Takes the lock of `folder` for this process. Nothing when it is ours now
  // (or already was, or the lock file cannot be opened: a warning, and the
  // start goes on); otherwise the one line that says another process holds
  // it (named by its pid when known) and this start ends.
  static std::optional<std::string> take(const std::filesystem::path& folder);
};

}  // namespace selvane::platform
