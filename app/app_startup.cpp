#include "app/app_startup.h"

#include <exception>
#include <string>
#include <utility>

#include "app/core/api/api_client.h"
#include "app/core/api/api_service.h"
#include "app/core/config/configuration_check.h"
#include "app/core/services/ad_mob_service.h"
#include "app/core/services/api_domain_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/update_service.h"
#include "app/core/services/vpn_notification_service.h"
#include "app/core/services/vpn_service.h"
#include "platform/ads/mobile_ads.h"
#include "platform/config/config_file.h"
#include "platform/identity/identity_service.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {
namespace {

using async::Future;

// Runs `step` (an empty one does nothing), turning a throw while it starts
// (making its service, for instance) into its failure.
Future<void> start(const StartupServices::Step& step) {
  if (!step) return async::makeReadyFuture();
  try {
    Future<void> running = step();
    return running.valid() ? running : async::makeReadyFuture();
  } catch (...) {
    return async::makeErrorFuture<void>(std::current_exception());
  }
}

// One service step: bounded and guarded on its own. (Callers pass named
// steps and plain texts: GCC 12 destroys temporaries of a co_await's
// full-expression twice.)
Future<void> guardedStep(StartupServices::Step step, async::Duration bound, const char* timedOutLine,
                         const char* failedPrefix) {
  try {
    Future<void> bounded = async::timeout(start(step), bound);
    co_await bounded;
  } catch (const async::TimeoutException&) {
    debugPrint(timedOutLine);
  } catch (...) {
    debugPrint(failedPrefix + describeException(std::current_exception()));
  }
}

// Asks for `permission` only when it is plainly denied; the answer is not
// looked at.
Future<void> requestIfDenied(StartupServices services, AppPermission permission) {
  if (!services.permissionStatus) co_return;
  Future<PermissionStatus> asking = services.permissionStatus(permission);
  const PermissionStatus status = co_await asking;
  if (status == PermissionStatus::denied && services.requestPermission) {
    Future<PermissionStatus> request = services.requestPermission(permission);
    co_await request;
  }
}

Future<void> requestPermissions(StartupServices services) {
  Future<void> battery = requestIfDenied(services, AppPermission::ignoreBatteryOptimizations);
  co_await battery;
  Future<void> notification = requestIfDenied(services, AppPermission::notification);
  co_await notification;
}

Future<void> runSequence(StartupServices s) {
  // 1. The configuration file. A late load goes on; a failure ends the sequence.
  try {
    Future<void> loading = async::timeout(start(s.loadConfiguration), StartupBounds::configuration);
    co_await loading;
  } catch (const async::TimeoutException&) {
    debugPrint("⚠️ Environment variables loading timed out");
  }

  // 2. The identity and push services; a late start counts as a failure.
  try {
    Future<void> identity = async::timeout(start(s.initializeIdentity), StartupBounds::identity, "Firebase init timed out");
    co_await identity;
  } catch (...) {
    debugPrint("Firebase initialization error: " + describeException(std::current_exception()));
  }

  // 3. The ads SDK; without it the app runs without ads.
  try {
    Future<void> ads = async::timeout(start(s.initializeAdsSdk), StartupBounds::adsSdk);
    co_await ads;
    debugPrint("✅ Mobile Ads initialized");
  } catch (const async::TimeoutException&) {
    debugPrint("⚠️ Mobile Ads initialization timed out - continuing without ads");
  } catch (...) {
    debugPrint("⚠️ Mobile Ads initialization failed: " + describeException(std::current_exception()) +
               " - continuing without ads");
  }

  // 4-6. The backend clients on the base URL chosen last (local reads only).
  try {
    Future<void> restoring = start(s.restoreLastDomain);
    co_await restoring;
  } catch (...) {
    debugPrint("⚠️ Failed to restore API domain: " + describeException(std::current_exception()));
  }
  try {
    if (s.initializeApiService) s.initializeApiService();
  } catch (...) {
    debugPrint("⚠️ ApiService initialization failed: " + describeException(std::current_exception()));
  }
  try {
    Future<void> client = start(s.initializeApiClient);
    co_await client;
  } catch (...) {
    debugPrint("⚠️ ApiClient initialization failed: " + describeException(std::current_exception()));
  }

  // 7. The base-URL probe: waited for only when nothing was restored.
  bool restored = false;
  try {
    restored = s.domainWasRestored && s.domainWasRestored();
  } catch (...) {
    debugPrint("⚠️ Could not tell whether an API address was restored: " +
               describeException(std::current_exception()));
  }
  if (restored) {
    Future<void> probe = start(s.probeDomains);
    probe.onComplete([](const Future<void>& done) {
      if (done.hasError()) debugPrint("⚠️ API domain probe failed: " + describeException(done.error()));
    });
  } else {
    Future<void> probe =
        guardedStep(s.probeDomains, StartupBounds::domainProbe, "⚠️ API domain probe timed out", "⚠️ API domain probe failed: ");
    co_await probe;
  }

  // 8-13. The connection core, the app's services and the permissions.
  const StartupServices::Step permissions = [s] { return requestPermissions(s); };
  const struct {
    const StartupServices::Step& step;
    async::Duration bound;
    const char* timedOut;
    const char* failed;
  } bounded[] = {
      {s.initializeVpnService, StartupBounds::service, "⚠️ VPN service initialization timed out",
       "⚠️ VPN service initialization failed: "},
      {s.initializeAdMobService, StartupBounds::service, "⚠️ AdMob service initialization timed out",
       "⚠️ AdMob service initialization failed: "},
      {s.initializeVpnNotificationService, StartupBounds::service,
       "⚠️ VPN notification service initialization timed out", "⚠️ VPN notification service initialization failed: "},
      {s.initializeNotificationService, StartupBounds::service, "⚠️ Notification service initialization timed out",
       "⚠️ Notification service initialization failed: "},
      {s.initializeUpdateService, StartupBounds::service, "⚠️ Update service initialization timed out",
       "⚠️ Update service initialization failed: "},
      {permissions, StartupBounds::permissions, "⚠️ Permission requests timed out", "⚠️ Permission requests failed: "},
  };
  for (const auto& b : bounded) {
    Future<void> step = guardedStep(b.step, b.bound, b.timedOut, b.failed);
    co_await step;
  }

  debugPrint("✅ App initialization completed");
}

}  // namespace

