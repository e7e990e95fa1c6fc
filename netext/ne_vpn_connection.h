#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netext/notification_center.h"
#include "netext/provider_value.h"
#include "netext/vpn_status.h"

namespace selvane::netext {

namespace detail {
struct FrameworkCore;
}

// The connection of one profile object. Every profile object has its own
// connection object; all connections of the same saved profile report the
// same status, and each posts its own kNEVPNStatusDidChange (with itself as
// the object) when that status changes.
//
// Used on the loop's thread.
class NEVPNConnection : public Object, public std::enable_shared_from_this<NEVPNConnection> {
 public:
  ~NEVPNConnection() override;

  // invalid while the profile is not saved (or was removed, or the framework
  // instance that made it is gone); disconnected when saved and not running.
  NEVPNStatus status() const;

  // Asks the system to start the saved profile's tunnel. Returns once the
  // request is taken: the status turns connecting at once, and later follows
  // the tunnel. Starting a profile stops any other profile's running tunnel
  // first (one tunnel at a time); starting a running one does nothing.
  // Throws Error when the profile is not saved, not enabled, has no known
  // extension, or a test asked for the failure.
  void startVPNTunnel();
  void startVPNTunnel(const StartOptions& options);

  // Asks the system to stop the tunnel; nothing happens when it does not run.
  void stopVPNTunnel();

  // Identity of the saved profile behind this connection (stable across
  // loads and app restarts).
  const std::string& profileIdentifier() const { return profileId_; }

 protected:
  friend struct detail::FrameworkCore;
  friend class NEVPNManager;
  struct Key {};
  std::shared_ptr<detail::FrameworkCore> lockCore() const { return core_.lock(); }

 public:
  // Made with their profile object only (Key is not public).
  NEVPNConnection(Key, std::weak_ptr<detail::FrameworkCore> core, std::string profileId);

 private:
  void start(std::optional<StartOptions> options);

  std::weak_ptr<detail::FrameworkCore> core_;
  std::string profileId_;
};

// The connection of a tunnel-provider profile: it can also carry provider
// messages to the running extension.
class NETunnelProviderSession : public NEVPNConnection {
 public:
  using ResponseHandler = std::function<void(const std::optional<Data>& response)>;

  // Sends `message` to the running tunnel's extension. `responseHandler`
  // (may be empty) runs on the loop once, with the extension's answer, or
  // with nothing when the extension answers nothing or the tunnel ends first.
  // Throws Error when this profile's tunnel does not run.
  void sendProviderMessage(const Data& message, ResponseHandler responseHandler);

  using NEVPNConnection::NEVPNConnection;
};

}  // namespace selvane::netext
