#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::app {

// What a permission looks like to the app; only `denied` is ever asked again.
enum class PermissionStatus { granted, denied, permanentlyDenied, restricted, limited, provisional };
enum class AppPermission { ignoreBatteryOptimizations, notification };

// The operations the start-up sequence runs, one per step. Production wires
// the process-wide services (productionStartupServices); tests script them.
// An empty operation is a step with nothing to do on this platform.
struct StartupServices {
  using Step = std::function<async::Future<void>()>;

  Step loadConfiguration;
  Step initializeIdentity;
  Step initializeAdsSdk;
  Step restoreLastDomain;
  std::function<void()> initializeApiService;
  Step initializeApiClient;
  // Whether restoreLastDomain found a base URL chosen before.
  std::function<bool()> domainWasRestored;
  Step probeDomains;
  Step initializeVpnService;
  Step initializeAdMobService;
  Step initializeVpnNotificationService;
  Step initializeNotificationService;
  Step initializeUpdateService;
  std::function<async::Future<PermissionStatus>(AppPermission)> permissionStatus;
  std::function<async::Future<PermissionStatus>(AppPermission)> requestPermission;
};

// The bounds of the steps.
struct StartupBounds {
  static constexpr async::Duration configuration = std::chrono::seconds(3);
  static constexpr async::Duration identity = std::chrono::seconds(5);
  static constexpr async::Duration adsSdk = std::chrono::seconds(3);
  static constexpr async::Duration domainProbe = std::chrono::seconds(4);
  static constexpr async::Duration service = std::chrono::seconds(3);
  static constexpr async::Duration permissions = std::chrono::seconds(2);
};

// The process-wide services behind each step.
StartupServices productionStartupServices();

// Why the configuration step put no file in force: none found, or one found
// that cannot be used (unreadable, not a regular file, too large, empty, or
// values that fail the check). The app then shows what is wrong instead of
// its screens, and no request is made with the file's values.
struct ConfigurationIssue {
  enum class Kind { missing, unusable };
  Kind kind = Kind::missing;
  // missing: every place looked in, in order; unusable: the file.
  std::vector<std::filesystem::path> files;
  // unusable: what is wrong, in one line.
  std::string problem;
};

// The issue the last production configuration step found; none when its file
// is in force (or the step has not run).
const std::optional<ConfigurationIssue>& configurationIssue();

// Runs the start-up sequence in its fixed order, each step bounded by its
// time-out and guarded on its own: a step that fails or runs late is logged
// and the next one runs. Only a failure to load the configuration file ends
// the sequence early ("❌ App initialization error: ..."). Never fails; the
// caller shows the root view once it completes.
async::Future<void> initializeApp(StartupServices services);

}  // namespace selvane::app
