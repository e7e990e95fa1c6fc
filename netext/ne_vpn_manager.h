#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netext/error.h"
#include "netext/ne_vpn_connection.h"
#include "netext/ne_vpn_protocol.h"

namespace selvane::netext {

namespace detail {
struct FrameworkCore;
}

// Completion of a profile operation: nothing on success, else the failure.
// Completions run on the loop's thread, in a later turn than the call, and
// exactly once.
using Completion = std::function<void(const std::optional<Error>& error)>;

// A VPN profile object: the in-memory copy of a profile and its connection.
// Changing the fields changes nothing in the system until saveToPreferences;
// loadFromPreferences replaces them with the saved profile.
//
// NEVPNManager::shared() is the app's one personal-VPN (IKEv2) profile.
// Profile objects are made through shared() or NETunnelProviderManager, always
// owned by a shared_ptr, and used on the loop's thread.
class NEVPNManager : public std::enable_shared_from_this<NEVPNManager> {
 public:
  virtual ~NEVPNManager();

  // The personal-VPN profile object of the framework in force; the same
  // object on every call.
  static std::shared_ptr<NEVPNManager> shared();

  // Replaces the fields with the saved profile. A profile that was never
  // saved (or was removed) keeps its fields and loads without failure.
  void loadFromPreferences(Completion completion);
  // Saves the fields as the profile. The first save of the app asks the user
  // for permission to add VPN configurations; a refusal fails the save.
  // Fails when protocolConfiguration is missing or of the wrong kind.
  void saveToPreferences(Completion completion);
  // Removes the saved profile (stopping its tunnel); the object stays usable.
  void removeFromPreferences(Completion completion);

  std::shared_ptr<NEVPNProtocol> protocolConfiguration;
  std::optional<std::string> localizedDescription;
  bool isEnabled = false;

  // This object's connection (an NETunnelProviderSession for tunnel-provider
  // profiles); the same object for the object's whole life.
  std::shared_ptr<NEVPNConnection> connection() const { return connection_; }

  // Stable identity of the profile.
  const std::string& profileIdentifier() const { return profileId_; }

 protected:
  friend struct detail::FrameworkCore;
  struct Key {};
  NEVPNManager(Key, std::weak_ptr<detail::FrameworkCore> core, std::string profileId, bool tunnelProvider);

 public:
  // Made through shared() or NETunnelProviderManager only (Key is private).
  NEVPNManager(Key key, std::weak_ptr<detail::FrameworkCore> core, std::string profileId)
      : NEVPNManager(key, std::move(core), std::move(profileId), false) {}

 private:
  std::weak_ptr<detail::FrameworkCore> core_;
  std::string profileId_;
  bool tunnelProvider_;
  std::shared_ptr<NEVPNConnection> connection_;
};

// A profile of a packet-tunnel extension.
class NETunnelProviderManager : public NEVPNManager {
 public:
  using ManagerList = std::vector<std::shared_ptr<NETunnelProviderManager>>;
  // Success: the list (possibly empty) and no error; failure: no list and the error.
  using LoadAllCompletion =
      std::function<void(const std::optional<ManagerList>& managers, const std::optional<Error>& error)>;

  // A new, unsaved profile object of the framework in force.
  static std::shared_ptr<NETunnelProviderManager> create();

  // Every tunnel-provider profile the app has saved, as fresh objects on each
  // call, in the order the framework is set to (first saved first, unless a
  // test asks otherwise).
  static void loadAllFromPreferences(LoadAllCompletion completion);

  // This profile's session (the same object as connection()).
  std::shared_ptr<NETunnelProviderSession> session() const {
    return std::static_pointer_cast<NETunnelProviderSession>(connection());
  }

  NETunnelProviderManager(Key key, std::weak_ptr<detail::FrameworkCore> core, std::string profileId)
      : NEVPNManager(key, std::move(core), std::move(profileId), true) {}
};

}  // namespace selvane::netext
