/*
 * Forwards each backend request of the connection core to one of two process-wide singletons: node
 * material and adaptive reports go to ApiClient, the rest to ApiService. It keeps no state of its
 * own, so results and errors come back in the singleton's future untouched.
 */
#include "app/core/services/vpn_backend.h"

#include "app/core/api/api_service.h"

namespace selvane::app {

namespace {

class ApiVpnBackend final : public VpnBackend {
 public:
  async::Future<nlohmann::ordered_json> getNodeConnection(std::string nodeId) override {
    return ApiClient::instance().getNodeConnection(std::move(nodeId));
  }
  async::Future<std::string> getServerConfig(std::int64_t serverId) override {
    return ApiService::instance().getServerConfig(serverId);
  }
  async::Future<std::vector<VpnServer>> getServers() override { return ApiService::instance().getServers(); }
  async::Future<void> logConnect(std::string serverId, std::string deviceId) override {
    return ApiService::instance().logConnect(std::move(serverId), std::move(deviceId));
  }
  async::Future<void> logDisconnect(std::string serverId, std::string deviceId,
                                    std::chrono::milliseconds duration) override {
    return ApiService::instance().logDisconnect(std::move(serverId), std::move(deviceId), duration);
  }
  async::Future<void> reportAdaptiveStatus(AdaptiveStatusReport report) override {
    return ApiClient::instance().reportAdaptiveStatus(std::move(report));
  }
};

}  // namespace

VpnBackend& VpnBackend::api() {
  // Built on the first call, with thread-safe initialization by the language, and shared by all
  // callers, who get a reference and must not delete it.
  static ApiVpnBackend backend;
  return backend;
}

}  // namespace selvane::app
