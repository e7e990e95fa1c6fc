// The WireGuard packet-tunnel extension. It writes its traffic JSON under
// "wg_stats" in its own app group; the configuration (with its private key)
// is never written anywhere or printed. A configuration that carries a
// command (PostUp and the like) is refused. The scripted tunnel runs only
// when the framework asks for a simulation.
#include <nlohmann/json.hpp>

#include "netext/app_group_store.h"
#include "netext/config_hooks.h"
#include "netext/extensions/tunnel_extension.h"

namespace selvane::netext::extension {
namespace {

bool hasLine(const std::string& config, const std::string& prefix) {
  std::size_t start = 0;
  while (start < config.size()) {
    std::size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(start, end - start);
    start = end + 1;
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line.compare(first, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::optional<std::string> checkWireGuardConfiguration(const ProviderConfiguration& configuration, const StartOptions&) {
  const std::string config = textValue(configuration, "config").value_or("");
  if (!hasLine(config, "[Interface]") || !hasLine(config, "PrivateKey")) return "Invalid WireGuard configuration";
  if (auto hook = wireGuardHookDirective(config)) return "The configuration carries a command (" + *hook + "); refused";
  return std::nullopt;
}

class WireGuardRecorder final : public TunnelRecorder {
 public:
  explicit WireGuardRecorder(std::string group) : group_(std::move(group)) {}

  void useConfiguration(const ProviderConfiguration&) override {}
  void connecting(const std::string&) override {}
  void connected(std::int64_t connectedAt, const Counters& counters) override {
    writeStats(connectedAt, counters, connectedAt, true);
  }
  void traffic(std::int64_t connectedAt, const Counters& counters, std::int64_t now) override {
    writeStats(connectedAt, counters, now, false);
  }
  void reasserting(const std::string&) override {}
  void disconnecting() override {}
  void disconnected(const std::optional<std::string>&) override {
    if (auto store = AppGroupStore::suite(group_)) store->removeObject("wg_stats");
  }

 private:
  void writeStats(std::int64_t connectedAt, const Counters& counters, std::int64_t now, bool fresh) {
    auto store = AppGroupStore::suite(group_);
    if (!store) return;
    const std::int64_t seconds = fresh ? 0 : std::max<std::int64_t>(0, (now - connectedAt) / 1000000);
    nlohmann::ordered_json stats{{"duration", std::to_string(seconds)},
                                 {"byte_in", std::to_string(counters.bytesIn)},
                                 {"byte_out", std::to_string(counters.bytesOut)},
                                 {"last_packet_receive", fresh ? std::string("0") : std::to_string(now / 1000000)}};
    store->set("wg_stats", stats.dump());
  }

  std::string group_;
};

}  // namespace
}  // namespace selvane::netext::extension

int main(int argc, char** argv) {
  using namespace selvane::netext::extension;
  return runExtension(argc, argv, "wireguard",
                      [](const ExtensionContext& context, bool simulated) -> std::unique_ptr<TunnelEngine> {
                        auto recorder = std::make_unique<WireGuardRecorder>(context.appGroup);
                        if (simulated) {
                          return std::make_unique<ScriptedTunnel>(std::move(recorder), checkWireGuardConfiguration);
                        }
                        return std::make_unique<UnavailableTunnel>(
                            std::move(recorder), "WireGuard is not available in this build of the tunnel extension");
                      });
}
