#pragma once

// The connection core's engines, held by road: one TunnelEngine each for
// OpenVPN, WireGuard, V2Ray, OpenConnect and the adaptive tunnel, made when a
// road first needs one. Loops over the set run in road order (adaptive,
// WireGuard, V2Ray, OpenConnect, OpenVPN).

#include <array>
#include <memory>
#include <vector>

#include "app/core/services/tunnel_engine.h"

namespace selvane::channels {
class BinaryMessenger;
}
namespace selvane::platform {
class HostResolver;
}

namespace selvane::app {

class MobileAdaptiveTunnel;
class OpenVPN;
class WireGuard;
class V2Ray;
class OpenConnect;
enum class VPNStage;
enum class WGStage;
enum class V2RayStage;
enum class OCStage;
struct VpnStatus;

class EngineSet {
 public:
  using Road = connect_support::Road;
  static constexpr std::array<Road, 5> kRoadOrder = {Road::adaptive, Road::wireGuard, Road::v2ray, Road::openConnect,
                                                     Road::openVpn};

  TunnelEngine* get(Road road) const { return slots_[index(road)].get(); }
  TunnelEngine* operator[](Road road) const { return get(road); }
  bool has(Road road) const { return get(road) != nullptr; }
  // Replaces the engine of its road; the one it replaces is destroyed.
  TunnelEngine& put(std::unique_ptr<TunnelEngine> engine);
  void clear();
  // The engines present, in road order.
  std::vector<TunnelEngine*> present() const;

  // The adaptive tunnel's driver (null when the set holds none).
  MobileAdaptiveTunnel* adaptiveDriver() const;

 private:
  static std::size_t index(Road road) { return static_cast<std::size_t>(road); }
  std::array<std::unique_ptr<TunnelEngine>, 5> slots_;
};

// ---- making the engines ----
// The callbacks are the engines' own (stage words parsed to their stages, and
// their traffic samples turned into counters).

using OpenVpnStatusHandler = std::function<void(const VpnStatus&)>;
using OpenVpnStageHandler = std::function<void(VPNStage, const std::string&)>;
using CountersHandler = std::function<void(const EngineCounters&)>;

std::unique_ptr<TunnelEngine> makeOpenVpnEngine(OpenVpnStatusHandler status, OpenVpnStageHandler stage,
                                                channels::BinaryMessenger& messenger);
std::unique_ptr<TunnelEngine> makeWireGuardEngine(CountersHandler counters,
                                                  std::function<void(WGStage, const std::string&)> stage,
                                                  channels::BinaryMessenger& messenger);
std::unique_ptr<TunnelEngine> makeV2RayEngine(CountersHandler counters,
                                              std::function<void(V2RayStage, const std::string&)> stage,
                                              channels::BinaryMessenger& messenger);
std::unique_ptr<TunnelEngine> makeOpenConnectEngine(CountersHandler counters,
                                                    std::function<void(OCStage, const std::string&)> stage,
                                                    channels::BinaryMessenger& messenger);
std::unique_ptr<TunnelEngine> makeAdaptiveEngine(channels::BinaryMessenger& messenger,
                                                 platform::HostResolver* resolver);

}  // namespace selvane::app
