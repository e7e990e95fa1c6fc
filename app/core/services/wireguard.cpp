#include "app/core/services/wireguard.h"

#include <array>

#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "platform/json/json_read.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::app {

using channels::EncodableMap;
using channels::EncodableValue;
namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, 8> kStageNames = {"preparing",    "connecting", "connected", "disconnecting",
                                                         "disconnected", "error",      "denied",    "unknown"};
constexpr const char* kEngine = "WireGuard";

// Exact words only, in any letter case; blanks are not forgiven.
WGStage parseStage(std::string_view word) {
  const std::string lower = engine::toLower(word);
  for (std::size_t i = 0; i + 1 < kStageNames.size(); ++i) {
    if (lower == kStageNames[i]) return WGStage(i);
  }
  return WGStage::unknown;
}

std::string textOrZero(const json::Json& object, std::string_view key) {
  return json::asText(object, key).value_or("0");
}

}  // namespace

std::string_view name(WGStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < kStageNames.size() ? kStageNames[index] : std::string_view("unknown");
}

std::string toString(WGStage stage) {
  return "WGStage." + std::string(name(stage));
}

WireGuardStatus WireGuardStatus::fromJson(const nlohmann::ordered_json& object) {
  if (!object.is_object()) throw UnexpectedAnswerError("The WireGuard traffic answer is not a JSON object");
  WireGuardStatus status;
  if (auto text = json::asText(object, "duration")) {
    status.duration = std::chrono::seconds(json::parseToInt(json::Json(*text)).value_or(0));
  }
  status.lastPacketReceive = textOrZero(object, "last_packet_receive");
  status.byteIn = textOrZero(object, "byte_in");
  status.byteOut = textOrZero(object, "byte_out");
  return status;
}

nlohmann::ordered_json WireGuardStatus::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["duration"] = std::to_string(duration.count());
  out["last_packet_receive"] = lastPacketReceive;
  out["byte_in"] = byteIn;
  out["byte_out"] = byteOut;
  return out;
}

std::string WireGuardStatus::toString() const {
  return toJson().dump();
}

struct WireGuard::State {
  State(StatusCallback status, StageCallback stage, channels::BinaryMessenger& messenger)
      : control(messenger, kControlChannel),
        stageChannel(messenger, kStageChannel),
        onVpnStatusChanged(std::move(status)),
        onVpnStageChanged(std::move(stage)) {}

  channels::MethodChannel control;
  channels::EventChannel stageChannel;
  StatusCallback onVpnStatusChanged;
  StageCallback onVpnStageChanged;
  std::optional<async::Timer> statusTimer;
  bool initialized = false;
  std::optional<platform::DateTime> connectedAt;
  std::optional<WGStage> lastStage;
  async::StreamSubscription stageSubscription;
  bool disposed = false;

  void reportStatus(const WireGuardStatus& status) {
    if (disposed || !onVpnStatusChanged) return;
    async::runGuarded("WireGuard status callback", [&] { onVpnStatusChanged(status); });
  }

  void destroyTimer() {
    if (statusTimer) statusTimer->cancel();
    statusTimer.reset();
    connectedAt.reset();
  }
};

