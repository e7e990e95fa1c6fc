#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netext/error.h"
#include "netext/vpn_status.h"
#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::platform {
class SecureStore;
}

namespace selvane::netext {

class Keychain;
class NEVPNManager;

namespace detail {
struct FrameworkCore;
std::shared_ptr<FrameworkCore> currentCore();
}  // namespace detail

// The bundle identifiers of the two tunnel extensions and their app groups.
inline constexpr const char* kOpenVpnExtensionBundleId = "com.app.selvanevpnbh.VPNExtension";
inline constexpr const char* kOpenVpnAppGroup = "group.com.app.selvanevpnbh";
inline constexpr const char* kWireGuardExtensionBundleId = "com.selvanevpn.wireguard.extension";
inline constexpr const char* kWireGuardAppGroup = "group.com.selvanevpn";

// A packet-tunnel extension the system can start: its executable and the app
// group it may use when its profile names none.
struct ExtensionInfo {
  std::filesystem::path executable;
  std::string appGroup;
};

// How a simulated extension behaves once started (see docs/netext.md).
struct Scenario {
  enum class Kind {
    succeed,  // comes up and stays up
    failAuthentication,  // refuses the credentials and ends
    stall,  // stays "connecting" for ever
    drop,  // comes up, then ends after `afterTicks` ticks (0: only when told)
    reassert,  // comes up, reasserts after `afterTicks` ticks (0: only when told), back up one tick later
  };
  Kind kind = Kind::succeed;
  int afterTicks = 0;
  bool operator==(const Scenario&) const = default;
};
// "succeed", "fail-auth", "stall", "drop", "reassert".
const char* scenarioName(Scenario::Kind kind);
std::optional<Scenario::Kind> scenarioKindNamed(std::string_view name);

// Framework operations, for fault injection and the call record.
enum class Operation {
  loadAll,
  load,
  save,
  remove,
  start,
  stop,
  sendProviderMessage,
  keychainAdd,
  keychainCopy,
  keychainUpdate,
  keychainDelete,
};

enum class LoadAllOrder { oldestFirst, newestFirst };
enum class PermissionAnswer { allow, deny };

// The tunnel that runs now (at most one).
struct RunningTunnel {
  std::string profileIdentifier;
  std::string providerBundleIdentifier;  // empty for the personal VPN
  std::int64_t pid = 0;  // 0 for the personal VPN, which runs in-process
  NEVPNStatus status = NEVPNStatus::invalid;
};

// The phone's VPN framework, on Linux: saved profiles, their connections and
// status notifications, the tunnel extensions as separate processes, the
// keychain, and the controls tests need (scenarios, ticks, failures on demand,
// the permission prompt).
//
// Profiles are kept in "netext/profiles.json" (0600) of the data folder, so a
// new instance on the same folder (an app restart) finds them. A tunnel
// extension outlives the instance that started it; the next instance finds it
// through "netext/run/tunnel.json" and talks to it again.
//
// Constructing an instance installs it as the one in force (what
// NETunnelProviderManager, NEVPNManager::shared() and Keychain::standard()
// use) until it is destroyed; without one, current() makes a default instance.
// Profile objects keep to the instance that made them: once it is gone their
// operations fail with systemUnavailable.
//
// Used on the loop's thread. Completions, provider-message answers and
// main-queue notifications arrive on the loop; status notifications are
// posted on the loop's thread.
class VpnFramework {
 public:
  struct Options {
    // Default: platform::DataFolder::path().
    std::optional<std::filesystem::path> dataFolder;
    // Default: defaultExtensions().
    std::optional<std::map<std::string, ExtensionInfo>> extensions;
    // Default: platform::SecureStore::instance(). Not owned.
    platform::SecureStore* secureStore = nullptr;
    // How long an extension may take to start answering, and to end after a stop.
    async::Duration launchTimeout = std::chrono::seconds(10);
    async::Duration stopTimeout = std::chrono::seconds(5);
    // How long a tunnel may stay "connecting" before the system gives up on
    // it: it is stopped and ends disconnected.
    async::Duration connectTimeout = std::chrono::seconds(60);
    // When set, the running tunnel is ticked at this period of scheduler time
    // (the host uses one second; tests tick by hand).
    std::optional<async::Duration> tickInterval;
    // Scripted extensions (a simulation: no device, no traffic protected)
    // instead of the real engines; for tests and demos only. Nothing: what
    // the environment variable SELVANE_SIMULATED_TUNNELS says (see
    // simulationFromEnvironment), else the real engines.
    std::optional<bool> simulatedTunnels;
  };

