#pragma once

// The one object that turns "connect to this node" into a running tunnel and
// tells the rest of the app what the connection is doing. It owns the four
// protocol engines, the adaptive-tunnel driver and the saved connection
// state, and broadcasts the state, one-second traffic samples and relay
// notices on three streams.
//
// Every road is asynchronous and interleaves at each wait. Two counters tell
// a late continuation that it has been overtaken: the connect generation,
// raised by every connect and disconnect, and the relay run id, raised when a
// relay run starts or ends. An overtaken road returns false and changes nothing.
//
// Loop thread only. The process-wide instance lives as long as the process.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/core/api/vpn_server.h"
#include "app/core/services/vpn_state.h"
#include "app/core/services/vpn_status.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace selvane::channels {
class BinaryMessenger;
}
namespace selvane::platform {
class HostResolver;
class LocalNotifications;
class VendorIdentifier;
}  // namespace selvane::platform

namespace selvane::app {

class MobileAdaptiveTunnel;
class VpnBackend;
class VpnStatePersistenceService;

class VpnService {
 public:
  // What the service works with; each null member means the process-wide one.
  struct Dependencies {
    channels::BinaryMessenger* messenger = nullptr;  // the app end of the engines' channels
    VpnBackend* backend = nullptr;                   // ApiService and ApiClient
    platform::LocalNotifications* notifications = nullptr;
    VpnStatePersistenceService* persistence = nullptr;
    platform::HostResolver* resolver = nullptr;  // node names of the adaptive tunnel
    platform::VendorIdentifier* vendor = nullptr;  // the device-id source
  };

  // How long a native engine may take to answer a call other than connect
  // (initialize, stage, disconnect, isServiceRunning) before the service goes
  // on without the answer.
  static constexpr std::chrono::seconds kEngineCallTimeout{3};
  // The longest wait for one relay route's outcome.
  static constexpr std::chrono::seconds kRelayRouteTimeout{75};
  // The OpenConnect road's wait for its tunnel.
  static constexpr std::chrono::seconds kOpenConnectTimeout{15};
  // At most this many nodes (the first and its fallbacks) per relay run.
  static constexpr int kMaxRelayNodes = 4;
  static constexpr int kMaxRelayRecoveries = 5;
  // Notices of relay switches are sent at most this often.
  static constexpr std::chrono::seconds kRelayNoticeInterval{30};
  static constexpr const char* kRelaySwitchNotice = "relay_switch";
  static constexpr const char* kDisconnectAction = "disconnect";

  // The process-wide instance, made on first use on the process-wide
  // channels, backend and stores; it also becomes the status source of the
  // process-wide NetworkSpeedService.
  static VpnService& instance();

  VpnService();
  explicit VpnService(Dependencies dependencies);
  // Ends every road of this instance: timers stop, engines and the driver go,
  // and continuations still under way find themselves overtaken.
  ~VpnService();
  VpnService(const VpnService&) = delete;
  VpnService& operator=(const VpnService&) = delete;

  // Gets the device id, sets up the notifications, makes and initializes the
  // OpenVPN engine (its failures ignored), takes over a tunnel that survived
  // a restart and publishes the state. Never fails: a failure leaves the
  // service not initialized and publishes `disconnected`.
  async::Future<void> initialize();

  // Refreshes the node's connection material, then connects it through its
  // relay routes or directly by protocol, with up to two retries (after 3 and
  // 4 seconds). True once the connect request was accepted (a relay run: once
  // a route connected); false when it failed or was overtaken. Never fails.
  async::Future<bool> connectToServer(VpnServer node, int retryCount = 0);

  // Ends the relay run, stops the engines (or the adaptive tunnel), waits up
  // to 3 seconds for the OpenVPN engine's own report and ends `disconnected`,
  // also when no engine answers. A failure outside the engine calls publishes
  // `error`. Never fails.
  async::Future<void> disconnect();

  // Replaces the OpenVPN engine with a new, initialized one; false when its
  // initialization failed (the new engine is kept).
  async::Future<bool> reconfigureVpn();

  // The current state to each new listener first, then every published change.
  async::Stream<VpnState> vpnStateStream() const;
  // One sample a second while connected (broadcast, no replay).
  async::Stream<std::optional<VpnStatus>> vpnStatusStream() const;
  // "relay_switch" when a relay route or node is switched (at most every 30 s).
  async::Stream<std::string> relayNoticeStream() const;

  VpnState state() const;
  bool isInitialized() const;
  // Node of the running or starting connection.
  const std::optional<VpnServer>& currentServer() const;
  const std::optional<VpnServer>& connectedServer() const { return currentServer(); }
  // Node and endpoint of the active relay run (none outside one).
  const std::optional<VpnServer>& relayServer() const;
  const std::optional<RelayEndpoint>& relayEndpoint() const;
  struct RelaySession {
    std::optional<VpnServer> server;
    std::optional<RelayEndpoint> endpoint;
  };
  RelaySession relaySession() const { return {relayServer(), relayEndpoint()}; }
  // The adaptive tunnel owns the current connection.
  bool adaptiveActive() const;
  bool adaptiveTunnelActive() const { return adaptiveActive(); }
  MobileAdaptiveTunnel& adaptiveTunnel();
  // The adaptive tunnel's failure text ("No available VPN route. ..."), if any.
  std::optional<std::string> adaptiveTunnelError() const;
  // Why the last connect failed or its tunnel ended in error, in the engine's
  // own words (a missing privilege, a node that carried nothing), for the
  // screens; set before the error state is published, cleared by the next
  // connect and by a disconnect.
  const std::optional<std::string>& lastFailure() const;
  std::optional<platform::DateTime> connectedAt() const;
  const std::optional<std::string>& deviceId() const;
  int connectGeneration() const;

  struct Core;  // opaque

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace selvane::app
