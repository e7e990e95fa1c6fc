/*
 * Connects the process-wide services to the state providers that the rest of the app watches. The
 * service providers hand out plain pointers to singletons, and the providers for servers, VPN
 * state, speed and IP address reach their service by watching those. Two coroutines do the
 * fetching: loadServers() tries once and passes failures on, while lookUpIpAddress() retries and
 * can be stopped. A successful IP lookup also updates the user's country in ServerSelection.
 */
#include "app/core/providers/app_providers.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/core/api/api_service.h"
#include "app/core/services/server_selection.h"
#include "app/core/services/vpn_service.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {

constexpr int kIpAttempts = 3;
constexpr auto kIpRetryDelay = std::chrono::milliseconds(1500);

// Logs the outcome and rethrows, so a failed fetch shows in serversProvider as an error and not as
// an empty list.
async::Future<ServerList> loadServers(ApiService* api) {
  debugPrint("🌐 Fetching servers from API...");
  try {
    // Shared from the reader on: the records are never copied.
    ServerList servers = co_await api->getServersWithProtocols();
    debugPrint("✅ Successfully loaded " + std::to_string(servers.size()) + " servers");
    co_return servers;
  } catch (...) {
    const auto error = std::current_exception();
    debugPrint("❌ Error loading servers: " + describeException(error));
    // The failure carries no stack of its own here; its type names where it came from.
    debugPrint(std::string("🔍 Stack trace: ") + "ApiService.getServersWithProtocols");
    std::rethrow_exception(error);
  }
}

}  // namespace

// Makes up to three attempts with 1500 ms between them, so a lookup that keeps failing spends 3000
// ms in pauses before it throws. Parsing happens inside the try, so an unreadable answer uses up
// an attempt just like a failed request.
async::Future<IpAddressInfo> lookUpIpAddress(std::function<async::Future<nlohmann::ordered_json>()> lookup,
                                             async::Future<void> stop) {
  for (int attempt = 1;; ++attempt) {
    try {
      nlohmann::ordered_json answer = co_await async::unlessStopped(lookup(), stop);
      IpAddressInfo info = IpAddressInfo::fromJson(answer);
      ServerSelection::updateUserCountry(info.countryCode);
      // Must come before the catch-all, which would otherwise count a stop as a failed attempt and
      // carry on.
      co_return info;
    } catch (const async::CancelledException&) {
      throw;
    } catch (...) {
      // Tried again after a pause; after the last attempt the lookup fails.
      if (attempt >= kIpAttempts) throw std::runtime_error("Failed to get IP address");
    }
    // Placed after the handlers because co_await is not allowed inside a catch block. The pause
    // watches stop too, so disposal need not wait it out.
    co_await async::unlessStopped(async::delay(kIpRetryDelay), stop);
  }
}

const state::Provider<VpnService*> vpnServiceProvider([](state::Ref) { return &VpnService::instance(); },
                                                      "vpnServiceProvider");
const state::Provider<ApiService*> apiServiceProvider([](state::Ref) { return &ApiService::instance(); },
                                                      "apiServiceProvider");
const state::Provider<NetworkSpeedService*> networkSpeedServiceProvider(
    [](state::Ref) { return &NetworkSpeedService::instance(); }, "networkSpeedServiceProvider");

const state::FutureProvider<ServerList> serversProvider(
    [](state::Ref ref) { return loadServers(ref.watch(apiServiceProvider)); }, "serversProvider");

const state::Provider<std::shared_ptr<const std::vector<VpnServer>>> sharedServersProvider(
    [](state::Ref ref) {
      // Watching reruns this when serversProvider changes. While there is no value, as during the
      // first load, the vector of an empty ServerList stands in, so watchers need not deal with
      // the loading state.
      const auto servers = ref.watch(serversProvider);
      return servers.valueOrNull() ? servers.valueOrNull()->shared() : ServerList().shared();
    },
    "sharedServersProvider");

const state::StreamProvider<VpnState> vpnStateProvider(
    [](state::Ref ref) { return ref.watch(vpnServiceProvider)->vpnStateStream(); }, "vpnStateProvider");

const state::StreamProvider<std::optional<VpnStatus>> vpnStatusProvider(
    [](state::Ref ref) { return ref.watch(vpnServiceProvider)->vpnStatusStream(); }, "vpnStatusProvider");

const state::StreamProvider<NetworkSpeedData> networkSpeedProvider(
    [](state::Ref ref) { return ref.watch(networkSpeedServiceProvider)->speedStream(); }, "networkSpeedProvider");

const state::FutureProvider<IpAddressInfo> ipAddressProvider(
    [](state::Ref ref) {
      ApiService* api = ref.watch(apiServiceProvider);
      // The lookup and its retries end with the provider.
      async::Completer<void> stop;
      // The captured copy completes the same future that the lookup receives, ending a pending
      // request or pause. The lambda is mutable because tryComplete() is called on its own copy.
      ref.onDispose([stop]() mutable { stop.tryComplete(); });
      // The request is passed as a function because each attempt needs a new one. It captures the
      // pointer by value, as later attempts run after this callback has returned.
      return lookUpIpAddress([api] { return api->getPublicIp(); }, stop.future());
    },
    "ipAddressProvider");

// Plain settable state that starts empty; unlike ipAddressProvider, it fetches nothing itself.
const state::StateProvider<std::optional<IpAddressInfo>> originalLocationProvider(
    [](state::Ref) { return std::optional<IpAddressInfo>(); }, "originalLocationProvider");

}  // namespace selvane::app