namespace {

using State = WireGuard::State;

async::Future<WGStage> readStage(channels::MethodChannel control) {
  const EncodableValue answer = co_await control.invokeMethod("stage");
  const auto word = engine::textAnswer(answer, "stage");
  co_return word && !word->empty() ? parseStage(*word) : WGStage::disconnected;
}

async::Future<WireGuardStatus> readStatus(channels::MethodChannel control) {
  const EncodableValue answer = co_await control.invokeMethod("status");
  const auto text = engine::textAnswer(answer, "status");
  if (!text || text->empty()) co_return WireGuardStatus::empty();
  co_return WireGuardStatus::fromJson(json::decode(*text));
}

async::Future<void> tick(std::weak_ptr<State> weak, channels::MethodChannel control) {
  WireGuardStatus status;
  try {
    status = co_await readStatus(control);
  } catch (...) {
    co_return;  // this sample is skipped; the poll goes on
  }
  auto state = weak.lock();
  if (!state || state->disposed) co_return;
  // The tunnel's own duration restarts with every reconnect of the extension;
  // the app's start time is the one the user sees.
  if (state->connectedAt) {
    status.duration =
        std::chrono::duration_cast<std::chrono::seconds>(platform::DateTime::now().difference(*state->connectedAt));
  }
  state->reportStatus(status);
}

void createTimer(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  channels::MethodChannel control = state->control;
  state->statusTimer = async::Timer::periodic(std::chrono::seconds(1), [weak, control](async::Timer&) {
    async::unawaited(tick(weak, control), "WireGuard status poll");
  });
}

void onStageWord(const std::weak_ptr<State>& weak, const std::string& word) {
  auto state = weak.lock();
  if (!state || state->disposed) return;
  const WGStage stage = parseStage(word);
  if (stage != state->lastStage) {
    if (state->onVpnStageChanged) {
      async::runGuarded("WireGuard stage callback", [&] { state->onVpnStageChanged(stage, word); });
    }
    state->lastStage = stage;
  }
  if (state->disposed) return;
  if (stage == WGStage::connected && !state->statusTimer) {
    state->connectedAt = platform::DateTime::now();
    createTimer(state);
  }
  if (stage == WGStage::disconnected || stage == WGStage::error) state->destroyTimer();
}

void initializeListener(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  state->stageSubscription = engine::listenForStageWords(state->stageChannel, kEngine,
                                                         [weak](const std::string& word) { onStageWord(weak, word); });
}

async::Future<void> startPollIfConnected(std::weak_ptr<State> weak, channels::MethodChannel control) {
  WGStage stage;
  try {
    stage = co_await readStage(control);
  } catch (...) {
    engine::noteDroppedFailure(kEngine, "stage", std::current_exception());
    co_return;
  }
  auto state = weak.lock();
  if (!state || state->disposed) co_return;
  // A tunnel found running keeps the duration it reports: its start is unknown here.
  if (stage == WGStage::connected && !state->statusTimer) createTimer(state);
}

async::Future<void> initializeEngine(std::shared_ptr<State> state) {
  state->reportStatus(WireGuardStatus::empty());
  state->initialized = true;
  initializeListener(state);
  const std::weak_ptr<State> weak = state;
  const channels::MethodChannel control = state->control;
  state.reset();
  co_await control.invokeMethod("initialize", engine::nullInitializeArguments());
  if (auto alive = weak.lock(); !alive || alive->disposed) co_return;
  async::unawaited(engine::dropFailure(readStatus(control), kEngine, "status"));
  async::unawaited(startPollIfConnected(weak, control));
}

async::Future<void> connectEngine(channels::MethodChannel control, std::string config, std::string tunnelName) {
  try {
    EncodableMap arguments{{"config", std::move(config)}, {"tunnelName", std::move(tunnelName)}};
    co_await control.invokeMethod("connect", std::move(arguments));
  } catch (const std::exception& e) {
    throw EngineException(e.what());
  }
}

}  // namespace

WireGuard::WireGuard(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
                     channels::BinaryMessenger& messenger)
    : state_(std::make_shared<State>(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger)) {}

WireGuard::~WireGuard() {
  state_->disposed = true;
  if (state_->statusTimer) state_->statusTimer->cancel();
  state_->statusTimer.reset();
  state_->stageSubscription.cancel();
}

async::Future<void> WireGuard::initialize() {
  return initializeEngine(state_);
}

async::Future<void> WireGuard::connect(std::string config, std::string tunnelName) {
  if (!state_->initialized) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(EngineException("WireGuard needs to be initialized")));
  }
  state_->connectedAt = platform::DateTime::now();
  return connectEngine(state_->control, std::move(config), std::move(tunnelName));
}

async::Future<void> WireGuard::disconnect() {
  return state_->control.invokeMethod("disconnect").then([](const EncodableValue&) {});
}

async::Future<WGStage> WireGuard::stage() {
  return readStage(state_->control);
}

async::Future<WireGuardStatus> WireGuard::status() {
  return readStatus(state_->control);
}

bool WireGuard::initialized() const {
  return state_->initialized;
}

std::optional<WGStage> WireGuard::lastStage() const {
  return state_->lastStage;
}

std::optional<platform::DateTime> WireGuard::connectedAt() const {
  return state_->connectedAt;
}

bool WireGuard::statusTimerActive() const {
  return state_->statusTimer && state_->statusTimer->isActive();
}

}  // namespace selvane::app
