/*
 * Puts five differently shaped tunnel engines behind the one TunnelEngine interface, so connect
 * code can start, stop and query a tunnel by its road. A factory builds the wrapper around the
 * caller's handlers, and EngineSet::put stores it in the slot its own road() picks. On connect the
 * wrapper unpacks an EngineRequest into the arguments its engine takes. Traffic samples, where the
 * engine has them, come back through the wrapper, which keeps the latest for counters() before
 * passing it on; stage changes go straight to the caller's handler.
 */
#include "app/core/services/vpn_engine_set.h"

#include "app/core/services/engine_errors.h"
#include "app/core/services/mobile_adaptive_tunnel.h"
#include "app/core/services/openconnect.h"
#include "app/core/services/openvpn.h"
#include "app/core/services/v2ray.h"
#include "app/core/services/wireguard.h"
#include "toolkit/async/settled.h"

namespace selvane::app {

using async::Future;
using Road = connect_support::Road;

namespace {

// A stage read that never fails: no answer counts as not connected.
template <typename Stage>
Future<bool> isConnectedStage(Future<Stage> reading) {
  // settled() turns a failed read into an empty result instead of an exception, so the result is
  // tested before it is dereferenced.
  auto stage = co_await async::settled(std::move(reading));
  co_return stage && *stage == Stage::connected;
}

// Adapts a connect that answers nothing to the bool TunnelEngine wants. True means the engine took
// the request, not that the tunnel is up; a failed request throws at the co_await, so the answer
// is never false.
Future<bool> accepted(Future<void> request) {
  co_await request;
  co_return true;
}

// Stands apart from CountingEngine because its handler receives the whole VpnStatus, not just the
// counters, and because its disconnect has no completion to wait for.
class OpenVpnEngine final : public TunnelEngine {
 public:
  OpenVpnEngine(OpenVpnStatusHandler status, OpenVpnStageHandler stage, channels::BinaryMessenger& messenger)
      : engine_([this, status = std::move(status)](const VpnStatus& sample) {
                  // A count missing from the sample is kept as "0". Storing comes before the
                  // handler call, so a handler that asks for counters() sees this sample and not
                  // the one before.
                  last_ = EngineCounters{sample.byteIn.value_or("0"), sample.byteOut.value_or("0")};
                  if (status) status(sample);
                },
                std::move(stage), messenger) {}

  Road road() const override { return Road::openVpn; }
  const char* name() const override { return "OpenVPN"; }
  Future<void> initialize() override { return engine_.initialize(); }
  Future<bool> connect(EngineRequest request) override {
    std::vector<std::string> bypassPackages;
    return accepted(engine_.connect(std::move(request.config), std::move(request.name), std::move(request.username),
                                    std::move(request.password), std::move(bypassPackages),
                                    request.certIsRequired));
  }
  Future<void> disconnect() override {
    engine_.disconnect();
    // The future is already complete: awaiting it does not wait for the tunnel to go down.
    return async::makeReadyFuture();
  }
  Future<bool> stageConnected() override { return isConnectedStage(engine_.stage()); }
  std::optional<EngineCounters> counters() const override { return last_; }

 private:
  // Declared before engine_ so that it is built first and destroyed last, because the engine's
  // callback writes here through `this`. Empty until the first sample arrives.
  std::optional<EngineCounters> last_;
  OpenVPN engine_;
};

// WireGuard, V2Ray and OpenConnect: the engine's sample gives the counters.
template <typename Engine, typename Status, typename Stage>
class CountingEngine : public TunnelEngine {
 public:
  CountingEngine(CountersHandler counters, std::function<void(Stage, const std::string&)> stage,
                 channels::BinaryMessenger& messenger)
      : engine_([this, counters = std::move(counters)](const Status& sample) {
                  last_ = countersOf(sample);
                  if (counters) counters(*last_);
                },
                std::move(stage), messenger) {}

  Future<void> initialize() override { return engine_.initialize(); }
  Future<void> disconnect() override { return engine_.disconnect(); }
  Future<bool> stageConnected() override { return isConnectedStage(engine_.stage()); }
  std::optional<EngineCounters> counters() const override { return last_; }

