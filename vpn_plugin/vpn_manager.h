#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netext/error.h"
#include "netext/ne_vpn_manager.h"
#include "netext/notification_center.h"
#include "netext/provider_value.h"
#include "netext/vpn_status.h"
#include "toolkit/async/future.h"

namespace selvane::plexa {

// Text forms of a connection status: the framework's word ("unknown" for
// any other value) and the app's "vpn_..." word.
std::string stringValue(netext::NEVPNStatus status);
std::string plexaStatus(netext::NEVPNStatus status);

enum class VPNError { managerNotInitialized, invalidConfiguration, connectionFailed };
// The failure of that kind, as completions receive it (domain "VPNError").
netext::Error makeError(VPNError error);

// The personal IKEv2 profile, with its password kept in the keychain. A host
// may use the shared instance; nothing in the bridge calls it.
//
// Follows the status of every VPN connection of the app (the observation is
// not limited to one sender), on the thread that posts the change.
class VPNManager : public netext::Object {
 public:
  using Completion = netext::Completion;

  static constexpr const char* kPasswordAccount = "vpn_password";

  // The one instance the host uses, made at first use.
  static VPNManager& shared();

  // Takes the framework's shared personal-VPN profile and starts observing
  // status changes; destruction ends the observation. Tests make their own.
  VPNManager();
  ~VPNManager() override;
  VPNManager(const VPNManager&) = delete;
  VPNManager& operator=(const VPNManager&) = delete;

  std::shared_ptr<netext::NEVPNManager> vpnManager;
  std::function<void(netext::NEVPNStatus)> onStatusChanged;
  netext::NEVPNStatus currentStatus = netext::NEVPNStatus::invalid;

  // Writes an IKEv2 protocol for the configuration's server into the profile
  // (with the user name and a keychain reference to the password when both
  // are given) and saves it.
  void configure(std::string config, std::optional<std::string> username, std::optional<std::string> password,
                 Completion completion);
  void connect(Completion completion);
  void disconnect();
  netext::NEVPNStatus getStatus() const;

  void vpnStatusDidChange(const netext::Notification& notification);

  // The second blank-separated piece of the first line that starts with
  // "remote " (possibly empty), or nothing without such a line.
  static std::optional<std::string> extractServerAddress(const std::string& config);

  // Replaces the keychain's password item with one holding `password`; its
  // persistent reference, or nothing when the keychain refused it.
  async::Future<std::optional<netext::Data>> savePasswordToKeychain(std::string password);
};

}  // namespace selvane::plexa
