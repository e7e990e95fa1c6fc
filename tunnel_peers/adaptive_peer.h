#pragma once

// The platform end of the adaptive-tunnel channel on this system. No engine
// here speaks REALITY, Hysteria2 or TUIC, so a start is checked as the real
// service would check it (a profile with a verifiable primary route and a
// resolved address) and then answers "unavailable", with a record and a log
// line naming what is missing. Only when the host runs with simulated tunnels
// does a scripted service (see adaptive_scenario.h) answer by its scenario
// instead. Nothing leaves the machine either way.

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
    // Whether the scripted service answers (the host's explicit switch);
    // otherwise every start ends "unavailable".
    bool simulated = false;
    std::string scenario = "succeed";
  };

  // What a start without simulation is told.
  static constexpr const char* kUnavailableMessage =
      "No engine on this system speaks REALITY, Hysteria2 or TUIC: the adaptive tunnel is unavailable";

  explicit AdaptivePeer(Options options);

  void registerWith(channels::BinaryMessenger& messenger);
  void shutdown();

  // The scenario of the tunnels started from now on. Throws BadScenario.
  void setScenario(const std::string& text);
  const std::string& scenarioText() const { return options_.scenario; }

  bool simulated() const { return options_.simulated; }
  void setSimulated(bool simulated) { options_.simulated = simulated; }

  bool running() const { return running_; }
  // What the last accepted start carried.
  const std::optional<std::string>& lastAddress() const { return lastAddress_; }
  const std::vector<std::string>& lastRoutes() const { return routes_; }

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResult& result);
  void start(const channels::EncodableValue& arguments, const channels::MethodResult& result);
  void startUnavailable(std::vector<std::string> routes, const std::string& address);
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
