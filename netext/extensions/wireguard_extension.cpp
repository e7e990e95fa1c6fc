// The simulated WireGuard packet-tunnel extension. It writes its traffic JSON
// under "wg_stats" in its own app group; the configuration (with its private
// key) is read for its shape only and never written anywhere or printed.
// A configuration that carries a command (PostUp and the like) is refused.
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

class WireGuardTunnel final : public TunnelEngine {
 public:
  using TunnelEngine::TunnelEngine;

 private:
  std::optional<std::string> configure(const ProviderConfiguration& configuration, const StartOptions&) override {
    usedGroup_ = appGroup_;
    const std::string config = configurationText(configuration);
    if (!hasLine(config, "[Interface]") || !hasLine(config, "PrivateKey")) return "Invalid WireGuard configuration";
    if (auto hook = wireGuardHookDirective(config)) {
      return "The configuration carries a command (" + *hook + "); refused";
    }
    return std::nullopt;
  }

  std::string configurationText(const ProviderConfiguration& configuration) const override {
    auto it = configuration.find("config");
    return it == configuration.end() ? std::string() : providerText(it->second);
  }

  void writeStats(std::int64_t now, bool fresh) {
    if (!usedGroup_) return;
    auto store = AppGroupStore::suite(*usedGroup_);
    if (!store) return;
    const std::int64_t seconds = fresh ? 0 : std::max<std::int64_t>(0, (now - connectedAt_) / 1000000);
    nlohmann::ordered_json stats{{"duration", std::to_string(seconds)},
                                 {"byte_in", std::to_string(counters_.bytesIn)},
                                 {"byte_out", std::to_string(counters_.bytesOut)},
                                 {"last_packet_receive", fresh ? std::string("0") : std::to_string(now / 1000000)}};
    store->set("wg_stats", stats.dump());
  }

  void wroteConnecting() override {}
  void wroteConnected() override { writeStats(connectedAt_, true); }
  void wroteCounters(std::int64_t now) override { writeStats(now, false); }
  void wroteReasserting() override {}
  void wroteDisconnecting() override {}
  void wroteDisconnected(const std::optional<std::string>&) override {
    if (!usedGroup_) return;
    if (auto store = AppGroupStore::suite(*usedGroup_)) store->removeObject("wg_stats");
  }
  std::optional<Data> answer(const Data&, std::int64_t) override { return std::nullopt; }
};

}  // namespace
}  // namespace selvane::netext::extension

int main(int argc, char** argv) {
  using namespace selvane::netext::extension;
  return runExtension(argc, argv, "wireguard", [](std::string group, TunnelEngine::StatusSink sink) {
    return std::make_unique<WireGuardTunnel>(std::move(group), std::move(sink));
  });
}
