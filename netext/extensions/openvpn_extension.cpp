// The simulated OpenVPN packet-tunnel extension. It writes its stage, last
// error, last log line, connection time and traffic text to the app group its
// profile names (else its own), and refreshes the traffic text on each
// "OPENVPN_STATS" message. Credentials come from the start options or the
// provider configuration; they are only checked for presence, never written
// anywhere or printed.
#include "netext/app_group_store.h"
#include "netext/config_hooks.h"
#include "netext/extensions/tunnel_extension.h"

namespace selvane::netext::extension {
namespace {

std::optional<std::string> text(const ProviderConfiguration& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return providerText(it->second);
}

class OpenVpnTunnel final : public TunnelEngine {
 public:
  using TunnelEngine::TunnelEngine;

 private:
  std::optional<std::string> configure(const ProviderConfiguration& configuration, const StartOptions&) override {
    const auto group = text(configuration, "groupIdentifier");
    usedGroup_ = group && AppGroupStore::isValidGroupIdentifier(*group) ? *group : appGroup_;
    const auto config = text(configuration, "config");
    if (!config || config->find_first_not_of(" \t\r\n") == std::string::npos) return "No OpenVPN configuration";
    if (auto hook = openVpnHookDirective(*config)) {
      return "The configuration carries a directive that runs a program (" + *hook + "); refused";
    }
    return std::nullopt;
  }

  std::string configurationText(const ProviderConfiguration& configuration) const override {
    return text(configuration, "config").value_or("");
  }

  void write(std::initializer_list<std::pair<const char*, std::string>> values) {
    if (!usedGroup_) return;
    if (auto store = AppGroupStore::suite(*usedGroup_)) {
      for (const auto& [key, value] : values) store->set(key, value);
    }
  }

  std::string connectionUpdate() const {
    return localDateTime(connectedAt_) + "_" + std::to_string(counters_.packetsIn) + "_" +
           std::to_string(counters_.packetsOut) + "_" + std::to_string(counters_.bytesIn) + "_" +
           std::to_string(counters_.bytesOut);
  }

  void wroteConnecting() override { write({{"vpnStage", "CONNECTING"}, {"lastLog", "Connecting"}}); }
  void wroteConnected() override {
    write({{"connected_on", localDateTime(connectedAt_)},
           {"connectionUpdate", connectionUpdate()},
           {"vpnStage", "CONNECTED"},
           {"lastLog", "Connected"}});
  }
  void wroteCounters(std::int64_t) override { write({{"connectionUpdate", connectionUpdate()}}); }
  void wroteReasserting() override { write({{"vpnStage", "RECONNECTING"}, {"lastLog", "Reconnecting"}}); }
  void wroteDisconnecting() override { write({{"vpnStage", "DISCONNECTING"}, {"lastLog", "Disconnecting"}}); }
  void wroteDisconnected(const std::optional<std::string>& error) override {
    if (error) write({{"lastError", *error}});
    write({{"vpnStage", "DISCONNECTED"}, {"lastLog", error ? "Disconnected: " + *error : "Disconnected"}});
  }

  std::optional<Data> answer(const Data& message, std::int64_t now) override {
    if (utf8String(message) != "OPENVPN_STATS") return std::nullopt;
    advance(now);
    if (status() != NEVPNStatus::connected) return std::nullopt;
    return utf8Data(connectionUpdate());
  }
};

}  // namespace
}  // namespace selvane::netext::extension

int main(int argc, char** argv) {
  using namespace selvane::netext::extension;
  return runExtension(argc, argv, "openvpn", [](std::string group, TunnelEngine::StatusSink sink) {
    return std::make_unique<OpenVpnTunnel>(std::move(group), std::move(sink));
  });
}
