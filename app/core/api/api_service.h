#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/ad_mob_config.h"
#include "app/core/api/server_list.h"
#include "app/core/api/server_load_diagnostic.h"
#include "app/core/api/vpn_server.h"
#include "platform/http/http_client.h"
#include "toolkit/async/future.h"

namespace selvane::app {

// The app's main client of the REST backend: the catalogue, node
// configurations, connection logs, ad and notification settings, update
// information, push registration, account deletion, and the public-IP lookup.
//
// Failures: fixed messages as ApiException ("Exception: <message>"); failures
// of the HTTP client (network, time-outs, statuses of 400 and above) pass as
// platform::http::HttpException; the catalogue fails with
// ServerListLoadException. The logging calls never fail.
class ApiService {
 public:
  using Json = nlohmann::ordered_json;

  static constexpr const char* kProtocolsPath = "/api/v1/servers/protocols";
  static constexpr const char* kLegacyListPath = "/api/v1/list";
  // The request flag that keeps the 429 repeat away from catalogue requests.
  static constexpr const char* kServerListDiagnosticFlag = "serverListDiagnostic";

  // The one instance, made on first use with a plain client.
  static ApiService& instance();
  // Drops the instance, so the next instance() makes a fresh one (tests).
  static void resetInstance();

  // (Re)builds the configured client on the base URL active now. Never throws;
  // a failure leaves the service uninitialised.
  void initialize();
  bool isInitialized() const { return initialized_; }
  // The client requests start on now (a copy shares it).
  platform::http::HttpClient client() const { return client_; }

  async::Future<AdMobConfig> getAdIds();
  async::Future<Json> getAdmobSettings();
  async::Future<Json> getNotificationSettings();
  // The "data" object of the update information ({} when absent or null).
  async::Future<Json> getUpdateInfo(std::string version);
  async::Future<void> registerFcmToken(std::string token, std::string deviceId, std::optional<std::string> userId);
  // The node's OpenVPN configuration text ("" when the backend has none).
  async::Future<std::string> getServerConfig(std::int64_t serverId);
  async::Future<void> logConnect(std::string serverId, std::string deviceId);
  async::Future<void> logDisconnect(std::string serverId, std::string deviceId, std::chrono::milliseconds duration);
  // Never fails: {"success": false, ...} describes every failure.
  async::Future<Json> deleteAccount(std::string userId);
  // The first acceptable answer of the three lookup services.
  async::Future<Json> getPublicIp();

  // The protocol-aware catalogue, falling back to the legacy list. The
  // records are read once and handed on shared, never copied on the way.
  async::Future<ServerList> getServersWithProtocols();
  // The legacy list alone.
  async::Future<std::vector<VpnServer>> getServers();

  // The rows of a catalogue answer: a list, or the list under "data";
  // anything else throws platform::json::JsonFormatError.
  static const Json& serverRows(const Json& body);
  // Every row of `body` as a record (all or nothing).
  static std::vector<VpnServer> readServers(const Json& body, bool withProtocols);

  // The "Authorization" entry for a backend call, or no entry.
  static async::Future<platform::http::HttpHeaders> authHeader();

 private:
  ApiService();
  void ensureInitialized();
  async::Future<platform::http::HttpResponse> makeRequestWithFallback(std::string path);

  platform::http::HttpClient client_;
  bool initialized_ = false;
};

}  // namespace selvane::app
