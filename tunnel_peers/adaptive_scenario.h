#pragma once

// How the simulated adaptive tunnel behaves. No engine on this system speaks
// its routes, so the adaptive channel is answered by a script: a scenario
// names what `start` does and the status words (with the diagnostic records
// they bring) that successive status reads see.
//
//   succeed              connecting, then connected on the primary route
//   fail                 start is refused, as a system VPN that will not start
//   unavailable          connecting, then no route passes verification
//   stall                connecting for ever
//   failover             connected on the primary, then moves to the first backup route
//   sequence W1,W2,...   these status words in turn (the last one stays)

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace selvane::peers {

class BadScenario : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct AdaptiveStep {
  std::string word;
  // Records the service reports from this step on (without their time).
  std::vector<nlohmann::ordered_json> records;
};

struct AdaptiveScenario {
  std::string name;
  bool refuseStart = false;
  std::vector<AdaptiveStep> steps;  // never empty unless refuseStart
};

// The scenario `text` names, given the routes the profile offers (the
// primary, then backups in order). Throws BadScenario.
AdaptiveScenario adaptiveScenario(const std::string& text, const std::vector<std::string>& routes);

}  // namespace selvane::peers
