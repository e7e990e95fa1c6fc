#pragma once

#include <chrono>
#include <optional>

#include "app/core/api/vpn_server.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"

namespace selvane::platform {
class Preferences;
class SecureStore;
}  // namespace selvane::platform

namespace selvane::app {

// What was saved of the connection: whether a tunnel was up, its node (with
// its credentials put back from the secure store), when it started and how
// long it had lasted.
struct SavedVpnState {
  bool isConnected = false;
  std::optional<VpnServer> server;
  std::optional<platform::DateTime> startTime;  // local
  std::optional<std::chrono::milliseconds> connectionDuration;
};

// Keeps the current connection across restarts of the app. The node goes to
// the preferences in its JSON form without its six secret members
// ("vpn_username", "vpn_password", "v2ray_uuid", "oc_username",
// "oc_password", "provider_payload"); those go to the secure store under
// "vpn_server_secrets", keyed by node id. A node saved by an older form with
// its secrets in the preferences is migrated on the first load.
//
// Saves, loads and clears run one after another in the order they were
// called, so a clear never interleaves with a save.
class VpnStatePersistenceService {
 public:
  static constexpr const char* kConnectedKey = "vpn_connection_state";
  static constexpr const char* kServerKey = "vpn_selected_server";
  static constexpr const char* kStartTimeKey = "vpn_start_time";
  static constexpr const char* kDurationKey = "connection_duration";
  static constexpr const char* kSecretsKey = "vpn_server_secrets";

  // The process-wide service, on the process-wide stores.
  static VpnStatePersistenceService& instance();

  // A service on the given stores (tests); null: the process-wide store, looked
  // up at each use. The stores must outlive the service.
  explicit VpnStatePersistenceService(platform::Preferences* preferences = nullptr,
                                      platform::SecureStore* secureStore = nullptr);
  ~VpnStatePersistenceService();
  VpnStatePersistenceService(const VpnStatePersistenceService&) = delete;
  VpnStatePersistenceService& operator=(const VpnStatePersistenceService&) = delete;

  // Writes the flag, and each of the other members that is given; the others
  // keep their stored values. A preference failure fails the future; a
  // secure-store failure is swallowed (the credentials then stay in memory only).
  async::Future<void> saveVpnState(bool isConnected, std::optional<VpnServer> server = std::nullopt,
                                   std::optional<platform::DateTime> startTime = std::nullopt,
                                   std::optional<std::chrono::milliseconds> connectionDuration = std::nullopt);

  // The saved state; nothing stored gives isConnected false and no members. A
  // node that cannot be read gives no server; the other members still come.
  async::Future<SavedVpnState> loadVpnState();

  // Removes the saved state and the saved node's secrets (other nodes' stay).
  async::Future<void> clearVpnState();

  struct Shared;  // opaque

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace selvane::app
