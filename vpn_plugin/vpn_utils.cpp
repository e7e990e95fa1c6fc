/*
 * Finds or creates one tunnel-provider profile, saves it, starts its tunnel and reports how that
 * tunnel is doing. The state comes from two sources, the framework's connection status and text in
 * the app group's store, and the framework wins when it says the tunnel is down. Asynchronous
 * chains hold the object through shared_from_this(), so a shared_ptr must own it, while the status
 * observer holds it only weakly. Status changes pass through noteStatus, which filters them before
 * they reach the `stage` callback.
 */
#include "vpn_plugin/vpn_utils.h"

#include <algorithm>
#include <cctype>

#include "netext/app_group_store.h"
#include "netext/error.h"
#include "netext/ne_vpn_protocol.h"
#include "netext/provider_value.h"
#include "platform/logging/log.h"
#include "vpn_plugin/loop_thread.h"
#include "toolkit/core/text.h"
#include "netext/tunnel_wire.h"

namespace selvane::plexa {

using netext::AppGroupStore;
using netext::Error;
using netext::NEVPNStatus;

namespace {

constexpr const char* kStageKey = "vpnStage";
constexpr const char* kLastErrorKey = "lastError";
constexpr const char* kLastLogKey = "lastLog";
constexpr const char* kConnectedOnKey = "connected_on";
// The control handler's "status" call reads this key as a literal of its own, so the two texts
// must change together.
constexpr const char* kConnectionUpdateKey = "connectionUpdate";
constexpr const char* kStatsMessage = "OPENVPN_STATS";

bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

using ascii::trim;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (isLineEnd(c)) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // line.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Adds what follows the last line end, so "a\n" gives "a" and "", and an empty text gives one
  // empty line.
  out.push_back(std::move(current));
  return out;
}

// The store of the profile's app group; nothing without a group or when it
// cannot be opened.
std::unique_ptr<AppGroupStore> groupStore(const std::optional<std::string>& group) {
  if (!group) return nullptr;
  return AppGroupStore::suite(*group);
}

}  // namespace

VPNUtils::~VPNUtils() {
  if (vpnStageObserver) netext::NotificationCenter::defaultCenter().removeObserver(vpnStageObserver);
}

void VPNUtils::loadProviderManager(Completion completion) {
  // Keeps the object alive until the load completes, even if the process-wide slot is reset
  // meanwhile.
  auto self = shared_from_this();
  netext::NETunnelProviderManager::loadAllFromPreferences(
      [self, completion = std::move(completion)](const auto& managers, const std::optional<Error>& error) {
        // On failure the earlier manager and its observation stay in place.
        if (error) return completion(error);
        auto chosen = self->matchingManager(managers);
        // Without a match a new profile is made in memory; nothing here saves it, which is left to
        // configureVPN.
        self->providerManager = chosen ? chosen : netext::NETunnelProviderManager::create();
        // Watching from here on is what lets a tunnel that outlived the app
        // (found again at initialize) report its later drop.
        self->observeProviderManager();
        completion(std::nullopt);
      });
}

std::shared_ptr<netext::NETunnelProviderManager> VPNUtils::matchingManager(
    const std::optional<netext::NETunnelProviderManager::ManagerList>& managers) const {
  if (!managers) return nullptr;
  for (const auto& manager : *managers) {
    // The cast passes over profiles with another kind of protocol, and those with none.
    const auto* protocol = dynamic_cast<const netext::NETunnelProviderProtocol*>(manager->protocolConfiguration.get());
    if (!protocol) continue;
    // Both values must agree. When several profiles fit, the first in the list is taken.
    if (protocol->providerBundleIdentifier == providerBundleIdentifier &&
        manager->localizedDescription == localizedDescription) {
      return manager;
    }
  }
  return nullptr;
}