Future<void> initializeApp(StartupServices services) {
  try {
    Future<void> sequence = runSequence(std::move(services));
    co_await sequence;
  } catch (...) {
    debugPrint("❌ App initialization error: " + describeException(std::current_exception()));
  }
}

namespace {

std::optional<ConfigurationIssue>& issue() {
  static std::optional<ConfigurationIssue> current;
  return current;
}

// Loads the file the host chose, else the first found in the standard places.
// A file is put in force only when its values pass the check: an unusable one
// is unloaded at once, so nothing is ever sent with its values, and the issue
// is kept for the window to show. Either failure is the sequence's one error line.
Future<void> loadConfigurationFile() {
  issue().reset();
  platform::ConfigFile::unload();
  const std::optional<std::filesystem::path> found = platform::ConfigFile::locate();
  if (!found) {
    issue() = ConfigurationIssue{.kind = ConfigurationIssue::Kind::missing,
                                 .files = platform::ConfigFile::standardLocations()};
    std::string places;
    for (const auto& place : issue()->files) places += (places.empty() ? "" : ", ") + place.string();
    throw platform::ConfigFileException("no configuration file found (looked in " + places +
                                        "; or start the app with --config FILE)");
  }
  const std::string file = found->string();
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*found, error))) {
    issue() = ConfigurationIssue{.kind = ConfigurationIssue::Kind::missing, .files = {*found}};
  }
  try {
    Future<void> loading = platform::ConfigFile::load(*found);
    co_await loading;
  } catch (const std::exception& e) {
    if (!issue()) issue() = ConfigurationIssue{.kind = ConfigurationIssue::Kind::unusable, .files = {*found}, .problem = e.what()};
    throw;
  }
  if (auto problem = configurationProblem(platform::ConfigFile::values())) {
    platform::ConfigFile::unload();
    issue() = ConfigurationIssue{.kind = ConfigurationIssue::Kind::unusable, .files = {*found}, .problem = *problem};
    throw platform::ConfigFileException("Configuration file " + file + " is not usable: " + *problem);
  }
  if (platform::ConfigFile::isOpenToOthers(*found)) {
    debugPrint("⚠️ Configuration file " + file + " can be read by other users; it holds the API token (chmod 600 it)");
  }
  debugPrint("✅ Configuration loaded from " + file);
}

}  // namespace

const std::optional<ConfigurationIssue>& configurationIssue() { return issue(); }

StartupServices productionStartupServices() {
  StartupServices s;
  s.loadConfiguration = [] { return loadConfigurationFile(); };
  // The identity service of this desktop answers "unavailable" to sign-ins
  // through the identity provider; making it is all there is to start.
  s.initializeIdentity = [] {
    (void)platform::identity::IdentityService::instance();
    return async::makeReadyFuture();
  };
  s.initializeAdsSdk = [] { return platform::MobileAds::instance().initialize(); };
  s.restoreLastDomain = [] { return ApiDomainService::instance().restoreLastDomain(); };
  s.initializeApiService = [] { ApiService::instance().initialize(); };
  s.initializeApiClient = [] { return ApiClient::instance().initialize(); };
  s.domainWasRestored = [] { return ApiDomainService::instance().activeDomain().has_value(); };
  s.probeDomains = [] { return ApiDomainService::instance().probeAndSelect(); };
  s.initializeVpnService = [] { return VpnService::instance().initialize(); };
  s.initializeAdMobService = [] { return AdMobService::instance().initialize(); };
  s.initializeVpnNotificationService = [] { return VpnNotificationService::instance().initialize(); };
  s.initializeNotificationService = [] { return NotificationService::instance().initialize(); };
  s.initializeUpdateService = [] { return UpdateService::instance().initialize(); };
  // A desktop has no battery-optimisation switch and shows notifications
  // without asking: nothing is denied, so nothing is asked.
  s.permissionStatus = [](AppPermission) { return async::makeReadyFuture(PermissionStatus::granted); };
  s.requestPermission = [](AppPermission) { return async::makeReadyFuture(PermissionStatus::granted); };
  return s;
}

}  // namespace selvane::app
