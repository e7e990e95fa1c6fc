#pragma once

// What the OpenVPN extension keeps in its app group (the profile's group
// after the reverse-DNS check, else its own): `vpnStage`, `lastError`,
// `lastLog`, `connected_on` and the traffic text `connectionUpdate`
// ("<connected on>_<packets in>_<packets out>_<bytes in>_<bytes out>"),
// which an "OPENVPN_STATS" message also answers. The same for the scripted
// and the real engine.

#include "netext/extensions/tunnel_extension.h"

namespace selvane::netext::extension {

class OpenVpnRecorder final : public TunnelRecorder {
 public:
  explicit OpenVpnRecorder(std::string ownGroup) : ownGroup_(std::move(ownGroup)) {}

  void useConfiguration(const ProviderConfiguration& configuration) override;
  void connecting(const std::string& logLine) override;
  void connected(std::int64_t connectedAt, const Counters& counters) override;
  void traffic(std::int64_t connectedAt, const Counters& counters, std::int64_t now) override;
  void reasserting(const std::string& logLine) override;
  void disconnecting() override;
  void disconnected(const std::optional<std::string>& error) override;
  void log(const std::string& line) override;
  std::optional<Data> statisticsAnswer(const Data& message, std::int64_t connectedAt, const Counters& counters) override;

  static std::string connectionUpdate(std::int64_t connectedAt, const Counters& counters);

 private:
  void write(std::initializer_list<std::pair<const char*, std::string>> values);

  std::string ownGroup_;
  std::optional<std::string> group_;
};

// The OpenVPN configuration a tunnel may run, or why not: present, and free
// of directives that run programs or load code.
std::optional<std::string> checkOpenVpnConfiguration(const ProviderConfiguration& configuration, const StartOptions&);

}  // namespace selvane::netext::extension
