#pragma once

// The connection core's roads: the table that says which node each road
// carries and how its unit is made (vpn_roads.cpp), and the set of units the
// core holds, one per road, in road order (adaptive, WireGuard, V2Ray,
// OpenConnect, OpenVPN).

#include <array>
#include <memory>
#include <string>

#include "app/core/services/tunnel_engine.h"

namespace selvane::app {

class MobileAdaptiveTunnel;

// Which road a node takes: the first in road order that carries it (the
// adaptive tunnel for VLESS with REALITY, WireGuard, the V2Ray family,
// OpenConnect), else OpenVPN.
Road roadOf(const VpnServer& node);

// The adaptive tunnel's unit, which the core asks by name: while it owns the
// connection (`active`), the other engines' stage words and counters are not
// the connection's, and a disconnect is its own.
class AdaptiveRoad : public TunnelEngine {
 public:
  using TunnelEngine::TunnelEngine;
  virtual bool active() const = 0;
  virtual void setActive(bool active) = 0;
  // Null once the service went.
  virtual MobileAdaptiveTunnel* driver() const = 0;
  // A status word of the adaptive service for the connect of `generation`.
  virtual void onStatusWord(const std::string& word, int generation) = 0;
};

class RoadSet {
 public:
  // OpenVPN, which carries every node the others leave, is the last road.
  static constexpr std::size_t kRoadCount = static_cast<std::size_t>(Road::openVpn) + 1;

  // One unit per road, made from the table.
  RoadSet(VpnService::Core& core, const VpnService::Dependencies& dependencies);

  TunnelEngine& of(Road road) const { return *units_[static_cast<std::size_t>(road)]; }
  TunnelEngine& of(const VpnServer& node) const { return of(roadOf(node)); }
  AdaptiveRoad& adaptive() const { return static_cast<AdaptiveRoad&>(of(Road::adaptive)); }

  // The units in road order.
  auto begin() const { return units_.begin(); }
  auto end() const { return units_.end(); }

  // Every engine goes (the service goes); the units stay for late continuations.
  void release();

 private:
  std::array<std::unique_ptr<TunnelEngine>, kRoadCount> units_;
};

}  // namespace selvane::app
