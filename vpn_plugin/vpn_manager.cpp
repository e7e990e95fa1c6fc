/*
 * Keeps the app's personal IKEv2 profile. Configuring loads the shared profile, builds a protocol,
 * puts a given password in the keychain and saves; connecting loads the profile again and starts
 * the tunnel. Each step continues in the completion of the one before, and a failed load goes
 * straight to the caller's completion. Apart from these chains, an observer registered for the
 * object's lifetime copies each reported connection status into currentStatus and passes it to
 * onStatusChanged.
 */
#include "vpn_plugin/vpn_manager.h"

#include "netext/keychain.h"
#include "netext/ne_vpn_protocol.h"
#include "toolkit/core/debug_print.h"
#include "netext/tunnel_wire.h"

namespace selvane::plexa {

using netext::Error;
using netext::NEVPNStatus;

std::string stringValue(NEVPNStatus status) {
  return netext::wire::statusWord(status);
}

// Invalid and disconnected share one word, so the app cannot tell a missing profile from a tunnel
// that is down. The last return serves values outside the enumeration.
std::string plexaStatus(NEVPNStatus status) {
  switch (status) {
    case NEVPNStatus::invalid:
    case NEVPNStatus::disconnected:
      return "vpn_disconnected";
    case NEVPNStatus::connecting:
      return "vpn_connecting";
    case NEVPNStatus::connected:
      return "vpn_connected";
    case NEVPNStatus::reasserting:
      return "vpn_reconnecting";
    case NEVPNStatus::disconnecting:
      return "vpn_disconnecting";
  }
  return "vpn_unknown";
}

// connectionFailed leaves the switch and shares the final return with values outside the
// enumeration, which makes code 2 the fallback.
Error makeError(VPNError error) {
  switch (error) {
    case VPNError::managerNotInitialized:
      return Error("VPNError", 0, "VPN Manager not initialized");
    case VPNError::invalidConfiguration:
      return Error("VPNError", 1, "Invalid VPN configuration");
    case VPNError::connectionFailed:
      break;
  }
  return Error("VPNError", 2, "Failed to establish VPN connection");
}

namespace {

const char* statusName(NEVPNStatus status) {
  switch (status) {
    case NEVPNStatus::invalid:
      return "Invalid";
    case NEVPNStatus::disconnected:
      return "Disconnected";
    case NEVPNStatus::connecting:
      return "Connecting";
    case NEVPNStatus::connected:
      return "Connected";
    case NEVPNStatus::reasserting:
      return "Reasserting";
    case NEVPNStatus::disconnecting:
      return "Disconnecting";
  }
  return "Unknown";
}

std::vector<std::string> splitLines(const std::string& text) {
  // Starting with one empty line keeps out.back() valid from the first character. "\r\n" counts as
  // two ends: "a\r\nb" gives "a", "" and "b".
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// The password item: deleted by its identity first, whatever password it
// holds, so a changed password replaces it instead of colliding with it.
async::Future<std::optional<netext::Data>> replacePasswordItem(std::string password) {
  // The password is taken by value because a coroutine can outlive its caller's arguments; this
  // copy stays in the coroutine frame across both waits.
  auto& keychain = netext::Keychain::standard();
  const netext::KeychainAttributes attributes{netext::SecClass::genericPassword, std::nullopt,
                                              VPNManager::kPasswordAccount, netext::SecAccessible::afterFirstUnlock};
  // Built before the waits: GCC 12 mishandles braced temporaries inside co_await.
  const netext::KeychainQuery identity{netext::SecClass::genericPassword, std::nullopt, VPNManager::kPasswordAccount};
  auto removed = keychain.remove(identity);
  try {
    // Waiting here means the add is issued only after the delete has ended, so the two cannot
    // overtake each other.
    co_await removed;
  } catch (const Error&) {
    // Nothing to delete, or the delete failed: the add below decides.
  }
  auto added = keychain.add(attributes, netext::utf8Data(password));
  try {
    co_return co_await added;
  } catch (const Error&) {
    // A failed add becomes an empty value instead of an exception, so the caller can go on without
    // a reference.
    co_return std::nullopt;
  }
}

}  // namespace

VPNManager& VPNManager::shared() {
  static VPNManager instance;
  return instance;
}

VPNManager::VPNManager() : vpnManager(netext::NEVPNManager::shared()) {
  netext::NotificationCenter::defaultCenter().addObserver(this, &VPNManager::vpnStatusDidChange,
                                                          netext::kNEVPNStatusDidChange, nullptr);
}

// The centre was given a plain pointer to this object, so the registration must end before the
// object does.
VPNManager::~VPNManager() { netext::NotificationCenter::defaultCenter().removeObserver(this); }

void VPNManager::configure(std::string config, std::optional<std::string> username,
                           std::optional<std::string> password, Completion completion) {
  if (!vpnManager) return completion(makeError(VPNError::managerNotInitialized));
  // The chain captures this copy and not `this`, so it can finish after the VPNManager is gone and
  // keeps to the profile it began with.
  auto manager = vpnManager;
  manager->loadFromPreferences([manager, config = std::move(config), username = std::move(username),
                                password = std::move(password), completion](const std::optional<Error>& loadError) {
    if (loadError) return completion(loadError);
    auto protocol = std::make_shared<netext::NEVPNProtocolIKEv2>();
    // A configuration without a "remote " line is not refused; its profile is saved with "unknown"
    // as the address. An address that is found but empty stays empty.
    protocol->serverAddress = extractServerAddress(config).value_or("unknown");
    protocol->remoteIdentifier = protocol->serverAddress;
    protocol->localIdentifier = "OpenVPN";
    protocol->authenticationMethod = netext::NEVPNIKEAuthenticationMethod::none;
    protocol->useExtendedAuthentication = false;
    protocol->disconnectOnSleep = false;
    // Both paths below end here, so the profile is changed only once the protocol is complete. The
    // captured shared pointers keep profile and protocol alive while the keychain works.
    auto finish = [manager, protocol, completion] {
      manager->protocolConfiguration = protocol;
      manager->localizedDescription = "SELVANE VPN";
      manager->isEnabled = true;
      manager->saveToPreferences(completion);
    };
    // Both are needed: a user name without a password is left out too, and the profile is saved at
    // once.
    if (!username || !password) return finish();
    protocol->username = *username;
    replacePasswordItem(*password).onComplete(
        [protocol, finish](const async::Future<std::optional<netext::Data>>& saved) {
          // A refused keychain leaves the profile without a password reference.
          if (!saved.hasError()) protocol->passwordReference = saved.get();
          finish();
        });
  });
}

void VPNManager::connect(Completion completion) {
  if (!vpnManager) return completion(makeError(VPNError::managerNotInitialized));
  auto manager = vpnManager;
  // Loading first makes the start use the profile as it is saved in the preferences.
  manager->loadFromPreferences([manager, completion](const std::optional<Error>& loadError) {
    if (loadError) return completion(loadError);
    try {
      manager->connection()->startVPNTunnel();
    } catch (const Error& startError) {
      return completion(startError);
    }
    // Called outside the try, so an Error thrown by the completion itself is not caught here and
    // answered with a second call.
    completion(std::nullopt);
  });
}

void VPNManager::disconnect() {
  if (vpnManager) vpnManager->connection()->stopVPNTunnel();
}

NEVPNStatus VPNManager::getStatus() const {
  return vpnManager ? vpnManager->connection()->status() : NEVPNStatus::invalid;
}

void VPNManager::vpnStatusDidChange(const netext::Notification& notification) {
  // The cast gives null for a missing object as well as for one of another type, and both are
  // ignored.
  const auto* connection = dynamic_cast<const netext::NEVPNConnection*>(notification.object.get());
  if (!connection) return;
  // Stored before the callback runs, so a callback that reads currentStatus sees the new value.
  currentStatus = connection->status();
  if (onStatusChanged) onStatusChanged(currentStatus);
  debugPrint(std::string("📱 VPN Status Changed: ") + statusName(currentStatus));
}

std::optional<std::string> VPNManager::extractServerAddress(const std::string& config) {
  for (const auto& line : splitLines(config)) {
    if (!line.starts_with("remote ")) continue;
    // "remote hostA 1194" leaves "hostA 1194" and yields "hostA". Without a further blank, find
    // gives npos and the whole rest is taken; a second blank right after "remote " yields an empty
    // text.
    const auto rest = line.substr(std::string_view("remote ").size());
    return rest.substr(0, rest.find(' '));
  }
  return std::nullopt;
}

async::Future<std::optional<netext::Data>> VPNManager::savePasswordToKeychain(std::string password) {
  return replacePasswordItem(std::move(password));
}

}  // namespace selvane::plexa