void VPNUtils::configureVPN(std::optional<std::string> config, std::optional<std::string> username,
                            std::optional<std::string> password, Completion completion) {
  // Blank text counts as missing: a blank configuration is refused here, and a blank user name or
  // password is later left out.
  const auto trimmedConfig = normalizedString(config);
  if (!trimmedConfig) return completion(Error("SelvaneVPN", -2, "Config is empty"));
  if (!providerManager) providerManager = netext::NETunnelProviderManager::create();
  // The chain keeps to the profile it started with, even when an initialize
  // chooses another one meanwhile.
  auto manager = providerManager;
  auto user = normalizedString(username);
  auto pass = normalizedString(password);
  // Clears the stage and error of an earlier run, so currentStatus and the diagnostics do not
  // report them for this attempt. The other keys, such as the last log, are kept.
  if (auto store = groupStore(groupIdentifier)) {
    store->removeObject(kStageKey);
    store->removeObject(kLastErrorKey);
  }
  auto self = shared_from_this();
  manager->loadFromPreferences([self, manager, config = *trimmedConfig, user, pass,
                                completion](const std::optional<Error>& loadError) {
    if (loadError) return completion(loadError);
    auto protocol = std::make_shared<netext::NETunnelProviderProtocol>();
    protocol->serverAddress = extractServerAddress(config);
    protocol->providerBundleIdentifier = self->providerBundleIdentifier;
    // Values travel as UTF-8 data. A missing group is sent as an empty text, so its key is present
    // in every configuration.
    netext::ProviderConfiguration configuration{
        {"config", netext::utf8Data(config)},
        {"groupIdentifier", netext::utf8Data(self->groupIdentifier.value_or(""))},
    };
    // Each credential is added on its own here, whereas the start options further down are passed
    // only when both exist.
    if (user) configuration["username"] = netext::utf8Data(*user);
    if (pass) configuration["password"] = netext::utf8Data(*pass);
    protocol->providerConfiguration = std::move(configuration);
    protocol->disconnectOnSleep = false;
    manager->protocolConfiguration = protocol;
    manager->localizedDescription = self->localizedDescription;
    manager->isEnabled = true;
    manager->saveToPreferences([self, manager, user, pass, completion](const std::optional<Error>& saveError) {
      if (saveError) return completion(saveError);
      // The second load brings the profile in memory in step with what was just saved, before its
      // connection is used to start the tunnel.
      manager->loadFromPreferences([self, manager, user, pass, completion](const std::optional<Error>& reloadError) {
        if (reloadError) return completion(reloadError);
        // If an initialize has chosen another profile meanwhile, that one's observation is left
        // alone. Otherwise observation is renewed before the start, so the changes it brings are
        // compared with the status from just before.
        if (self->providerManager == manager) self->observeProviderManager();
        try {
          if (user && pass) {
            manager->connection()->startVPNTunnel(netext::StartOptions{{"username", *user}, {"password", *pass}});
          } else {
            manager->connection()->startVPNTunnel();
          }
        } catch (const Error& startError) {
          // The stop comes before the answer, so by the time the caller learns of the error the
          // attempt has been told to end.
          manager->connection()->stopVPNTunnel();
          platform::logLine("Error info: " + startError.domain() + " " + std::to_string(startError.code()) + " " +
                            startError.localizedDescription());
          return completion(startError);
        }
        completion(std::nullopt);
      });
    });
  });
}

std::string VPNUtils::currentStatus() const {
  if (providerManager) {
    // With "CONNECTED" in the store and a disconnected connection, the answer is "disconnected"
    // and the store is not read.
    const auto status = providerManager->connection()->status();
    // A stage word a crashed extension left behind must not revive a tunnel
    // the framework knows to be down.
    if (status == NEVPNStatus::disconnected || status == NEVPNStatus::invalid) return statusWord(status);
  }
  // For the other statuses the stored word goes first: a connection that is connected with
  // "RECONNECTING" in the store is answered as "reasserting". The framework's word is used only
  // when the store has none.
  if (auto word = stageFromSharedDefaults()) return *word;
  if (!providerManager) return "disconnected";
  return statusWord(providerManager->connection()->status());
}

std::optional<std::string> VPNUtils::stageFromSharedDefaults() const {
  auto store = groupStore(groupIdentifier);
  if (!store) return std::nullopt;
  auto text = normalizedString(store->stringForKey(kStageKey));
  if (!text) return std::nullopt;
  // Upper case makes the comparison independent of how the word was written. A word not listed
  // here passes through in lower case, so "Auth_Wait" becomes "auth_wait".
  const auto upper = ascii::toUpper(*text);
  if (upper == "CONNECTED") return "connected";
  if (upper == "CONNECTING") return "connecting";
  if (upper == "DISCONNECTED") return "disconnected";
  if (upper == "DISCONNECTING") return "disconnecting";
  if (upper == "RECONNECTING") return "reasserting";
  return ascii::toLower(*text);
}

void VPNUtils::onVpnStatusChanged(NEVPNStatus status) {
  // Without a listener the change is dropped, not queued. A status outside the known ones goes out
  // as an empty text.
  if (stage) stage(statusWord(status));
}

