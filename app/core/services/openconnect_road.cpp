#include <functional>
#include <string>

#include "app/core/services/openconnect.h"
#include "app/core/services/polled_road.h"

// The OpenConnect road: the server URL and credentials from the node's
// record, handed to the OpenConnect engine; the connect waits for the tunnel
// itself (up to kOpenConnectTimeout) rather than for the request's answer.

namespace selvane::app {

using namespace service_core;

namespace {

// Runs `release` when the scope ends, by return or by failure.
class OpenConnectScopeExit {
 public:
  explicit OpenConnectScopeExit(std::function<void()> release) : release_(std::move(release)) {}
  ~OpenConnectScopeExit() {
    if (release_) release_();
  }
  OpenConnectScopeExit(const OpenConnectScopeExit&) = delete;
  OpenConnectScopeExit& operator=(const OpenConnectScopeExit&) = delete;

 private:
  std::function<void()> release_;
};

class OpenConnectRoad final : public PolledRoad<OpenConnect> {
 public:
  using PolledRoad::PolledRoad;

  Road road() const override { return Road::openConnect; }
  const char* name() const override { return "OpenConnect"; }
  void release() override {
    complete(false);
    result_.reset();
    PolledRoad::release();
  }
  async::Future<void> disconnect() override { return engine_->disconnect(); }
  async::Future<bool> isRunning() override {
    if (!engine_) return async::makeReadyFuture(false);
    return engine_->isServiceRunning();
  }
  async::Future<bool> connect(RoadAttempt attempt) override;
  async::Future<void> stopForDisconnect(std::optional<VpnServer> ending) override;

 private:
  void onStage(OCStage stage, const std::string&) override;
  void complete(bool value) {
    if (result_) result_->tryComplete(value);
  }
  void clearResult(int serial) {
    if (serial == serial_) result_.reset();
  }

  // The tunnel's outcome for the connect waiting on it, and which connect that is.
  std::optional<async::Completer<bool>> result_;
  int serial_ = 0;
};

async::Future<bool> OpenConnectRoad::connect(RoadAttempt attempt) {
  auto keep = core_.shared_from_this();
  const VpnServer& node = attempt.node;
  std::optional<async::Completer<bool>> mine;
  // However the road ends, this connect's result slot is cleared.
  int serial = -1;
  OpenConnectScopeExit clearing([this, &serial] { clearResult(serial); });
  core_.beginConnect(node);
  complete(false);
  result_.reset();
  ensureMade();
  co_await Core::bounded(initialize(), "OpenConnect did not initialize");
  mine.emplace();
  result_ = *mine;
  serial = ++serial_;
  std::string url;
  if (auto given = Core::present(node.ocServerUrl)) {
    url = *given;
  } else {
    const std::string host = node.ip.find(':') != std::string::npos ? "[" + node.ip + "]" : node.ip;
    url = "https://" + host + ":" + std::to_string(node.port);
  }
  std::optional<std::string> username = Core::present(node.ocUsername);
  if (!username) username = node.vpnUsername;
  std::optional<std::string> password = Core::present(node.ocPassword);
  if (!password) password = node.vpnPassword;
  if (core_.stale(attempt.ticket)) co_return false;
  if (!engine_) throw EngineException(gone());
  async::Future<void> request =
      async::timeout(engine_->connect(std::move(url), node.name, std::move(username), std::move(password),
                                      node.ocAuthGroup, node.ocServercert),
                     VpnService::kOpenConnectTimeout, "OpenConnect did not answer");
  co_await request;
  bool result = false;
  bool timedOut = false;
  try {
    async::Future<bool> outcome = async::timeout(mine->future(), VpnService::kOpenConnectTimeout);
    result = co_await outcome;
  } catch (const async::TimeoutException&) {
    timedOut = true;
  }
  clearResult(serial);
  if (timedOut) {
    if (core_.stale(attempt.ticket)) co_return false;
    // As the connection timer does for the other engines: stop the tunnel
    // that did not come up, so a late `connected` cannot follow the error.
    stopUnawaited();
    core_.currentServer.reset();
    core_.connectedAt.reset();
    core_.updateVpnState(VpnState::error);
    co_return false;
  }
  co_return result;
}

// OpenConnect's service may run without owning the connection: asked
// whenever something is up.
async::Future<void> OpenConnectRoad::stopForDisconnect(std::optional<VpnServer> ending) {
  auto keep = core_.shared_from_this();
  const bool owner = ending && roadOf(*ending) == Road::openConnect;
  if (!owner && core_.state == VpnState::disconnected) co_return;
  ensureMade();
  async::Future<bool> asking = Core::bounded(isRunning(), "OpenConnect did not answer");
  auto running = co_await async::settled(asking);
  if (!running) {
    noteFailure("OpenConnect stop", running.error);
  } else if (*running || owner) {
    co_await stop();
  }
}

void OpenConnectRoad::onStage(OCStage stage, const std::string&) {
  if (core_.disposed) return;
  if (stage == OCStage::authenticating) {
    core_.updateVpnState(VpnState::connecting);
  } else if (stage == OCStage::error && !core_.foreignStage(Road::openConnect)) {
    core_.cancelConnectionTimer();
    async::unawaited(
        core_.engineErrorWithReason(Road::openConnect, OpenConnect::kControlChannel, core_.connectGeneration),
        "the OpenConnect error");
  } else {
    core_.applyEngineStage(Road::openConnect, stage, true);
  }
  if (stage == OCStage::connected) {
    complete(true);
  } else if (stage == OCStage::disconnected || stage == OCStage::error || stage == OCStage::denied) {
    complete(false);
  }
}

}  // namespace

std::unique_ptr<TunnelEngine> makeOpenConnectRoad(VpnService::Core& core, const VpnService::Dependencies&) {
  return std::make_unique<OpenConnectRoad>(core);
}

}  // namespace selvane::app
