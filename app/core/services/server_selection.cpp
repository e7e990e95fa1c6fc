/*
 * Scores nodes from process-wide measurement tables and sorts them, the lowest score first.
 * Measurements and the user's country are stored by the update methods and read at the next sort,
 * so they must arrive before the sort that should use them. sortByScore first finds the latency
 * range of the given list, then has score place each node within it, so scores from different
 * lists are not comparable.
 */
#include "app/core/services/server_selection.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace selvane::app {
namespace {

struct Tables {
  ServerSelection::LatencyMap latencies;
  ServerSelection::LossMap lossRates;
  // Overrides of the default weights by name; none are set.
  const std::map<std::string, double> weights{};
  std::optional<std::string> userCountry;
};

Tables& tables() {
  static Tables instance;
  return instance;
}

constexpr double kSameCountryFactor = 0.9;

std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An id without an entry and an entry without a value both count as unmeasured.
std::optional<int> knownLatency(const std::string& id) {
  const auto& latencies = tables().latencies;
  auto it = latencies.find(id);
  return it == latencies.end() ? std::nullopt : it->second;
}

}  // namespace

double ServerSelection::weight(const std::string& name, double fallback) {
  const auto& weights = tables().weights;
  auto it = weights.find(name);
  if (it == weights.end() || !std::isfinite(it->second) || it->second < 0) return fallback;
  return it->second;
}

double ServerSelection::score(const VpnServer& server, int largestLatency, int smallestLatency) {
  const std::optional<int> latency = knownLatency(server.id);
  const auto& losses = tables().lossRates;
  const auto lossIt = losses.find(server.id);
  const std::optional<double> loss = lossIt == losses.end() ? std::nullopt : std::optional<double>(lossIt->second);

  double latencyTerm = 1.0;
  if (latency) {
    const double span = static_cast<double>(largestLatency) - static_cast<double>(smallestLatency);
    // With a range of 40 to 240, a latency of 90 gives 50 / 200 = 0.25. A single measured node, or
    // equal latencies, leaves no span; the term is then 0, which also avoids a division by zero.
    latencyTerm = span <= 0 ? 0.0 : std::clamp((*latency - static_cast<double>(smallestLatency)) / span, 0.0, 1.0);
  }
  const double lossTerm = loss ? *loss : (latency ? 0.0 : 1.0);
  // NaN is tested first because clamp would let it through.
  const double loadTerm = std::isnan(server.load) ? 0.0 : std::clamp(server.load, 0.0, 1.0);

  // For terms 0.25, 0.1 and 0.5 this is 0.125 + 0.03 + 0.1 = 0.255, or 0.2295 in the user's
  // country.
  double result =
      latencyTerm * weight("latency", 0.5) + lossTerm * weight("loss", 0.3) + loadTerm * weight("load", 0.2);
  const auto& country = tables().userCountry;
  if (country && *country == asciiUpper(server.countryCode)) result *= kSameCountryFactor;
  return result;
}

std::vector<VpnServer> ServerSelection::sortByScore(const std::vector<VpnServer>& servers) {
  if (servers.size() < 2) return servers;

  std::optional<int> largest;
  std::optional<int> smallest;
  for (const auto& server : servers) {
    if (auto latency = knownLatency(server.id)) {
      largest = largest ? std::max(*largest, *latency) : *latency;
      smallest = smallest ? std::min(*smallest, *latency) : *latency;
    }
  }
  // These defaults apply when no node of the list is measured; each latency term is then 1.0,
  // whatever the range.
  const int high = largest.value_or(1000);
  const int low = smallest.value_or(0);

  // Nodes that share an id share the score computed last.
  std::unordered_map<std::string, double> scores;
  // A score that is not a number (a broken measurement) ranks last, so the
  // ordering stays a strict weak order.
  for (const auto& server : servers) {
    const double value = score(server, high, low);
    scores[server.id] = std::isnan(value) ? INFINITY : value;
  }

  std::vector<VpnServer> sorted = servers;
  // Stable, so nodes equal in both score and `order` keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const VpnServer& a, const VpnServer& b) {
    const double sa = scores.at(a.id);
    const double sb = scores.at(b.id);
    if (sa != sb) return sa < sb;
    return a.order < b.order;
  });
  return sorted;
}

void ServerSelection::updateMeasurements(const LatencyMap& latencies, const LossMap& lossRates) {
  tables().latencies = latencies;
  tables().lossRates = lossRates;
}

// An absent or empty code leaves the earlier country in place; only reset clears it.
void ServerSelection::updateUserCountry(const std::optional<std::string>& countryCode) {
  if (countryCode && !countryCode->empty()) tables().userCountry = asciiUpper(*countryCode);
}

const ServerSelection::LatencyMap& ServerSelection::latencies() {
  return tables().latencies;
}
const ServerSelection::LossMap& ServerSelection::lossRates() {
  return tables().lossRates;
}
const std::optional<std::string>& ServerSelection::userCountry() {
  return tables().userCountry;
}

// Cleared field by field, since the const `weights` member makes Tables unassignable.
void ServerSelection::reset() {
  tables().latencies.clear();
  tables().lossRates.clear();
  tables().userCountry.reset();
}

}  // namespace selvane::app
