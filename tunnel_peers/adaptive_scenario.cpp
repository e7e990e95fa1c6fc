/*
 * Turns a scenario text into the list of steps that a status reader walks through, or into a
 * refusal to start. The first word picks the script, and the routes fill in the names its records
 * mention. Whether a text is accepted does not depend on the routes, so it can be checked ahead
 * with a placeholder list.
 */
#include "tunnel_peers/adaptive_scenario.h"

#include <set>
#include <sstream>

namespace selvane::peers {

namespace {

using Json = nlohmann::ordered_json;

// Only the sequence scenario is checked against this set; the other scripts write their words
// directly.
const std::set<std::string> kWords = {"connected",    "connecting",   "reconnecting",
                                      "disconnecting", "disconnected", "unavailable"};

// The sample is derived from the attempt time and keyed by the target route: 420 gives 40 + 21 =
// 61, and 910 gives 40 + 45 = 85. Without a previous route the from key is left out rather than
// set to null.
Json verified(const std::optional<std::string>& from, const std::string& to, const std::string& reason, int attemptMs) {
  Json record = Json::object();
  if (from) record["from"] = *from;
  record["to"] = to;
  record["reason"] = reason;
  record["verified"] = true;
  record["attempt_ms"] = attemptMs;
  record["samples_ms"] = Json{{to, 40 + attemptMs / 20}};
  record["stage"] = "route_verification";
  record["result"] = "verified";
  record["core_state"] = "running";
  return record;
}

}  // namespace

AdaptiveScenario adaptiveScenario(const std::string& text, const std::vector<std::string>& routes) {
  AdaptiveScenario scenario;
  std::string name = text;
  std::string argument;
  // Only the first space splits, so the rest stays whole as the argument. Scenarios other than
  // sequence ignore it.
  if (const auto space = text.find(' '); space != std::string::npos) {
    name = text.substr(0, space);
    argument = text.substr(space + 1);
  }
  scenario.name = name;
  const std::string primary = routes.empty() ? "reality" : routes.front();
  if (name == "succeed") {
    scenario.steps = {{"connecting", {}}, {"connected", {verified(std::nullopt, primary, "initial_connection", 420)}}};
  } else if (name == "fail") {
    scenario.refuseStart = true;
  } else if (name == "unavailable") {
    Json record = Json::object();
    record["reason"] = "no_verified_route";
    record["verified"] = false;
    record["stage"] = "route_verification";
    record["result"] = "failed";
    Json failures = Json::object();
    // Each offered route gets an entry, and the primary's differs from the backups'.
    for (const auto& route : routes) failures[route] = route == primary ? "cloudflare=timeout;gstatic=dial_timeout" : "timeout";
    record["failures"] = failures;
    scenario.steps = {{"connecting", {}}, {"unavailable", {record}}};
  } else if (name == "stall") {
    scenario.steps = {{"connecting", {}}};
  } else if (name == "failover") {
    // The second connected step has no record and holds the state for one more read, so
    // reconnecting appears on the fourth read and the outcome on the fifth.
    scenario.steps = {{"connecting", {}},
                      {"connected", {verified(std::nullopt, primary, "initial_connection", 420)}},
                      {"connected", {}}};
    if (routes.size() > 1) {
      scenario.steps.push_back({"reconnecting", {}});
      scenario.steps.push_back({"connected", {verified(primary, routes[1], "active_unreachable", 910)}});
    } else {
      Json record = Json::object();
      record["from"] = primary;
      record["reason"] = "replacement_failed";
      record["verified"] = false;
      record["stage"] = "route_verification";
      record["result"] = "failed";
      scenario.steps.push_back({"reconnecting", {}});
      scenario.steps.push_back({"unavailable", {record}});
    }
  } else if (name == "sequence") {
    std::stringstream words(argument);
    std::string word;
    // Words must match exactly: a space after a comma or an empty word between two commas is
    // rejected, while one trailing comma adds nothing. A missing argument yields no words and
    // fails the check below.
    while (std::getline(words, word, ',')) {
      if (!kWords.count(word)) throw BadScenario("Unknown status word in the adaptive scenario: " + word);
      scenario.steps.push_back({word, {}});
    }
    if (scenario.steps.empty()) throw BadScenario("The adaptive scenario's sequence is empty");
  } else {
    throw BadScenario("Unknown adaptive scenario: " + text);
  }
  return scenario;
}

}  // namespace selvane::peers
