#include "app/core/services/openconnect.h"

#include <array>

#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "platform/json/json_read.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;
namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, 9> kStageNames = {"disconnected",   "preparing", "connecting",
                                                         "authenticating", "connected", "disconnecting",
                                                         "error",          "denied",    "unknown"};
constexpr const char* kEngine = "OpenConnect";

// A "disconnected" this soon after a connect is the service's report of the
// connection it is replacing, not of the new one.
constexpr std::int64_t kDisconnectGraceSeconds = 2;

OCStage parseStage(std::string_view word) {
  const std::string lower = engine::toLower(engine::trim(word));
  for (std::size_t i = 0; i + 1 < kStageNames.size(); ++i) {
    if (lower == kStageNames[i]) return OCStage(i);
  }
  return OCStage::unknown;
}

std::int64_t counter(const json::Json& object, std::string_view key) {
  const auto text = json::asText(object, key);
  return text ? json::parseToInt(json::Json(*text)).value_or(0) : 0;
}

}  // namespace

std::string_view name(OCStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < kStageNames.size() ? kStageNames[index] : std::string_view("unknown");
}

std::string toString(OCStage stage) {
  return "OCStage." + std::string(name(stage));
}

OpenConnectStatus OpenConnectStatus::disconnected() {
  OpenConnectStatus status;
  status.state = "disconnected";
  return status;
}

OpenConnectStatus OpenConnectStatus::fromJson(const nlohmann::ordered_json& object) {
  if (!object.is_object()) throw UnexpectedAnswerError("The OpenConnect status is not a JSON object");
  OpenConnectStatus status;
  status.state = json::asText(object, "state").value_or("unknown");
  status.bytesIn = counter(object, "bytes_in");
  status.bytesOut = counter(object, "bytes_out");
  status.tunnelIp = json::asText(object, "tunnel_ip");
  status.error = json::asText(object, "error");
  return status;
}

std::string OpenConnectStatus::toString() const {
  return "OpenConnectStatus(state: " + state + ", tunnelIp: " + tunnelIp.value_or("null") +
         ", in: " + std::to_string(bytesIn) + ", out: " + std::to_string(bytesOut) + ")";
}

struct OpenConnect::State {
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
  std::optional<platform::DateTime> connectedAt;
  std::optional<OCStage> lastStage;
  bool initialized = false;
  async::StreamSubscription stageSubscription;
  bool disposed = false;

  void reportStatus(const OpenConnectStatus& status) {
    if (disposed || !onVpnStatusChanged) return;
    async::runGuarded("OpenConnect status callback", [&] { onVpnStatusChanged(status); });
  }

  void cancelStatusTimer() {
    if (statusTimer) statusTimer->cancel();
    statusTimer.reset();
  }
};

namespace {

using State = OpenConnect::State;

async::Future<OpenConnectStatus> readStatus(channels::MethodChannel control) {
  try {
    const EncodableValue answer = co_await control.invokeMethod("status");
    const auto text = engine::textAnswer(answer, "status");
    if (!text || text->empty()) co_return OpenConnectStatus::disconnected();
    co_return OpenConnectStatus::fromJson(json::decode(*text));
  } catch (...) {
    co_return OpenConnectStatus::disconnected();
  }
}

async::Future<OCStage> readStage(channels::MethodChannel control) {
  try {
    const EncodableValue answer = co_await control.invokeMethod("stage");
    co_return parseStage(engine::textAnswer(answer, "stage").value_or("unknown"));
  } catch (...) {
    co_return OCStage::unknown;
  }
}

// Runs `call`, turning the service's refusals into ArgumentError.
async::Future<void> command(async::Future<EncodableValue> call) {
  try {
    co_await call;
  } catch (const channels::PlatformException& e) {
    throw ArgumentError(e.message());
  } catch (const channels::MissingPluginException& e) {
    throw ArgumentError(std::string(e.what()));
  }
}

async::Future<void> tick(std::weak_ptr<State> weak, channels::MethodChannel control) {
  const OpenConnectStatus status = co_await readStatus(control);
  if (auto state = weak.lock()) state->reportStatus(status);
}

void startStatusTimer(const std::shared_ptr<State>& state) {
  if (state->statusTimer) return;
  std::weak_ptr<State> weak = state;
  channels::MethodChannel control = state->control;
  state->statusTimer = async::Timer::periodic(std::chrono::seconds(1), [weak, control](async::Timer&) {
    async::unawaited(tick(weak, control), "OpenConnect status poll");
  });
}

void onStageWord(const std::weak_ptr<State>& weak, const std::string& word) {
  auto state = weak.lock();
  if (!state || state->disposed) return;
  const OCStage stage = parseStage(word);
  if (stage == OCStage::disconnected) {
    if (state->connectedAt) {
      const auto elapsed = platform::DateTime::now().difference(*state->connectedAt);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < kDisconnectGraceSeconds) return;
    }
    state->cancelStatusTimer();
  }
  if (stage == OCStage::connected && !state->statusTimer) {
    state->connectedAt = platform::DateTime::now();
    startStatusTimer(state);
  }
  if (stage != state->lastStage) {
    state->lastStage = stage;
    if (state->onVpnStageChanged) {
      async::runGuarded("OpenConnect stage callback", [&] { state->onVpnStageChanged(stage, word); });
    }
  }
}