VPNUtils::Diagnostics VPNUtils::diagnosticsSnapshot() const {
  // The left text is the name the app sees and the right one the store's key, so "connected_on" is
  // answered as "connectedOn". The snapshot keeps this order.
  const std::pair<const char*, const char*> entries[] = {{"vpnStage", kStageKey},
                                                         {"lastError", kLastErrorKey},
                                                         {"lastLog", kLastLogKey},
                                                         {"connectedOn", kConnectedOnKey},
                                                         {"connectionUpdate", kConnectionUpdateKey}};
  auto store = groupStore(groupIdentifier);
  Diagnostics snapshot;
  for (const auto& [name, key] : entries) {
    // Without a store each name is still listed, with no value, so the app receives the same set
    // of keys either way.
    snapshot.emplace_back(name, store ? normalizedString(store->stringForKey(key)) : std::nullopt);
  }
  return snapshot;
}

void VPNUtils::clearDiagnostics() {
  auto store = groupStore(groupIdentifier);
  if (!store) return;
  for (const char* key : {kStageKey, kLastErrorKey, kLastLogKey, kConnectedOnKey, kConnectionUpdateKey}) {
    store->removeObject(key);
  }
}

void VPNUtils::requestTrafficStats() {
  if (!providerManager) return;
  auto session = std::dynamic_pointer_cast<netext::NETunnelProviderSession>(providerManager->connection());
  if (!session) return;
  try {
    // The empty handler ignores the reply, because the status call takes its text from the store.
    session->sendProviderMessage(netext::utf8Data(kStatsMessage), [](const std::optional<netext::Data>&) {});
  } catch (const Error&) {
    // No running tunnel: the stored text is answered as it is.
  }
}

std::string VPNUtils::extractServerAddress(const std::string& config) {
  for (const auto& line : lines(config)) {
    // Trimming first lets an indented "remote" line match.
    const auto trimmed = trim(line);
    if (!trimmed.starts_with("remote ")) continue;
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : trimmed) {
      if (c == ' ') {
        // Empty pieces are skipped, so repeated blanks do no harm: "remote  hostA 1194" gives
        // "remote", "hostA" and "1194", and the answer is "hostA".
        if (!piece.empty()) pieces.push_back(std::move(piece));
        piece.clear();
      } else {
        piece.push_back(c);
      }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.size() >= 2) return pieces[1];
  }
  // A configuration without a remote line is still accepted; its profile shows this text as the
  // server address.
  return "OpenVPN";
}

// Absent, empty and blank text all become nothing, so callers have a single case to test.
std::optional<std::string> VPNUtils::normalizedString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string VPNUtils::statusWord(NEVPNStatus status) {
  // A value outside the six known ones has no word on this channel.
  const std::string word = netext::wire::statusWord(status);
  return word == "unknown" ? std::string() : word;
}

void VPNUtils::observeProviderManager() {
  auto& center = netext::NotificationCenter::defaultCenter();
  // Removing the old registration first keeps repeated calls from leaving two observers that would
  // report each change twice.
  if (vpnStageObserver) center.removeObserver(vpnStageObserver);
  // Taken anew for the current profile, so its first change is not compared with the status of a
  // profile observed earlier.
  observedStatus_ = providerManager ? providerManager->connection()->status() : NEVPNStatus::invalid;
  // A shared_ptr in the block would keep the object alive while it is registered, and the
  // destructor that ends the registration would not run.
  std::weak_ptr<VPNUtils> weak = weak_from_this();
  vpnStageObserver = center.addObserver(
      netext::kNEVPNStatusDidChange, nullptr, nullptr, [weak](const netext::Notification& notification) {
        // This plain pointer refers to the notification's object. The task below captures that
        // object as well, so the pointer is still valid when the loop runs it later.
        auto* connection = dynamic_cast<const netext::NEVPNConnection*>(notification.object.get());
        if (!connection) return;
        // The framework posts on the loop, where this runs inside the post
        // and reads the status each change brought; a post from elsewhere is
        // handed to the loop, the only thread that may ask the framework.
        detail::runOnLoop([weak, object = notification.object, connection] {
          // The status is read when the task runs, so a handed-over change reports the status of
          // that later moment. If the object has gone by then, nothing happens.
          if (auto self = weak.lock()) self->noteStatus(connection, connection->status());
        });
      });
}

void VPNUtils::noteStatus(const netext::NEVPNConnection* connection, NEVPNStatus status) {
  // Only this profile's own connection: another tunnel (the WireGuard one)
  // changing is no openvpn stage.
  if (!providerManager || providerManager->connection().get() != connection) return;
  const auto previous = observedStatus_;
  // Stored before the early return, so a change that is not reported still becomes the basis for
  // the next one.
  observedStatus_ = status;
  // A new profile goes from invalid to disconnected without a tunnel having ended, so that step is
  // kept silent. Connecting after it is reported, and so is connected to disconnected.
  if (previous == NEVPNStatus::invalid && status == NEVPNStatus::disconnected) return;
  onVpnStatusChanged(status);
}

}  // namespace selvane::plexa