 protected:
  static EngineCounters countersOf(const Status& sample) {
    // Chosen at compile time by the sample's field names: a type with byteIn hands its values over
    // as they are, any other must have numeric bytesIn and bytesOut, so 1500 becomes "1500".
    if constexpr (requires { sample.byteIn; }) {
      return EngineCounters{sample.byteIn, sample.byteOut};
    } else {
      return EngineCounters{std::to_string(sample.bytesIn), std::to_string(sample.bytesOut)};
    }
  }
  // Must stay ahead of engine_, whose callback writes to it.
  std::optional<EngineCounters> last_;
  Engine engine_;
};

class WireGuardEngine final : public CountingEngine<WireGuard, WireGuardStatus, WGStage> {
 public:
  using CountingEngine::CountingEngine;
  Road road() const override { return Road::wireGuard; }
  const char* name() const override { return "WireGuard"; }
  Future<bool> connect(EngineRequest request) override {
    return accepted(engine_.connect(std::move(request.config), std::move(request.name)));
  }
};

class V2RayEngine final : public CountingEngine<V2Ray, V2RayStatus, V2RayStage> {
 public:
  using CountingEngine::CountingEngine;
  Road road() const override { return Road::v2ray; }
  const char* name() const override { return "V2Ray"; }
  Future<bool> connect(EngineRequest request) override {
    return accepted(
        engine_.connect(std::move(request.config), std::move(request.name), subProtocolOf(request.subProtocol)));
  }
};

class OpenConnectEngine final : public CountingEngine<OpenConnect, OpenConnectStatus, OCStage> {
 public:
  using CountingEngine::CountingEngine;
  Road road() const override { return Road::openConnect; }
  const char* name() const override { return "OpenConnect"; }
  Future<bool> connect(EngineRequest request) override {
    return accepted(engine_.connect(std::move(request.config), std::move(request.name), std::move(request.username),
                                    std::move(request.password), std::move(request.authGroup),
                                    std::move(request.serverCert)));
  }
  // Asks the service itself, which is a separate question from the stage that stageConnected()
  // reads.
  Future<bool> isRunning() override { return engine_.isServiceRunning(); }
};

class AdaptiveEngine final : public TunnelEngine {
 public:
  AdaptiveEngine(channels::BinaryMessenger& messenger, platform::HostResolver* resolver)
      : driver_(messenger, resolver) {}

  Road road() const override { return Road::adaptive; }
  const char* name() const override { return "Adaptive tunnel"; }
  // The driver needs no preparation: the service answers its first call.
  Future<void> initialize() override { return async::makeReadyFuture(); }
  // Passes on the driver's own answer, so unlike the other engines this one can report false
  // without throwing. Status words go to the handler inside the request, which is why the factory
  // takes no handlers.
  Future<bool> connect(EngineRequest request) override {
    return driver_.start(std::move(request.config), std::move(request.name), std::move(request.backups),
                         std::move(request.policy), std::move(request.onStatusWord));
  }
  Future<void> disconnect() override { return driver_.stop(); }
  // The driver learns whether its tunnel runs only by attaching a watch (restore).
  Future<bool> stageConnected() override { return async::makeReadyFuture(false); }
  // The adaptive tunnel reports no counters.
  std::optional<EngineCounters> counters() const override { return std::nullopt; }

  MobileAdaptiveTunnel& driver() { return driver_; }

 private:
  MobileAdaptiveTunnel driver_;
};

}  // namespace

// The engine must not be null, since its road is read first to find the slot. The old engine is
// destroyed only after the new one has been built, and pointers to it obtained from get() or
// present() dangle from then on.
TunnelEngine& EngineSet::put(std::unique_ptr<TunnelEngine> engine) {
  auto& slot = slots_[index(engine->road())];
  slot = std::move(engine);
  return *slot;
}

void EngineSet::clear() {
  for (auto& slot : slots_) slot.reset();
}

// Walks the slots by index, so the order is that of Road's numeric values; it matches kRoadOrder
// only while the enum is numbered the same way. The pointers are borrowed and end with put() or
// clear().
std::vector<TunnelEngine*> EngineSet::present() const {
  std::vector<TunnelEngine*> out;
  for (const auto& slot : slots_) {
    if (slot) out.push_back(slot.get());
  }
  return out;
}

// The cast is unchecked and relies on the adaptive slot holding nothing but an AdaptiveEngine;
// another class reporting Road::adaptive would make it undefined. A null slot stays null through
// the cast.
MobileAdaptiveTunnel* EngineSet::adaptiveDriver() const {
  auto* engine = static_cast<AdaptiveEngine*>(get(Road::adaptive));
  return engine ? &engine->driver() : nullptr;
}

std::unique_ptr<TunnelEngine> makeOpenVpnEngine(OpenVpnStatusHandler status, OpenVpnStageHandler stage,
                                                channels::BinaryMessenger& messenger) {
  return std::make_unique<OpenVpnEngine>(std::move(status), std::move(stage), messenger);
}

std::unique_ptr<TunnelEngine> makeWireGuardEngine(CountersHandler counters,
                                                  std::function<void(WGStage, const std::string&)> stage,
                                                  channels::BinaryMessenger& messenger) {
  return std::make_unique<WireGuardEngine>(std::move(counters), std::move(stage), messenger);
}

std::unique_ptr<TunnelEngine> makeV2RayEngine(CountersHandler counters,
                                              std::function<void(V2RayStage, const std::string&)> stage,
                                              channels::BinaryMessenger& messenger) {
  return std::make_unique<V2RayEngine>(std::move(counters), std::move(stage), messenger);
}

std::unique_ptr<TunnelEngine> makeOpenConnectEngine(CountersHandler counters,
                                                    std::function<void(OCStage, const std::string&)> stage,
                                                    channels::BinaryMessenger& messenger) {
  return std::make_unique<OpenConnectEngine>(std::move(counters), std::move(stage), messenger);
}

std::unique_ptr<TunnelEngine> makeAdaptiveEngine(channels::BinaryMessenger& messenger,
                                                 platform::HostResolver* resolver) {
  return std::make_unique<AdaptiveEngine>(messenger, resolver);
}

}  // namespace selvane::app
