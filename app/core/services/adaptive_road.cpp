#include <string>
#include <vector>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/vpn_service_core.h"
#include "toolkit/async/settled.h"

// The adaptive tunnel's road: a REALITY node's VLESS document, its backups
// and policy handed to the adaptive service's driver, whose status words
// then carry the connection; the active protocol reported to the backend.

namespace selvane::app {

using namespace service_core;

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::ordered_json;

// A member of a JSON object as it goes into the report's key: a text member
// as its bare characters, any other value in its JSON encoding, a missing or
// null member as "null".
std::string reportKeyPart(const std::optional<Json>& record, const char* member) {
  if (!record || !record->is_object() || !record->contains(member) || (*record)[member].is_null()) return "null";
  const Json& value = (*record)[member];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

class AdaptiveTunnelRoad final : public AdaptiveRoad {
 public:
  AdaptiveTunnelRoad(VpnService::Core& core, const VpnService::Dependencies& d)
      : AdaptiveRoad(core), driver_(std::make_unique<MobileAdaptiveTunnel>(core.messenger, d.resolver)) {}

  Road road() const override { return Road::adaptive; }
  const char* name() const override { return "Adaptive tunnel"; }
  bool made() const override { return driver_ != nullptr; }
  // The driver is made with the unit; nothing to make afresh.
  void make() override {}
  void release() override { driver_.reset(); }
  // The driver needs no preparation: the service answers its first call.
  async::Future<void> initialize() override { return async::makeReadyFuture(); }
  async::Future<void> disconnect() override {
    if (!driver_) return async::makeReadyFuture();
    return driver_->stop();
  }
  // The driver learns whether its tunnel runs only by attaching a watch (restore).
  async::Future<bool> stageConnected() override { return async::makeReadyFuture(false); }

  async::Future<bool> connect(RoadAttempt attempt) override;
  bool settleFailure(std::exception_ptr error, const TicketPtr& ticket) override;
  // A disconnect of an adaptive connection is the driver's own (see
  // VpnService::Core::disconnect); the engines' loop leaves it alone.
  async::Future<void> stopForDisconnect(std::optional<VpnServer>) override { return async::makeReadyFuture(); }
  async::Future<void> stopBetweenRoutes() override;

  bool active() const override { return active_; }
  void setActive(bool active) override { active_ = active; }
  MobileAdaptiveTunnel* driver() const override { return driver_.get(); }
  void onStatusWord(const std::string& word, int generation) override;

 private:
  // "unavailable": the failure reason (with what the service said it lacks),
  // then the error state.
  async::Future<void> unavailable(int generation);
  void reportStatus();

  std::unique_ptr<MobileAdaptiveTunnel> driver_;
  bool active_ = false;
  std::optional<std::string> lastReportKey_;
  std::optional<platform::DateTime> lastReportAt_;
};

async::Future<bool> AdaptiveTunnelRoad::connect(RoadAttempt attempt) {
  auto keep = core_.shared_from_this();
  const VpnServer& node = attempt.node;
  if (core_.stale(attempt.ticket)) co_return false;
  const int generation = attempt.ticket->generation;
  core_.currentServer = node;
  active_ = true;
  core_.lastStatus.reset();
  core_.updateVpnState(VpnState::connecting);
  async::Future<void> saving =
      core_.persistence.saveVpnState(false, node, platform::DateTime::now(), std::chrono::milliseconds(0));
  co_await saving;
  if (core_.stale(attempt.ticket)) co_return false;
  std::string document = buildV2RayConfigJson(node);
  if (!driver_) co_return false;
  std::weak_ptr<Core> weak = core_.weak_from_this();
  MobileAdaptiveTunnel::StatusCallback callback = async::whileAlive(
      weak, [this, generation](Core&, const std::string& word) { onStatusWord(word, generation); });
  async::Future<bool> starting = driver_->start(std::move(document), node.ip, node.adaptiveBackups,
                                                node.adaptivePolicy, std::move(callback));
  co_return co_await starting;
}

bool AdaptiveTunnelRoad::settleFailure(std::exception_ptr error, const TicketPtr& ticket) {
  if (!core_.stale(ticket)) {
    platform::logError("Adaptive tunnel connect failed: " + describeException(error));
    core_.noteFailureReason(error);
    core_.enterState(VpnState::error);
    async::unawaited(core_.clearSavedStateQuietly());
  }
  return false;
}

async::Future<void> AdaptiveTunnelRoad::stopBetweenRoutes() {
  auto keep = core_.shared_from_this();
  if (!active_ || !driver_) co_return;
  async::Future<void> stopping = driver_->stop();
  if (auto stopped = co_await async::settled(stopping); !stopped) {
    noteFailure("The adaptive tunnel did not stop", stopped.error);
  }
  active_ = false;
}

void AdaptiveTunnelRoad::onStatusWord(const std::string& word, int generation) {
  if (core_.disposed || !active_ || generation != core_.connectGeneration) return;
  if (word == "connected") {
    reportStatus();
    if (!core_.connectedAt) {
      core_.enterState(VpnState::connected);
    } else {
      core_.updateVpnState(VpnState::connected);
    }
  } else if (word == "connecting") {
    core_.updateVpnState(VpnState::connecting);
  } else if (word == "reconnecting") {
    core_.updateVpnState(VpnState::reconnecting);
  } else if (word == "disconnecting") {
    core_.updateVpnState(VpnState::disconnecting);
  } else if (word == "disconnected") {
    active_ = false;
    core_.enterState(VpnState::disconnected);
  } else if (word == "unavailable") {
    async::unawaited(unavailable(generation), "the adaptive tunnel's end");
  }
}

async::Future<void> AdaptiveTunnelRoad::unavailable(int generation) {
  auto keep = core_.shared_from_this();
  // The service's own record of this start says what it lacks, if it said.
  std::optional<std::string> why;
  try {
    async::Future<std::vector<Json>> reading = AdaptiveDiagnosticStore::read();
    const std::vector<Json> records = co_await reading;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->value("result", "") == "started" && it->value("stage", "") == "connection_start") break;
      if (it->value("result", "") == "unavailable" && it->contains("core_state") && (*it)["core_state"].is_string()) {
        why = (*it)["core_state"].get<std::string>();
        break;
      }
    }
  } catch (...) {
    noteFailure("The adaptive tunnel's records were not read", std::current_exception());
  }
  if (core_.disposed || !active_ || generation != core_.connectGeneration) co_return;
  std::string text = driver_ && driver_->lastError() ? *driver_->lastError() : std::string("No available VPN route.");
  if (why) text += " (" + *why + ")";
  core_.lastFailure = text;
  core_.enterState(VpnState::error);
  co_await core_.clearSavedStateQuietly();
}

void AdaptiveTunnelRoad::reportStatus() {
  if (!core_.currentServer || !active_ || !driver_ || !core_.deviceId) return;
  const auto& protocol = driver_->activeProtocol();
  if (!protocol) return;
  const auto& transition = driver_->latestTransition();
  const std::string key =
      *protocol + ":" + reportKeyPart(transition, "time") + ":" + reportKeyPart(transition, "to");
  const platform::DateTime now = platform::DateTime::now();
  if (lastReportKey_ == key && lastReportAt_ && now.difference(*lastReportAt_) < 60s) return;
  lastReportKey_ = key;
  lastReportAt_ = now;
  AdaptiveStatusReport report;
  report.nodeId = core_.currentServer->id;
  report.deviceId = *core_.deviceId;
  report.activeProtocol = *protocol;
  report.transition = transition;
  auto sent = core_.backend.reportAdaptiveStatus(std::move(report));
  sent.onComplete(service_core::noteOnFailure("The adaptive status report failed"));
}

}  // namespace

std::unique_ptr<TunnelEngine> makeAdaptiveRoad(VpnService::Core& core, const VpnService::Dependencies& d) {
  return std::make_unique<AdaptiveTunnelRoad>(core, d);
}

}  // namespace selvane::app
