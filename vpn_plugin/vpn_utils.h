#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netext/ne_vpn_manager.h"
#include "netext/notification_center.h"
#include "netext/vpn_status.h"

namespace selvane::plexa {

// The app's OpenVPN tunnel profile in the VPN framework: finds or creates the
// profile of the OpenVPN packet-tunnel extension, writes the configuration
// and credentials into it, saves, starts and stops it, turns the framework's
// status changes into stage words, and reads the stage, traffic and
// diagnostics texts the extension leaves in the app-group store.
//
// One instance per process (NativeSelvaneVPNPlexaPlugin::utils()), used on
// the loop's thread. Completions run once, from the framework's completions.
class VPNUtils : public std::enable_shared_from_this<VPNUtils> {
 public:
  using Completion = netext::Completion;
  using Diagnostics = std::vector<std::pair<std::string, std::optional<std::string>>>;

  VPNUtils() = default;
  ~VPNUtils();
  VPNUtils(const VPNUtils&) = delete;
  VPNUtils& operator=(const VPNUtils&) = delete;

  std::shared_ptr<netext::NETunnelProviderManager> providerManager;
  std::optional<std::string> providerBundleIdentifier;
  std::optional<std::string> localizedDescription;
  std::optional<std::string> groupIdentifier;
  // The openvpn stage sink while the app listens.
  std::function<void(const std::string& word)> stage;
  netext::ObserverToken vpnStageObserver;

  // Loads the saved tunnel profiles and chooses the matching one, else a new
  // unsaved profile; from then on that profile's status changes are
  // reported. A failed load keeps the profile chosen before.
  void loadProviderManager(Completion completion);

  // The first profile of `managers` whose tunnel-provider protocol names
  // providerBundleIdentifier and whose description is localizedDescription.
  std::shared_ptr<netext::NETunnelProviderManager> matchingManager(
      const std::optional<netext::NETunnelProviderManager::ManagerList>& managers) const;

  // Writes the configuration (and the credentials, when given) into the
  // profile, saves it and starts the tunnel.
  void configureVPN(std::optional<std::string> config, std::optional<std::string> username,
                    std::optional<std::string> password, Completion completion);

  // The stage word of the profile: a connection the framework reports
  // disconnected or invalid is that; otherwise the extension's stored stage
  // when there is one; otherwise the connection's word ("disconnected"
  // without a profile).
  std::string currentStatus() const;

  // The extension's stored stage, normalised ("RECONNECTING" is
  // "reasserting", other words lower-cased); nothing without an app group or text.
  std::optional<std::string> stageFromSharedDefaults() const;

  void onVpnStatusChanged(netext::NEVPNStatus status);

  // vpnStage, lastError, lastLog, connectedOn, connectionUpdate, in that order.
  Diagnostics diagnosticsSnapshot() const;
  void clearDiagnostics();

  // Asks the running tunnel to refresh its traffic text; does not wait and
  // never fails.
  void requestTrafficStats();

  // The host of the first usable "remote " line, else "OpenVPN".
  static std::string extractServerAddress(const std::string& config);
  // Trimmed of white space and line ends; an empty result is nothing.
  static std::optional<std::string> normalizedString(const std::optional<std::string>& text);
  // "invalid", "disconnected", "connecting", "connected", "reasserting",
  // "disconnecting"; the empty text for any other value.
  static std::string statusWord(netext::NEVPNStatus status);

 private:
  // Replaces the status observer with one for the current profile's connection.
  void observeProviderManager();
  void noteStatus(const netext::NEVPNConnection* connection, netext::NEVPNStatus status);

  // The last status seen of the observed connection: a profile becoming
  // saved (invalid to disconnected) is no tunnel event and is not reported.
  netext::NEVPNStatus observedStatus_ = netext::NEVPNStatus::invalid;
};

}  // namespace selvane::plexa