void initializeListener(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  state->stageSubscription = state->stageChannel.receiveBroadcastStream().listen(
      [weak](const EncodableValue& event) {
        if (auto word = engine::stageWord(event)) {
          onStageWord(weak, *word);
        } else {
          engine::noteStageProblem(kEngine, std::string("an event that is not a word: ") + event.kindName());
        }
      },
      [](std::exception_ptr error) { engine::noteStageProblem(kEngine, describeException(error)); });
}

async::Future<void> startPollIfConnected(std::weak_ptr<State> weak, channels::MethodChannel control) {
  const OCStage stage = co_await readStage(control);
  auto state = weak.lock();
  if (!state || state->disposed) co_return;
  if (stage == OCStage::connected && !state->statusTimer) startStatusTimer(state);
}

async::Future<void> initializeEngine(std::shared_ptr<State> state) {
  state->reportStatus(OpenConnectStatus::disconnected());
  state->initialized = true;
  initializeListener(state);
  const std::weak_ptr<State> weak = state;
  const channels::MethodChannel control = state->control;
  state.reset();
  // Built before the wait: GCC 12 mishandles literals in a braced list inside co_await.
  EncodableMap arguments{
      {"groupIdentifier", EncodableValue()},
      {"providerBundleIdentifier", EncodableValue()},
      {"localizedDescription", EncodableValue()},
  };
  co_await control.invokeMethod("initialize", std::move(arguments));
  if (auto alive = weak.lock(); !alive || alive->disposed) co_return;
  async::unawaited(readStatus(control));  // never fails; the answer is not used
  async::unawaited(startPollIfConnected(weak, control));
}

EncodableValue orNull(std::optional<std::string> value) {
  return value ? EncodableValue(std::move(*value)) : EncodableValue();
}

}  // namespace

OpenConnect::OpenConnect(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
                         channels::BinaryMessenger& messenger)
    : state_(std::make_shared<State>(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger)) {}

OpenConnect::~OpenConnect() {
  state_->disposed = true;
  state_->cancelStatusTimer();
  state_->stageSubscription.cancel();
}

async::Future<void> OpenConnect::initialize() {
  return initializeEngine(state_);
}

async::Future<void> OpenConnect::connect(std::string serverUrl, std::string name, std::optional<std::string> username,
                                         std::optional<std::string> password, std::optional<std::string> authGroup,
                                         std::optional<std::string> servercert) {
  if (!state_->initialized) {
    return async::makeErrorFuture<void>(
        std::make_exception_ptr(BadStateError("OpenConnect must be initialized first.")));
  }
  state_->connectedAt = platform::DateTime::now();
  EncodableMap arguments{
      {"server_url", std::move(serverUrl)},
      {"name", std::move(name)},
      {"username", orNull(std::move(username))},
      {"password", orNull(std::move(password))},
      {"cert_path", EncodableValue()},
      {"cert_password", EncodableValue()},
      {"ca_path", EncodableValue()},
      {"auth_group", orNull(std::move(authGroup))},
      {"servercert", orNull(std::move(servercert))},
      {"auth_method", "password"},
      {"bypass_packages", EncodableList{}},
  };
  return command(state_->control.invokeMethod("connect", std::move(arguments)));
}

async::Future<void> OpenConnect::disconnect() {
  state_->connectedAt.reset();
  state_->cancelStatusTimer();
  return command(state_->control.invokeMethod("disconnect"));
}

async::Future<bool> OpenConnect::isServiceRunning() {
  return [](channels::MethodChannel control) -> async::Future<bool> {
    try {
      const EncodableValue answer = co_await control.invokeMethod("isRunning");
      const bool* running = answer.getIf<bool>();
      co_return running&&* running;
    } catch (...) {
      co_return false;
    }
  }(state_->control);
}

async::Future<OpenConnectStatus> OpenConnect::status() {
  return readStatus(state_->control);
}

async::Future<OCStage> OpenConnect::stage() {
  return readStage(state_->control);
}

bool OpenConnect::initialized() const {
  return state_->initialized;
}

std::optional<OCStage> OpenConnect::lastStage() const {
  return state_->lastStage;
}

std::optional<platform::DateTime> OpenConnect::connectedAt() const {
  return state_->connectedAt;
}

bool OpenConnect::statusTimerActive() const {
  return state_->statusTimer && state_->statusTimer->isActive();
}

}  // namespace selvane::app
