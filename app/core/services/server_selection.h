#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api/latency_table.h"
#include "app/core/api/vpn_server.h"

namespace selvane::app {

// Ranks nodes by measured latency, packet loss and load, with a bonus for
// nodes in the user's own country. Process-wide: the latency prober and the
// public-IP lookup feed its tables; the relay road and the automatic node
// choice read them. Loop thread only.
class ServerSelection {
 public:
  using LatencyMap = LatencyTable;
  using LossMap = LossTable;

  // A new list of the same nodes, best (lowest score) first; equal scores by
  // ascending `order`. Lists shorter than 2 come back as copies.
  static std::vector<VpnServer> sortByScore(const std::vector<VpnServer>& servers);

  // latency × 0.5 + loss × 0.3 + load × 0.2, × 0.9 in the user's country.
  // The latency is normalised between `smallestLatency` and `largestLatency`;
  // an unmeasured node counts as slowest and, without loss data, as lossy.
  static double score(const VpnServer& server, int largestLatency, int smallestLatency);

  // Replaces both tables with the given ones (shared, not copied).
  static void updateMeasurements(const LatencyMap& latencies, const LossMap& lossRates);
  // Keeps `countryCode` in upper case when it is present and not empty.
  static void updateUserCountry(const std::optional<std::string>& countryCode);

  static const LatencyMap& latencies();
  static const LossMap& lossRates();
  static const std::optional<std::string>& userCountry();

  // Forgets every measurement and the user's country (tests).
  static void reset();

 private:
  static double weight(const std::string& name, double fallback);
};

}  // namespace selvane::app
