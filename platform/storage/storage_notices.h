#pragma once

#include <functional>
#include <string>

namespace selvane::platform {

// What the person should hear of, once, about keeping their data: settings
// that cannot be written (a full disk, a read-only folder) and a sign-in that
// cannot outlive this session (no keyring). The stores raise them; the app's
// shell shows each once as a message on screen.
enum class StorageNotice { settingsNotSaved, signInNotKept };

class StorageNotices {
 public:
  // A write of `store` failed for `reason`: logged with the reason the first
  // time (again only after a write of it succeeded); the settingsNotSaved
  // notice is raised once per process.
  static void writeFailed(const std::string& store, const std::string& reason);
  static void writeSucceeded(const std::string& store);

  // A secret (a sign-in's token) was kept in memory only: signInNotKept,
  // raised once per process.
  static void secretNotKept();

  // `listener` hears every notice raised from now on and, at once, those
  // raised before anyone listened. One listener; an empty one stops.
  static void listen(std::function<void(StorageNotice)> listener);

  // Forgets what was raised and logged (tests).
  static void resetForTesting();
};

}  // namespace selvane::platform
