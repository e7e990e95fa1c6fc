#pragma once

// What the roads of the four native engines (OpenVPN, WireGuard, V2Ray,
// OpenConnect) share: the engine held by the unit, made afresh on demand,
// its stage read as "connected or not", and its samples turned into the
// connection's counters. Only the roads' sources include this file.

#include <memory>
#include <string>
#include <concepts>

#include "app/core/services/engine_errors.h"
#include "app/core/services/vpn_service_core.h"
#include "toolkit/async/settled.h"

namespace selvane::app {

template <typename Engine>
class PolledRoad : public TunnelEngine {
 public:
  using TunnelEngine::TunnelEngine;
  using Stage = typename Engine::Stage;
  using Status = typename Engine::Status;

  bool made() const override { return engine_ != nullptr; }
  void make() override {
    std::weak_ptr<Core> weak = core_.weak_from_this();
    engine_ = std::make_unique<Engine>(
        async::whileAlive(weak, [this](Core& core, const Status& sample) { onSample(core, sample); }),
        async::whileAlive(weak, [this](Core&, Stage stage, const std::string& word) { onStage(stage, word); }),
        core_.messenger);
  }
  void release() override { engine_.reset(); }
  async::Future<void> initialize() override {
    if (!engine_) return async::makeErrorFuture<void>(std::make_exception_ptr(EngineException(gone())));
    return engine_->initialize();
  }
  async::Future<bool> stageConnected() override {
    if (!engine_) return async::makeReadyFuture(false);
    return connectedStage(engine_->stage());
  }

 protected:
  // The engine's stage words, while the core lives.
  virtual void onStage(Stage stage, const std::string& word) = 0;
  // A traffic sample: the connection's counters while this road owns it.
  virtual void onSample(Core& core, const Status& sample) {
    EngineCounters counters;
    if constexpr (requires { { sample.byteIn } -> std::convertible_to<std::string>; }) {
      counters = EngineCounters{sample.byteIn, sample.byteOut};
    } else if constexpr (requires { sample.byteIn.value_or(""); }) {
      counters = EngineCounters{sample.byteIn.value_or("0"), sample.byteOut.value_or("0")};
    } else {
      counters = EngineCounters{std::to_string(sample.bytesIn), std::to_string(sample.bytesOut)};
    }
    core.takeCounters(road(), counters);
  }

  std::string gone() const { return std::string(name()) + " engine is gone"; }

  std::unique_ptr<Engine> engine_;

 private:
  // A stage read that never fails: no answer counts as not connected.
  static async::Future<bool> connectedStage(async::Future<Stage> reading) {
    auto stage = co_await async::settled(std::move(reading));
    co_return stage && *stage == Stage::connected;
  }
};

}  // namespace selvane::app
