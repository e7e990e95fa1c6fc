/*
 * Drives one WireGuard tunnel profile in the VPN framework. A connect is a chain of load, save,
 * reload and start, each step run from the completion of the one before; a failure on the way
 * reports "error" and ends the chain with that error. adopt() chooses the profile that the start,
 * stop and status code then acts on, and notes its status as the baseline for judging the next
 * notification. Stage words all pass through reportStage(), while traffic text is read separately
 * from the app-group store. The object must already be owned by a shared_ptr when connect, restore
 * or subscribeToStatusChanges is called.
 */
#include "vpn_plugin/wireguard_manager.h"

#include <nlohmann/json.hpp>

#include "netext/app_group_store.h"
#include "netext/error.h"
#include "netext/ne_vpn_protocol.h"
#include "netext/vpn_framework.h"

namespace selvane::plexa {

using netext::Error;
using netext::NEVPNStatus;

namespace {

constexpr const char* kStatsKey = "wg_stats";
constexpr const char* kConfigKey = "wg_config";
constexpr const char* kErrorDomain = "WireGuardManager";

// The cast gives null both for a profile without a protocol and for one of another protocol type,
// so either simply does not match.
bool isWireGuardProfile(const netext::NETunnelProviderManager& manager) {
  const auto* protocol = dynamic_cast<const netext::NETunnelProviderProtocol*>(manager.protocolConfiguration.get());
  return protocol && protocol->providerBundleIdentifier == netext::kWireGuardExtensionBundleId;
}

// A tunnel that is still disconnecting counts as running, because its final status change is yet
// to come.
bool runs(NEVPNStatus status) {
  return status == NEVPNStatus::connecting || status == NEVPNStatus::connected ||
         status == NEVPNStatus::reasserting || status == NEVPNStatus::disconnecting;
}

// ordered_json keeps the keys in the order written, so the text equals kDefaultTraffic; plain json
// would sort them and put byte_in first.
std::string defaultTraffic() {
  try {
    nlohmann::ordered_json json{{"duration", "0"}, {"byte_in", "0"}, {"byte_out", "0"}, {"last_packet_receive", "0"}};
    return json.dump();
  } catch (const std::exception&) {
    return WireGuardManager::kDefaultTraffic;
  }
}

}  // namespace

WireGuardManager::WireGuardManager(std::string groupIdentifier) : groupIdentifier(std::move(groupIdentifier)) {}

WireGuardManager::~WireGuardManager() {
  if (statusObserver_) netext::NotificationCenter::defaultCenter().removeObserver(statusObserver_);
}

void WireGuardManager::connect(std::string config, std::string tunnelName, Completion completion) {
  reportStage("preparing");
  // Held by each completion below, so the manager outlives the whole chain even if its owner
  // replaces it meanwhile.
  auto self = shared_from_this();
  netext::NETunnelProviderManager::loadAllFromPreferences(
      [self, config = std::move(config), tunnelName = std::move(tunnelName), completion](
          const auto& managers, const std::optional<Error>& loadError) {
        // Returning before adopt() leaves any profile chosen earlier in place.
        if (loadError) {
          self->reportStage("error");
          return completion(loadError);
        }
        // Only the WireGuard extension's own profile: the OpenVPN profile is
        // left as the app saved it.
        std::shared_ptr<netext::NETunnelProviderManager> chosen;
        if (managers) {
          for (const auto& manager : *managers) {
            if (isWireGuardProfile(*manager)) {
              chosen = manager;
              break;
            }
          }
        }
        // Adopted before the save, so the baseline is the status from before it and the change
        // caused by saving a new profile can be recognised.
        self->adopt(chosen ? chosen : netext::NETunnelProviderManager::create());
        auto manager = self->providerManager;
        manager->localizedDescription = tunnelName;
        // A new protocol object replaces the old one whole, so no setting of an earlier connect
        // lingers in the profile.
        auto protocol = std::make_shared<netext::NETunnelProviderProtocol>();
        protocol->providerBundleIdentifier = netext::kWireGuardExtensionBundleId;
        protocol->serverAddress = "WireGuard";
        protocol->providerConfiguration = netext::ProviderConfiguration{{"config", config}};
        manager->protocolConfiguration = protocol;
        manager->isEnabled = true;
        // Without a store only this copy is skipped; the extension's profile carries the
        // configuration anyway.
        if (auto store = netext::AppGroupStore::suite(self->groupIdentifier)) {
          store->set(kConfigKey, config);
          store->synchronize();
        }
        manager->saveToPreferences([self, manager, completion](const std::optional<Error>& saveError) {
          if (saveError) {
            self->reportStage("error");
            return completion(saveError);
          }
          // The start waits for the reload, so it works on the profile as stored and not on the
          // object just edited.
          manager->loadFromPreferences([self, completion](const std::optional<Error>& reloadError) {
            if (reloadError) {
              self->reportStage("error");
              return completion(reloadError);
            }
            self->startVPN(completion);
          });
        });
      });
}

void WireGuardManager::startVPN(Completion completion) {
  if (!providerManager) return completion(Error(kErrorDomain, -1, "Provider manager not initialized"));
  reportStage("connecting");
  // A refused start arrives as an exception; turning it into a completion gives callers a single
  // failure path.
  try {
    providerManager->connection()->startVPNTunnel();
  } catch (const Error& startError) {
    reportStage("error");
    return completion(startError);
  }
  // Starting a tunnel that already runs (left running by an earlier app
  // process) changes no status, so no notification would ever end "connecting".
  if (providerManager->connection()->status() == NEVPNStatus::connected) reportStage("connected");
  // Success means only that the start was accepted. Whether the tunnel comes up is told later by
  // status changes.
  completion(std::nullopt);
}

void WireGuardManager::stopVPN(Completion completion) {
  if (!providerManager) {
    reportStage("error");
    return completion(Error(kErrorDomain, -1, "No provider manager"));
  }
  stopTunnel();
  completion(std::nullopt);
}

// Unlike stopVPN, a missing profile is no failure here: there is nothing to stop, so the stage is
// simply "disconnected".
void WireGuardManager::disconnect() {
  if (!providerManager) {
    reportStage("disconnected");
    return;
  }
  stopTunnel();
}

void WireGuardManager::stopTunnel() {
  const auto status = providerManager->connection()->status();
  // With nothing running no status change follows the stop, so a
  // "disconnecting" now would be the last word the app hears.
  reportStage(runs(status) ? "disconnecting" : "disconnected");
  // Comes after the report, so a status change set off by the stop cannot be overtaken by
  // "disconnecting".
  providerManager->connection()->stopVPNTunnel();
}

std::string WireGuardManager::getStatus() const {
  // The stored text is handed on as it is, unparsed; a missing store or key falls through to the
  // zero counters.
  if (auto store = netext::AppGroupStore::suite(groupIdentifier)) {
    if (auto stats = store->stringForKey(kStatsKey)) return *stats;
  }
  return defaultTraffic();
}

void WireGuardManager::subscribeToStatusChanges() {
  auto& center = netext::NotificationCenter::defaultCenter();
  // Without this a second call would leave two observers, and each change would be reported twice.
  if (statusObserver_) center.removeObserver(statusObserver_);
  // A strong pointer in the callback would keep the manager alive through the centre, and the
  // destructor that removes the observer would never run.
  std::weak_ptr<WireGuardManager> weak = weak_from_this();
  // Registered for no particular connection, since adopt() may change the profile later; the
  // callback compares against the current one instead.
  statusObserver_ = center.addObserver(netext::kNEVPNStatusDidChange, nullptr, netext::OperationQueue::main(),
                                       [weak](const netext::Notification& notification) {
                                         auto self = weak.lock();
                                         if (!self || !self->providerManager) return;
                                         // Only this manager's own connection.
                                         if (notification.object.get() != self->providerManager->connection().get()) {
                                           return;
                                         }
                                         self->statusChanged();
                                       });
}

void WireGuardManager::restore(std::function<void()> done) {
  auto self = shared_from_this();
  netext::NETunnelProviderManager::loadAllFromPreferences(
      [self, done = std::move(done)](const auto& managers, const std::optional<Error>& loadError) {
        // A connect may have adopted a profile while this load was pending; that one is kept.
        if (!loadError && managers && !self->providerManager) {
          for (const auto& manager : *managers) {
            if (!isWireGuardProfile(*manager)) continue;
            const auto status = manager->connection()->status();
            if (runs(status)) {
              self->adopt(manager);
              self->reportStage(stageWord(status));
            }
            // Only the first WireGuard profile counts, the same one connect would pick. If it is
            // idle, nothing is adopted and the stage stays as it was.
            break;
          }
        }
        // Runs after a failed load too, so a caller waiting on it always gets its turn.
        done();
      });
}

void WireGuardManager::statusChanged() {
  if (!providerManager) return;
  const auto status = providerManager->connection()->status();
  // The baseline moves even when the change is not reported. For a new profile, invalid to
  // disconnected is swallowed and the following connecting is reported; connected to disconnected
  // is reported as usual.
  const auto previous = observedStatus_;
  observedStatus_ = status;
  if (previous == NEVPNStatus::invalid && status == NEVPNStatus::disconnected) return;
  reportStage(stageWord(status));
}

std::string WireGuardManager::stageWord(NEVPNStatus status) {
  switch (status) {
    case NEVPNStatus::invalid:
      return "error";
    case NEVPNStatus::disconnected:
      return "disconnected";
    case NEVPNStatus::connecting:
    case NEVPNStatus::reasserting:
      return "connecting";
    case NEVPNStatus::connected:
      return "connected";
    case NEVPNStatus::disconnecting:
      return "disconnecting";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// The word is stored before the callback runs, so a listener reading currentStage sees the new
// one, and it is kept when nobody listens.
void WireGuardManager::reportStage(const std::string& word) {
  currentStage = word;
  if (onStageChanged) onStageChanged(word);
}

// `manager` must not be null: its connection is read at once.
void WireGuardManager::adopt(std::shared_ptr<netext::NETunnelProviderManager> manager) {
  providerManager = std::move(manager);
  observedStatus_ = providerManager->connection()->status();
}

}  // namespace selvane::plexa
