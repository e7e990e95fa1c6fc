/*
 * Drives one connect attempt through the V2Ray engine and feeds the engine's stages back to the
 * connection core. connect initializes the engine, builds the document, sends it and lets the
 * core's handOver wait for the answer under a time limit. The attempt's ticket tells whether a
 * newer connect has taken over in the meantime.
 */
#include <string>

#include "app/core/config/connection_timeouts.h"
#include "app/core/services/polled_road.h"
#include "app/core/services/v2ray.h"

// The V2Ray road: the node's client document made from its record, handed
// to the V2Ray engine with its sub-protocol.

namespace selvane::app {

using namespace service_core;

namespace {

class V2RayRoad final : public PolledRoad<V2Ray> {
 public:
  using PolledRoad::PolledRoad;

  Road road() const override { return Road::v2ray; }
  const char* name() const override { return "V2Ray"; }
  async::Future<void> disconnect() override { return engine_->disconnect(); }
  async::Future<bool> connect(RoadAttempt attempt) override;
  // Any node of the V2Ray family a disconnect ends stops this engine.
  async::Future<void> stopForDisconnect(std::optional<VpnServer> ending) override {
    if (ending && ending->isV2Ray()) return stop();
    return async::makeReadyFuture();
  }

 private:
  void onStage(V2RayStage stage, const std::string&) override {
    if (core_.disposed) return;
    // An error of this road's own tunnel ends the connection timer first, then looks up the reason
    // under the current generation. An error while another road is in charge goes through
    // applyEngineStage like other stages.
    if (stage == V2RayStage::error && !core_.foreignStage(Road::v2ray)) {
      core_.cancelConnectionTimer();
      async::unawaited(core_.engineErrorWithReason(Road::v2ray, V2Ray::kControlChannel, core_.connectGeneration),
                       "the V2Ray error");
      return;
    }
    core_.applyEngineStage(Road::v2ray, stage, true);
  }
};

async::Future<bool> V2RayRoad::connect(RoadAttempt attempt) {
  // Holds the core alive while this coroutine is suspended.
  auto keep = core_.shared_from_this();
  // The reference stays valid across the waits because attempt is a by-value parameter, kept in
  // the coroutine frame.
  const VpnServer& node = attempt.node;
  core_.beginConnect(node);
  ensureMade();
  co_await Core::bounded(initialize(), "V2Ray did not initialize");
  std::string document = buildV2RayConfigJson(node);
  // The wait for initialize may have outlived the attempt or the engine, so both are checked
  // before anything is sent.
  if (core_.stale(attempt.ticket)) co_return false;
  if (!engine_) throw EngineException(gone());
  async::Future<void> request = engine_->connect(std::move(document), node.name, subProtocolOf(node.v2raySubProtocol));
  async::Future<bool> handed =
      core_.handOver(std::move(request), ConnectionTimeouts::forProtocol(node.vpnProtocolType), name(), attempt.ticket);
  co_return co_await handed;
}

}  // namespace

std::unique_ptr<TunnelEngine> makeV2RayRoad(VpnService::Core& core, const VpnService::Dependencies&) {
  return std::make_unique<V2RayRoad>(core);
}

}  // namespace selvane::app
