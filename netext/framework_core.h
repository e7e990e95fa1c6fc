#pragma once

// The inside of VpnFramework, shared with the profile, connection and
// keychain objects (which hold it weakly). Not part of the API.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netext/keychain.h"
#include "netext/ne_vpn_manager.h"
#include "netext/tunnel_link.h"
#include "netext/vpn_framework.h"
#include "toolkit/async/timer.h"

namespace selvane::platform {
class SecureStore;
}

namespace selvane::netext::detail {

enum class ProfileKind { tunnelProvider, personal };

inline constexpr const char* kPersonalProfileId = "personal-vpn";
// Ticks in a row an extension may leave unanswered before it counts as hung.
inline constexpr int kMissedTicksOfAHungExtension = 5;

struct ProfileRecord {
  std::string id;
  ProfileKind kind = ProfileKind::tunnelProvider;
  std::uint64_t order = 0;
  std::optional<std::string> localizedDescription;
  bool enabled = false;
  std::shared_ptr<NEVPNProtocol> protocol;  // the saved copy
};

struct KeychainEntry {
  KeychainAttributes attributes;
  Data reference;
  std::uint64_t order = 0;
};

struct FrameworkCore : std::enable_shared_from_this<FrameworkCore> {
  explicit FrameworkCore(VpnFramework::Options options);
  ~FrameworkCore();
  // Reads the saved state and looks for a tunnel left running.
  void start();

  // ---- places ----
  VpnFramework::Options options;
  std::filesystem::path dataFolder;
  std::filesystem::path netextFolder;
  std::filesystem::path runFolder;
  std::filesystem::path profilePath;
  std::filesystem::path keychainPath;
  std::filesystem::path runtimePath;
  std::map<std::string, ExtensionInfo> extensions;
  platform::SecureStore& secureStore();

  // ---- saved profiles ----
  bool permissionGranted = false;
  std::uint64_t nextOrder = 1;
  std::vector<ProfileRecord> profiles;
  const ProfileRecord* findProfile(const std::string& id) const;
  // Writes the given state; throws std::runtime_error.
  void writeProfiles(const std::vector<ProfileRecord>& list, bool granted, std::uint64_t order) const;
  void readProfiles();

  // ---- test controls and call record ----
  std::map<Operation, std::deque<std::optional<Error>>> failNext;
  std::map<Operation, Error> failAll;
  std::vector<Operation> calls;
  PermissionAnswer permissionAnswer = PermissionAnswer::allow;
  int permissionPrompts = 0;
  LoadAllOrder loadAllOrder = LoadAllOrder::oldestFirst;
  std::optional<Scenario> scenario;
  // Scripted extensions instead of real engines (tests, demos), and the
  // scenario the environment switch named.
  bool simulated = false;
  std::optional<Scenario> environmentScenario;
  // Records the call; the failure a test asked for, if any.
  std::optional<Error> takeFailure(Operation operation);

  // ---- readiness ----
  async::Completer<void> readyCompleter;
  // Runs `task` on the loop in a later turn, once ready; not after the core is gone.
  void whenReady(std::function<void(FrameworkCore&)> task, std::function<void()> gone);

  // ---- profile objects ----
  std::vector<std::weak_ptr<NEVPNConnection>> connections;
  std::shared_ptr<NEVPNManager> personalManager;
  std::shared_ptr<NETunnelProviderManager> makeTunnelManager(const std::string& id);
  std::shared_ptr<NEVPNManager> sharedPersonalManager();
  void adopt(const std::shared_ptr<NEVPNManager>& manager);

  void load(std::shared_ptr<NEVPNManager> manager, Completion completion);
  void save(std::shared_ptr<NEVPNManager> manager, ProfileKind kind, Completion completion);
  void remove(std::shared_ptr<NEVPNManager> manager, Completion completion);
  void loadAll(NETunnelProviderManager::LoadAllCompletion completion);

  // ---- status ----
  std::map<std::string, NEVPNStatus> forced;
  NEVPNStatus statusOf(const std::string& id) const;
  // Applies `change`, then posts kNEVPNStatusDidChange for every listed
  // profile whose status it changed.
  // With `deferPosting` the notifications go out in a later turn (changes
  // made inside an API call, so observers never run inside it).
  void updateStatus(const std::vector<std::string>& ids, const std::function<void()>& change,
                    bool deferPosting = false);
  void postStatusChange(const std::string& id);

  // ---- the running tunnel ----
  struct Active {
    std::string profileId;
    std::string bundleId;  // empty: the personal VPN, in-process
    NEVPNStatus status = NEVPNStatus::connecting;
    std::unique_ptr<TunnelLink> link;
    bool stopping = false;
    int ticks = 0;  // personal VPN only
    async::IoToken endIo;  // held while we wait for it to end
    // Held while a real engine connects: its handshake comes in real time,
    // so virtual time must not run ahead to the connect time-out.
    async::IoToken connectIo;
    async::Timer stopTimer;
    // Ends a connect that does not complete in time, as the system does.
    async::Timer connectTimer;
    // Ticks sent that the extension has not answered: one that stops
    // answering (a stopped process) is hung and its tunnel ends.
    bool tickOutstanding = false;
    int missedTicks = 0;
  };
  std::unique_ptr<Active> active;
  struct PendingStart {
    std::string profileId;
    std::optional<StartOptions> options;
  };
  std::optional<PendingStart> pending;
  std::vector<async::Completer<void>> endWaiters;
  async::Timer tickTimer;

  void requestStart(const std::string& id, std::optional<StartOptions> options);
  void requestStop(const std::string& id);
  void launchPending();
  void launch(const PendingStart& start, const ProfileRecord& record);
  void stopActive();
  // Holds the loop's I/O mark until the tunnel has ended, and kills its
  // process when it does not end in time.
  void awaitEnd();
  void endActive();
  void onTunnelStatus(NEVPNStatus status);
  void reattach();
  void writeRuntimeFile(const RuntimeRecord& record);
  void removeRuntimeFile();
  TunnelLink::Callbacks linkCallbacks();
  async::Future<void> sendToTunnel(const std::string& op);
  async::Future<void> tickTunnel();
  void armConnectTimer();
  async::Future<void> whenEnded();
  void sendProviderMessage(const std::string& id, const Data& message, NETunnelProviderSession::ResponseHandler handler);

  // ---- keychain ----
  std::unique_ptr<Keychain> keychain;
  std::vector<KeychainEntry> keychainEntries;
  std::uint64_t keychainNextOrder = 1;
  async::Future<void> keychainTail;
  void readKeychain();
  void writeKeychain(const std::vector<KeychainEntry>& entries, std::uint64_t nextOrder) const;
};

// The core of the framework in force.
std::shared_ptr<FrameworkCore> currentCore();

Error unavailable();

}  // namespace selvane::netext::detail
