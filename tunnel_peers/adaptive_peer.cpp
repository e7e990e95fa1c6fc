/*
 * Answers the adaptive-tunnel method calls by replaying a list of status steps. A start passes
 * argument and profile checks, then loads either a single fixed unavailable step or, when
 * simulation is on, the steps of the chosen scenario. Time plays no part: the script advances only
 * when status is read, and each step's records are stamped and moved to a log that diagnostics
 * returns as JSON text. A stop ends the replay but leaves that log readable until the next
 * accepted start clears it.
 */
#include "tunnel_peers/adaptive_peer.h"

#include <arpa/inet.h>

#include <chrono>
#include <ctime>

#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "toolkit/async/scheduler.h"

namespace selvane::peers {

namespace {

using Json = nlohmann::ordered_json;
using channels::EncodableMap;
using channels::EncodableValue;

// This order, not the key order of the profile, decides the order of the routes returned below.
// The primary must stay first, since the closing check of routesOf compares the front entry with
// it.
constexpr const char* kRoutes[] = {"reality", "hysteria2", "tuic"};

// inet_pton returns 1 only for a well-formed address and does no lookup, so host names are turned
// away. Sixteen bytes hold the larger of the two results, an IPv6 address.
bool isIpLiteral(const std::string& text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The routes of a profile, primary first; throws std::invalid_argument with
// what is wrong.
std::vector<std::string> routesOf(const std::string& profileText) {
  Json profile;
  try {
    profile = platform::json::decode(profileText);
  } catch (const std::exception&) {
    throw std::invalid_argument("The adaptive profile is not JSON");
  }
  if (!profile.is_object()) throw std::invalid_argument("The adaptive profile is not a JSON object");
  std::vector<std::string> routes;
  for (const char* route : kRoutes) {
    if (!profile.contains(route)) continue;
    const Json& entry = profile[route];
    if (!entry.is_object() || !entry.contains("probe") || !entry["probe"].is_string() || !entry.contains("tunnel") ||
        !entry["tunnel"].is_string()) {
      throw std::invalid_argument(std::string("The adaptive profile's ") + route + " route is incomplete");
    }
    Json tunnel;
    try {
      // The probe is decoded only to prove that it parses; its content is dropped. The tunnel is
      // kept because its outbound is examined next.
      platform::json::decode(entry["probe"].get<std::string>());
      tunnel = platform::json::decode(entry["tunnel"].get<std::string>());
    } catch (const std::exception&) {
      throw std::invalid_argument(std::string("The adaptive profile's ") + route + " route is not JSON");
    }
    // The tunnel must hold exactly one outbound, tagged with the route's own name, so a tuic entry
    // carrying an outbound tagged hysteria2 is rejected.
    const Json* outbounds = tunnel.is_object() && tunnel.contains("outbounds") ? &tunnel["outbounds"] : nullptr;
    if (!outbounds || !outbounds->is_array() || outbounds->size() != 1 || !(*outbounds)[0].is_object() ||
        (*outbounds)[0].value("tag", "") != route) {
      throw std::invalid_argument(std::string("The adaptive profile's ") + route + " route has no outbound of its own");
    }
    routes.emplace_back(route);
  }
  // The loop above visits known names only, so this second pass is what catches misspelt or extra
  // keys. The policy needs only to be an object; its fields are not checked here.
  for (const auto& [key, value] : profile.items()) {
    if (key == "_policy") {
      if (!value.is_object()) throw std::invalid_argument("The adaptive profile's policy is not an object");
      continue;
    }
    bool known = false;
    for (const char* route : kRoutes) known = known || key == route;
    if (!known) throw std::invalid_argument("The adaptive profile names an unknown route: " + key);
  }
  // Backups alone are not enough: a profile with just hysteria2 and tuic yields hysteria2 at the
  // front and fails here.
  if (routes.empty() || routes.front() != "reality") {
    throw std::invalid_argument("The adaptive profile has no primary route");
  }
  return routes;
}

// Splits a microsecond count into whole seconds and milliseconds: 1234567 gives second 1 and 234,
// so the text ends in 01.234Z. Microseconds are cut off, not rounded.
std::string utcNow() {
  const auto now = async::now();
  const auto micros = now.time_since_epoch().count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>((micros / 1000) % 1000));
  return std::string(text) + millis;
}

}  // namespace

// Tries the scenario text once and falls back to succeed if it is bad. With the same check in
// setScenario, this lets start build the scenario later without catching BadScenario.
AdaptivePeer::AdaptivePeer(Options options) : options_(std::move(options)) {
  try {
    adaptiveScenario(options_.scenario, {"reality"});
  } catch (const BadScenario& e) {
    platform::logWarn(std::string(e.what()) + "; the adaptive tunnel succeeds instead");
    options_.scenario = "succeed";
  }
}

void AdaptivePeer::registerWith(channels::BinaryMessenger& messenger) {
  const channels::MethodChannel channel(messenger, kChannel);
  // The handler holds a weak reference so that the messenger does not keep the peer alive. The
  // peer must already be owned by a shared_ptr here; otherwise the reference is empty and calls
  // are answered as not implemented.
  std::weak_ptr<AdaptivePeer> weak = weak_from_this();
  channel.setMethodCallHandler([weak](const channels::MethodCall& call, channels::MethodResult result) {
    if (auto self = weak.lock()) {
      self->handle(call, result);
    } else {
      result.notImplemented();
    }
  });
}

void AdaptivePeer::shutdown() {
  running_ = false;
  scenario_.reset();
}

void AdaptivePeer::setScenario(const std::string& text) {
  // Run for its exception alone, before the assignment, so bad text leaves the old scenario in
  // place. A tunnel already started keeps its own copy of the steps.
  adaptiveScenario(text, {"reality"});
  options_.scenario = text;
}

void AdaptivePeer::handle(const channels::MethodCall& call, const channels::MethodResult& result) {
  if (call.method == "start") {
    start(call.arguments, result);
  } else if (call.method == "stop") {
    running_ = false;
    result.success();
  } else if (call.method == "status") {
    result.success(status());
  } else if (call.method == "diagnostics") {
    result.success(diagnostics());
  } else {
    result.notImplemented();
  }
}

void AdaptivePeer::start(const EncodableValue& arguments, const channels::MethodResult& result) {
  const auto profile = channels::getText(arguments, "profile");
  const auto address = channels::getText(arguments, "address");
  if (!profile || !address) {
    result.error("INVALID_ARGUMENTS", "The adaptive tunnel needs a profile and an address");
    return;
  }
  if (!isIpLiteral(*address)) {
    result.error("INVALID_ARGUMENTS", "The adaptive tunnel's address must be a resolved IP address");
    return;
  }
  std::vector<std::string> routes;
  try {
    routes = routesOf(*profile);
  } catch (const std::invalid_argument& e) {
    result.error("INVALID_PROFILE", e.what());
    return;
  }
  // An unsimulated start still reports success; the caller learns that no tunnel exists from the
  // next status read.
  if (!options_.simulated) {
    startUnavailable(std::move(routes), *address);
    result.success();
    return;
  }
  AdaptiveScenario scenario = adaptiveScenario(options_.scenario, routes);
  platform::logWarn("The adaptive tunnel is SIMULATED: a scripted service answers (scenario \"" +
                    options_.scenario + "\"); no traffic is carried");
  if (scenario.refuseStart) {
    // A refused start also ends a tunnel that was running, whereas the argument and profile errors
    // above leave it untouched. The last routes and address keep describing the earlier accepted
    // start.
    running_ = false;
    result.error("START_FAILED", "The system VPN did not start (simulated)",
                 EncodableMap{{"phase", "start"}, {"domain", "selvane.adaptive"}, {"code", std::int32_t(5)}});
    return;
  }
  routes_ = std::move(routes);
  lastAddress_ = *address;
  scenario_ = std::move(scenario);
  // The position, the first-read mark and the log are reset together, so the new script begins at
  // step 0 with no records from the previous tunnel.
  step_ = 0;
  firstRead_ = true;
  records_.clear();
  running_ = true;
  result.success();
}

void AdaptivePeer::startUnavailable(std::vector<std::string> routes, const std::string& address) {
  platform::logError(kUnavailableMessage);
  // One step that stays: the word the app reads as "no route passed
  // verification", and a record that says why in the diagnostic log.
  AdaptiveScenario unavailable;
  AdaptiveStep step;
  step.word = "unavailable";
  step.records.push_back(Json{{"reason", "no_verified_route"},
                              {"stage", "route_verification"},
                              {"result", "unavailable"},
                              {"error_code", "no_engine_on_this_system"},
                              {"core_state", "no engine here speaks REALITY Hysteria2 or TUIC"}});
  unavailable.steps.push_back(std::move(step));
  routes_ = std::move(routes);
  lastAddress_ = address;
  scenario_ = std::move(unavailable);
  step_ = 0;
  firstRead_ = true;
  records_.clear();
  running_ = true;
}

std::string AdaptivePeer::status() {
  if (!running_ || !scenario_) return "disconnected";
  // Each read moves the script one step on; the last step stays.
  if (!firstRead_ && step_ + 1 < scenario_->steps.size()) ++step_;
  // The first read must report step 0 without advancing. For succeed, read one gives connecting,
  // read two gives connected with its record, and later reads repeat connected with nothing new.
  firstRead_ = false;
  AdaptiveStep& step = scenario_->steps[step_];
  // A step's records are reported once, from the read that reaches it.
  for (auto& record : step.records) {
    Json stamped = Json::object();
    // The time goes in first because ordered JSON keeps insertion order, so it leads each record
    // in the log. It is the time of the read, not of the start.
    stamped["time"] = utcNow();
    for (const auto& [key, value] : record.items()) stamped[key] = value;
    records_.push_back(std::move(stamped));
  }
  step.records.clear();
  const std::string word = step.word;
  // Ends the script even when steps remain: after connected,disconnected,connected reaches its
  // second word, later reads return disconnected without moving on.
  if (word == "disconnected") running_ = false;
  return word;
}

// Returns the whole log since the last accepted start, and reading does not empty it. With no
// records the text is an empty JSON array.
std::string AdaptivePeer::diagnostics() const {
  Json list = Json::array();
  for (const auto& record : records_) list.push_back(record);
  return list.dump();
}

}  // namespace selvane::peers
