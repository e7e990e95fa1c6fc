#pragma once

// The platform end of the adaptive-tunnel channel on this system: a scripted
// service (see adaptive_scenario.h). It checks what the app sends as the real
// service would (a profile with a verifiable primary route and a resolved
// address) and answers by its scenario. Nothing leaves the machine.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/adaptive_scenario.h"

namespace selvane::peers {

class AdaptivePeer : public std::enable_shared_from_this<AdaptivePeer> {
 public:
  static constexpr const char* kChannel = "selvane_vpn/adaptive_tunnel";

  struct Options {
    std::string scenario = "succeed";
  };

  explicit AdaptivePeer(Options options);

  void registerWith(channels::BinaryMessenger& messenger);
  void shutdown();

  // The scenario of the tunnels started from now on. Throws BadScenario.
  void setScenario(const std::string& text);
  const std::string& scenarioText() const { return options_.scenario; }

  bool running() const { return running_; }
  // What the last accepted start carried.
  const std::optional<std::string>& lastAddress() const { return lastAddress_; }
  const std::vector<std::string>& lastRoutes() const { return routes_; }

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResult& result);
  void start(const channels::EncodableValue& arguments, const channels::MethodResult& result);
  std::string status();
  std::string diagnostics() const;

  Options options_;
  bool running_ = false;
  std::optional<AdaptiveScenario> scenario_;
  std::size_t step_ = 0;
  bool firstRead_ = true;
  std::vector<nlohmann::ordered_json> records_;
  std::vector<std::string> routes_;
  std::optional<std::string> lastAddress_;
};

}  // namespace selvane::peers
