/*
 * Creates the three engine peers, registers them with the host's messenger and ends them when the
 * app quits. They live in one function-level static that registration fills, the accessors read
 * and shutdown() empties, so an accessor returns null before the first registration and after a
 * shutdown. Settings from the environment are read during registration.
 */
#include "tunnel_peers/tunnel_peers.h"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/logging/log.h"
#include "tunnel_peers/adaptive_peer.h"
#include "tunnel_peers/runtime_folder.h"
#include "tunnel_peers/openconnect_peer.h"
#include "tunnel_peers/v2ray_peer.h"

namespace selvane::peers {

namespace {

struct Peers {
  std::shared_ptr<V2RayPeer> v2ray;
  std::shared_ptr<OpenConnectPeer> openConnect;
  std::shared_ptr<AdaptivePeer> adaptive;
};

Peers& peers() {
  static Peers all;
  return all;
}

std::optional<int> portFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  try {
    std::size_t used = 0;
    const int port = std::stoi(text, &used);
    // The whole text must be the number: for "8080x" stoi stops after 4 of 5 characters, so it is
    // refused. Text that is no number, or too large for an int, throws and ends at the same
    // warning.
    if (used == std::string(text).size() && port >= 1 && port <= 65535) return port;
  } catch (const std::exception&) {
  }
  platform::logWarn(std::string(name) + " is not a port; the document's port is used");
  return std::nullopt;
}

// Files an earlier run left when it was killed (its engines died with it):
// configurations hold credentials, so they do not wait for the next connect.
void removeLeftovers() {
  try {
    std::error_code ignored;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder())) {
      // A symbolic link is removed itself, not what it points to; subfolders are left alone.
      if (entry.is_regular_file(ignored) || entry.is_symlink(ignored)) {
        removed += std::filesystem::remove(entry.path(), ignored) ? 1 : 0;
      }
    }
    if (removed > 0) platform::logWarn("Removed " + std::to_string(removed) + " files an earlier run of the engines left");
  } catch (const std::exception& e) {
    platform::logWarn(std::string("The engines' runtime folder was not cleared: ") + e.what());
  }
}

}  // namespace

bool TunnelPeers::simulationRequested() {
  const char* value = std::getenv(kSimulationSwitch);
  // Only the exact value "1" counts; "true" or "01" leaves the simulation off.
  return value && std::string_view(value) == "1";
}

void TunnelPeers::registerWithRegistrar(channels::PluginRegistrar& registrar) {
  // Peers from an earlier registration end first, because the next step deletes the files in the
  // folder they use.
  shutdown();
  removeLeftovers();
  auto& messenger = registrar.messenger();
  Peers& all = peers();

  V2RayPeer::Options v2rayOptions;
  v2rayOptions.socksPort = portFromEnvironment("SELVANE_V2RAY_SOCKS_PORT");
  all.v2ray = std::make_shared<V2RayPeer>(std::move(v2rayOptions));
  all.v2ray->registerWith(messenger);

  all.openConnect = std::make_shared<OpenConnectPeer>(OpenConnectPeer::Options{});
  all.openConnect->registerWith(messenger);

  AdaptivePeer::Options adaptiveOptions;
  adaptiveOptions.simulated = simulationRequested();
  if (adaptiveOptions.simulated) {
    platform::logWarn(std::string(kSimulationSwitch) +
                      "=1: the adaptive tunnel is answered by a script and carries no traffic");
  }
  // An empty variable counts as unset and keeps the option's default.
  if (const char* scenario = std::getenv("SELVANE_ADAPTIVE_SCENARIO"); scenario && *scenario) {
    adaptiveOptions.scenario = scenario;
  }
  all.adaptive = std::make_shared<AdaptivePeer>(std::move(adaptiveOptions));
  all.adaptive->registerWith(messenger);

  // Engines end with the app: on a normal exit here, on a crash by the
  // parent-death signal every engine carries.
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { shutdown(); });
  }
}

std::shared_ptr<V2RayPeer> TunnelPeers::v2ray() { return peers().v2ray; }
std::shared_ptr<OpenConnectPeer> TunnelPeers::openConnect() { return peers().openConnect; }
std::shared_ptr<AdaptivePeer> TunnelPeers::adaptive() { return peers().adaptive; }

void TunnelPeers::shutdown() {
  Peers& all = peers();
  if (all.v2ray) all.v2ray->shutdown();
  if (all.openConnect) all.openConnect->shutdown();
  if (all.adaptive) all.adaptive->shutdown();
  // Drops this side's references. A later call finds null pointers and does nothing, so running it
  // both on registration and on quit does no harm.
  all = Peers{};
}

}  // namespace selvane::peers
