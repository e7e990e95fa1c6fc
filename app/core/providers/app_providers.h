#pragma once

// The process-wide services and the shared app state that comes from them:
// the node list, the connection state, traffic and speed, the public IP and
// the location seen before connecting. Every provider lives from its first
// use to the end of the process.

#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/ip_address_info.h"
#include "app/core/api/server_list.h"
#include "app/core/api/vpn_server.h"
#include "app/core/services/network_speed_service.h"
#include "app/core/services/vpn_state.h"
#include "app/core/services/vpn_status.h"
#include "toolkit/state/provider.h"

namespace selvane::app {

class ApiService;
class VpnService;

extern const state::Provider<VpnService*> vpnServiceProvider;
extern const state::Provider<ApiService*> apiServiceProvider;
extern const state::Provider<NetworkSpeedService*> networkSpeedServiceProvider;

// The catalogue with protocols, in the backend client's order; its records
// are held once, shared by everything that reads the list.
extern const state::FutureProvider<ServerList> serversProvider;
// The last loaded node list (empty before one loads): the records of
// serversProvider, for the node lists that share them.
extern const state::Provider<std::shared_ptr<const std::vector<VpnServer>>> sharedServersProvider;
// The connection state: the current one first, then every change.
extern const state::StreamProvider<VpnState> vpnStateProvider;
// Traffic samples while connected (no replay: loading until the next one).
extern const state::StreamProvider<std::optional<VpnStatus>> vpnStatusProvider;
extern const state::StreamProvider<NetworkSpeedData> networkSpeedProvider;
// The public IP and its location; three tries 1.5 s apart, then the error
// "Failed to get IP address".
extern const state::FutureProvider<IpAddressInfo> ipAddressProvider;
// Set by the home screen with the public IP seen while not connected.
extern const state::StateProvider<std::optional<IpAddressInfo>> originalLocationProvider;

// The lookup behind ipAddressProvider, on any source of lookup answers; it
// gives up (CancelledException) once `stop` completes.
async::Future<IpAddressInfo> lookUpIpAddress(std::function<async::Future<nlohmann::ordered_json>()> lookup,
                                             async::Future<void> stop = async::Completer<void>().future());

}  // namespace selvane::app
