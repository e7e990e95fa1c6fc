#pragma once

#include <memory>
#include <optional>
#include <string>

#include "netext/provider_value.h"

namespace selvane::netext {

// The protocol part of a VPN profile. A profile keeps its own copy when it is
// saved; profiles loaded later carry fresh protocol objects.
class NEVPNProtocol {
 public:
  virtual ~NEVPNProtocol() = default;

  std::optional<std::string> serverAddress;
  std::optional<std::string> username;
  // A persistent keychain reference to the password, never the password.
  std::optional<Data> passwordReference;
  bool disconnectOnSleep = false;

  virtual std::shared_ptr<NEVPNProtocol> copy() const = 0;
};

// The protocol of a profile served by a packet-tunnel extension.
class NETunnelProviderProtocol : public NEVPNProtocol {
 public:
  // Which extension runs the tunnel.
  std::optional<std::string> providerBundleIdentifier;
  // Handed to the extension as it is when the tunnel starts.
  std::optional<ProviderConfiguration> providerConfiguration;

  std::shared_ptr<NEVPNProtocol> copy() const override { return std::make_shared<NETunnelProviderProtocol>(*this); }
};

enum class NEVPNIKEAuthenticationMethod { none, certificate, sharedSecret };

// The IKEv2 protocol of the personal VPN profile.
class NEVPNProtocolIKEv2 : public NEVPNProtocol {
 public:
  std::optional<std::string> remoteIdentifier;
  std::optional<std::string> localIdentifier;
  NEVPNIKEAuthenticationMethod authenticationMethod = NEVPNIKEAuthenticationMethod::none;
  bool useExtendedAuthentication = false;

  std::shared_ptr<NEVPNProtocol> copy() const override { return std::make_shared<NEVPNProtocolIKEv2>(*this); }
};

}  // namespace selvane::netext