  VpnFramework();
  explicit VpnFramework(Options options);
  // Leaves a running extension running (it belongs to the system, not to the app).
  ~VpnFramework();
  VpnFramework(const VpnFramework&) = delete;
  VpnFramework& operator=(const VpnFramework&) = delete;

  static VpnFramework& current();

  // The two extensions, with executables beside this library.
  static std::map<std::string, ExtensionInfo> defaultExtensions();

  Keychain& keychain();

  // Completes once a tunnel left by an earlier instance has been found again
  // (or found gone). Profile operations wait for it on their own.
  async::Future<void> ready() const;

  std::optional<RunningTunnel> runningTunnel() const;
  std::filesystem::path profileFile() const;
  std::filesystem::path runtimeFile() const;

  // ---- test controls ----

  // The next call of `operation` fails with `error` (default: an injected
  // failure naming the operation); several are used up in order.
  void failNext(Operation operation, std::optional<Error> error = std::nullopt);
  // Every call of `operation` fails until called with nothing.
  void failAll(Operation operation, std::optional<Error> error);
  void clearFailures();

  // The answer of the permission prompt shown at the first save. Default allow.
  void setPermissionAnswer(PermissionAnswer answer);
  int permissionPromptCount() const;
  bool permissionGranted() const;

  void setLoadAllOrder(LoadAllOrder order);

  // Whether tunnels started from now on are simulated.
  bool simulatedTunnels() const;
  // The scenario of the simulated tunnels started from now on; nothing: the
  // one SELVANE_SIMULATED_TUNNELS names, else succeed. Has no effect on
  // real engines.
  void setScenario(std::optional<Scenario> scenario);

  // Every call so far, in order.
  const std::vector<Operation>& calls() const;
  int callCount(Operation operation) const;

  // One tick of the running tunnel (its counters and scenario advance);
  // completes once the extension has written its store. Nothing runs: completes at once.
  async::Future<void> tick();
  // Tell the running tunnel to drop, reassert or stall now.
  async::Future<void> dropTunnel();
  async::Future<void> reassertTunnel();
  async::Future<void> stallTunnel();
  // Kills the running extension process (a crash); completes once it is gone.
  async::Future<void> killTunnelProcess();
  // Stops whatever runs and completes once it has ended (test tear-down).
  async::Future<void> stopAllTunnels();

  // Gives `manager`'s saved profile the status `status` (any value, also out
  // of range) and posts the change; the next real change replaces it.
  void forceStatus(const NEVPNManager& manager, NEVPNStatus status);

 private:
  friend std::shared_ptr<detail::FrameworkCore> detail::currentCore();
  std::shared_ptr<detail::FrameworkCore> core_;
  VpnFramework* previous_ = nullptr;
};

// The name of the switch that asks for simulated tunnels.
inline constexpr const char* kSimulatedTunnelsVariable = "SELVANE_SIMULATED_TUNNELS";

// What SELVANE_SIMULATED_TUNNELS asks for. Unset, empty or "0": real
// engines (nothing). "1": simulated, scenarios as tests set them. A scenario
// ("succeed", "fail-auth", "stall", "drop 3", "reassert 2"): simulated,
// with that scenario unless a test sets another. Any other value is
// refused (a warning; real engines), so a typo never fakes a tunnel.
struct Simulation {
  std::optional<Scenario> scenario;
};
std::optional<Simulation> simulationFromEnvironment();

// Whether `pid` names a live process (not a zombie).
bool processAlive(std::int64_t pid);

}  // namespace selvane::netext
