#pragma once

// What the connection core asks of the backend, in one narrow interface: the
// node's fresh connection material, its configuration text, the catalogue for
// relay fallback, the connection logs and the adaptive-status report. The
// process-wide implementation forwards to ApiService and ApiClient; tests give
// a scripted one.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/core/api/vpn_server.h"
#include "toolkit/async/future.h"

namespace selvane::app {

class VpnBackend {
 public:
  virtual ~VpnBackend() = default;

  // ApiClient::getNodeConnection: the "data" object of the node's connection material.
  virtual async::Future<nlohmann::ordered_json> getNodeConnection(std::string nodeId) = 0;
  // ApiService::getServerConfig: the configuration text ("" when there is none).
  virtual async::Future<std::string> getServerConfig(std::int64_t serverId) = 0;
  // ApiService::getServers: the catalogue.
  virtual async::Future<std::vector<VpnServer>> getServers() = 0;
  // ApiService::logConnect / logDisconnect; they never fail.
  virtual async::Future<void> logConnect(std::string serverId, std::string deviceId) = 0;
  virtual async::Future<void> logDisconnect(std::string serverId, std::string deviceId,
                                            std::chrono::milliseconds duration) = 0;
  // ApiClient::reportAdaptiveStatus.
  virtual async::Future<void> reportAdaptiveStatus(AdaptiveStatusReport report) = 0;

  // Forwards to the process-wide ApiService and ApiClient.
  static VpnBackend& api();
};

}  // namespace selvane::app
