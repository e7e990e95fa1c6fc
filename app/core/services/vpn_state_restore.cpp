#include <string>

#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/vpn_service_core.h"

// Taking over the saved connection after a restart: the adaptive tunnel's
// watch is reattached, else an engine that reports its tunnel running keeps
// the saved node and start; otherwise the saved state is cleared.

namespace selvane::app {

using async::Future;
using platform::DateTime;
using namespace service_core;

Future<void> VpnService::Core::clearSavedStateQuietly() {
  Future<void> clearing = persistence.clearVpnState();
  if (auto cleared = co_await async::settled(clearing); !cleared) {
    noteFailure("The saved connection could not be cleared", cleared.error);
  }
}

Future<void> VpnService::Core::loadSavedVpnState() {
  auto keep = shared_from_this();
  // A connect begun while the restore waits (auto-connect at start does not
  // wait for it) owns the state from then on: a restore that finds nothing
  // must not set it back to disconnected under a tunnel being made.
  const int generation = connectGeneration;
  auto overtaken = [this, generation] { return connectGeneration != generation; };
  bool failed = false;
  try {
    const SavedVpnState saved = co_await persistence.loadVpnState();
    std::weak_ptr<Core> weak = weak_from_this();
    const std::optional<VpnServer> server = saved.server;
    const std::optional<DateTime> startTime = saved.startTime;
    std::optional<std::string> word;
    if (MobileAdaptiveTunnel* driver = adaptiveTunnel()) {
      MobileAdaptiveTunnel::StatusCallback callback = [weak, generation, server,
                                                       startTime](const std::string& status) {
        auto core = weak.lock();
        if (!core || core->disposed || core->connectGeneration != generation) return;
        if (!core->adaptiveActive()) {
          core->roads.adaptive().setActive(true);
          core->currentServer = server;
          core->connectedAt = startTime ? *startTime : DateTime::now();
        }
        core->roads.adaptive().onStatusWord(status, generation);
      };
      Future<std::optional<std::string>> restoring = driver->restore(std::move(callback));
      word = co_await restoring;
    }
    if (disposed || overtaken()) co_return;
    if (word) {
      startStatusUpdater();
      co_return;
    }
    if (!saved.isConnected) {
      if (overtaken()) co_return;
      state = VpnState::disconnected;
      co_await persistence.clearVpnState();
      co_return;
    }
    // Each engine that may hold the saved connection is asked: OpenVPN's,
    // and the one of the saved node's road.
    std::vector<Road> candidates = {Road::openVpn};
    if (server) {
      const Road road = roadOf(*server);
      if (road != Road::openVpn && road != Road::adaptive) candidates.push_back(road);
    }
    bool running = false;
    for (const Road road : candidates) {
      if (running || disposed) break;
      Future<bool> asking = roads.of(road).reportsRunning();
      auto answer = co_await async::settled(asking);
      running = answer && *answer;
    }
    if (disposed || overtaken()) co_return;
    if (running) {
      currentServer = server;
      connectedAt = startTime ? *startTime : DateTime::now();
      state = VpnState::connected;
      startStatusUpdater();
    } else {
      state = VpnState::disconnected;
      co_await persistence.clearVpnState();
    }
  } catch (...) {
    noteFailure("The saved connection could not be restored", std::current_exception());
    failed = true;
  }
  if (failed && !disposed && !overtaken()) {
    state = VpnState::disconnected;
    co_await clearSavedStateQuietly();
  }
}

}  // namespace selvane::app
