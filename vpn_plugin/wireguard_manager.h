#pragma once

#include <functional>
#include <memory>
#include <string>

#include "netext/ne_vpn_manager.h"
#include "netext/notification_center.h"
#include "netext/vpn_status.h"

namespace selvane::plexa {

// The WireGuard tunnel in the VPN framework: saves the configuration into
// the profile of the WireGuard packet-tunnel extension, starts and stops the
// tunnel, reports stage words for the framework's status changes, and reads
// the traffic JSON the extension leaves in the app group.
//
// Made with std::make_shared; used on the loop's thread. Completions run
// once, from the framework's completions.
class WireGuardManager : public std::enable_shared_from_this<WireGuardManager> {
 public:
  using Completion = netext::Completion;

  // The traffic text of a manager whose extension has stored none.
  static constexpr const char* kDefaultTraffic =
      R"({"duration":"0","byte_in":"0","byte_out":"0","last_packet_receive":"0"})";

  explicit WireGuardManager(std::string groupIdentifier);
  ~WireGuardManager();
  WireGuardManager(const WireGuardManager&) = delete;
  WireGuardManager& operator=(const WireGuardManager&) = delete;

  // The profile of the last connect.
  std::shared_ptr<netext::NETunnelProviderManager> providerManager;
  std::string groupIdentifier;
  // Receives every stage word reported from now on.
  std::function<void(const std::string& word)> onStageChanged;
  std::string currentStage = "disconnected";

  // Saves `config` into the WireGuard profile (named `tunnelName`), keeps it
  // under "wg_config" in the app group, and starts the tunnel.
  void connect(std::string config, std::string tunnelName, Completion completion);
  void startVPN(Completion completion);
  // Stops the tunnel; fails without a profile.
  void stopVPN(Completion completion);
  // Stops the tunnel when one runs; reports the actual stage when none does.
  void disconnect();
  // The stored traffic JSON, else kDefaultTraffic.
  std::string getStatus() const;
  void subscribeToStatusChanges();
  // Takes over the WireGuard profile whose tunnel outlived the last app
  // process (running, connecting or ending), so the stage matches the real
  // tunnel; `done` runs once the saved profiles have been looked at.
  void restore(std::function<void()> done);
  void statusChanged();

  // The stage word of a framework status.
  static std::string stageWord(netext::NEVPNStatus status);

 private:
  void reportStage(const std::string& word);
  void adopt(std::shared_ptr<netext::NETunnelProviderManager> manager);
  // Shared by disconnect and stopVPN once a profile is known.
  void stopTunnel();

  netext::ObserverToken statusObserver_;
  // The last status seen of the profile: a profile becoming saved (invalid
  // to disconnected) is no tunnel event and is not reported.
  netext::NEVPNStatus observedStatus_ = netext::NEVPNStatus::invalid;
};

}  // namespace selvane::plexa
