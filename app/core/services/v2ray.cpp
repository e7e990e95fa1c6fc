#include "app/core/services/v2ray.h"

#include <array>

#include "app/core/api/vpn_server.h"
#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "app/core/services/vless_config.h"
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
using Json = nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 8> kStageNames = {"disconnected",  "preparing", "connecting", "connected",
                                                         "disconnecting", "error",     "denied",     "unknown"};
constexpr std::array<std::string_view, 5> kSubProtocolNames = {"vless", "vmess", "trojan", "shadowsocks", "unknown"};
constexpr const char* kEngine = "V2Ray";

// A "disconnected" this soon after a connect is the service's report of the
// connection it is replacing, not of the new one.
constexpr std::int64_t kDisconnectGraceSeconds = 2;

V2RayStage parseStage(std::string_view word) {
  const std::string lower = engine::toLower(engine::trim(word));
  for (std::size_t i = 0; i + 1 < kStageNames.size(); ++i) {
    if (lower == kStageNames[i]) return V2RayStage(i);
  }
  return V2RayStage::unknown;
}

std::int64_t counter(const Json& object, std::string_view key) {
  const auto text = json::asText(object, key);
  return text ? json::parseToInt(Json(*text)).value_or(0) : 0;
}

// The local SOCKS inbound every document shares. It listens on the loopback
// address only: a proxy open to the network would carry anyone's traffic.
Json socksInbound() {
  Json inbound = Json::object();
  inbound["listen"] = "127.0.0.1";
  inbound["port"] = 10808;
  inbound["protocol"] = "socks";
  inbound["settings"] = Json{{"auth", "noauth"}};
  return inbound;
}

std::string document(Json outbound) {
  Json doc = Json::object();
  doc["log"] = Json{{"loglevel", "warning"}};
  doc["inbounds"] = Json::array({socksInbound()});
  doc["outbounds"] = Json::array({std::move(outbound)});
  return doc.dump();
}

Json tlsSettings(const std::optional<std::string>& serverName, const std::string& address) {
  Json tls = Json::object();
  tls["serverName"] = serverName.value_or(address);
  tls["allowInsecure"] = false;
  return tls;
}

}  // namespace

std::string_view name(V2RayStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < kStageNames.size() ? kStageNames[index] : std::string_view("unknown");
}

std::string toString(V2RayStage stage) {
  return "V2RayStage." + std::string(name(stage));
}

std::string_view name(V2RaySubProtocol subProtocol) {
  const auto index = static_cast<std::size_t>(subProtocol);
  return index < kSubProtocolNames.size() ? kSubProtocolNames[index] : std::string_view("unknown");
}

std::string toString(V2RaySubProtocol subProtocol) {
  return "V2RaySubProtocol." + std::string(name(subProtocol));
}

V2RaySubProtocol subProtocolOf(const std::optional<std::string>& text) {
  const std::string wanted = text.value_or("vless");
  for (std::size_t i = 0; i < kSubProtocolNames.size(); ++i) {
    if (wanted == kSubProtocolNames[i]) return V2RaySubProtocol(i);
  }
  return V2RaySubProtocol::vless;
}

V2RayStatus V2RayStatus::disconnected() {
  V2RayStatus status;
  status.state = "disconnected";
  return status;
}

V2RayStatus V2RayStatus::fromJson(const Json& object) {
  if (!object.is_object()) throw UnexpectedAnswerError("The V2Ray status is not a JSON object");
  V2RayStatus status;
  status.state = json::asText(object, "state").value_or("unknown");
  status.bytesIn = counter(object, "bytes_in");
  status.bytesOut = counter(object, "bytes_out");
  status.error = json::asText(object, "error");
  return status;
}

std::string V2RayStatus::toString() const {
  return "V2RayStatus(state: " + state + ", in: " + std::to_string(bytesIn) + ", out: " + std::to_string(bytesOut) +
         ")";
}

struct V2Ray::State {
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
  std::optional<V2RayStage> lastStage;
  bool initialized = false;
  async::StreamSubscription stageSubscription;
  bool disposed = false;

  void reportStatus(const V2RayStatus& status) {
    if (disposed || !onVpnStatusChanged) return;
    async::runGuarded("V2Ray status callback", [&] { onVpnStatusChanged(status); });
  }

  void cancelStatusTimer() {
    if (statusTimer) statusTimer->cancel();
    statusTimer.reset();
  }
};

namespace {

using State = V2Ray::State;

async::Future<V2RayStatus> readStatus(channels::MethodChannel control) {
  try {
    const EncodableValue answer = co_await control.invokeMethod("status");
    const auto text = engine::textAnswer(answer, "status");
    if (!text || text->empty()) co_return V2RayStatus::disconnected();
    co_return V2RayStatus::fromJson(json::decode(*text));
  } catch (...) {
    co_return V2RayStatus::disconnected();
  }
}

async::Future<V2RayStage> readStage(channels::MethodChannel control) {
  try {
    const EncodableValue answer = co_await control.invokeMethod("stage");
    co_return parseStage(engine::textAnswer(answer, "stage").value_or("unknown"));
  } catch (...) {
    co_return V2RayStage::unknown;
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
  const V2RayStatus status = co_await readStatus(control);
  if (auto state = weak.lock()) state->reportStatus(status);
}

void startStatusTimer(const std::shared_ptr<State>& state) {
  if (state->statusTimer) return;
  std::weak_ptr<State> weak = state;
  channels::MethodChannel control = state->control;
  state->statusTimer = async::Timer::periodic(std::chrono::seconds(1), [weak, control](async::Timer&) {
    async::unawaited(tick(weak, control), "V2Ray status poll");
  });
}

void onStageWord(const std::weak_ptr<State>& weak, const std::string& word) {
  auto state = weak.lock();
  if (!state || state->disposed) return;
  const V2RayStage stage = parseStage(word);
  if (stage == V2RayStage::disconnected) {
    if (state->connectedAt) {
      const auto elapsed = platform::DateTime::now().difference(*state->connectedAt);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < kDisconnectGraceSeconds) return;
    }
    state->cancelStatusTimer();
  }
  if (stage == V2RayStage::connected && !state->statusTimer) {
    state->connectedAt = platform::DateTime::now();
    startStatusTimer(state);
  }
  if (stage != state->lastStage) {
    state->lastStage = stage;
    if (state->onVpnStageChanged) {
      async::runGuarded("V2Ray stage callback", [&] { state->onVpnStageChanged(stage, word); });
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
  const V2RayStage stage = co_await readStage(control);
  auto state = weak.lock();
  if (!state || state->disposed) co_return;
  if (stage == V2RayStage::connected && !state->statusTimer) startStatusTimer(state);
}

// Built outside the coroutine: GCC 12 cannot keep a braced map in a coroutine frame.
EncodableMap initializeArguments() {
  EncodableMap arguments;
  arguments.emplace("groupIdentifier", EncodableValue());
  arguments.emplace("providerBundleIdentifier", EncodableValue());
  arguments.emplace("localizedDescription", EncodableValue());
  return arguments;
}

async::Future<void> initializeEngine(std::shared_ptr<State> state) {
  state->reportStatus(V2RayStatus::disconnected());
  state->initialized = true;
  initializeListener(state);
  const std::weak_ptr<State> weak = state;
  const channels::MethodChannel control = state->control;
  state.reset();
  co_await control.invokeMethod("initialize", initializeArguments());
  if (auto alive = weak.lock(); !alive || alive->disposed) co_return;
  async::unawaited(readStatus(control));  // never fails; the answer is not used
  async::unawaited(startPollIfConnected(weak, control));
}

}  // namespace

V2Ray::V2Ray(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged, channels::BinaryMessenger& messenger)
    : state_(std::make_shared<State>(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger)) {}

V2Ray::~V2Ray() {
  state_->disposed = true;
  state_->cancelStatusTimer();
  state_->stageSubscription.cancel();
}

async::Future<void> V2Ray::initialize() {
  return initializeEngine(state_);
}

async::Future<void> V2Ray::connect(std::string configJson, std::string name, V2RaySubProtocol subProtocol) {
  if (!state_->initialized) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(BadStateError("V2Ray must be initialized first.")));
  }
  state_->connectedAt = platform::DateTime::now();
  EncodableMap arguments{
      {"config_json", std::move(configJson)},
      {"name", std::move(name)},
      {"sub_protocol", std::string(app::name(subProtocol))},
      {"bypass_packages", EncodableList{}},
  };
  return command(state_->control.invokeMethod("connect", std::move(arguments)));
}

async::Future<void> V2Ray::disconnect() {
  state_->connectedAt.reset();
  state_->cancelStatusTimer();
  return command(state_->control.invokeMethod("disconnect"));
}

async::Future<V2RayStatus> V2Ray::status() {
  return readStatus(state_->control);
}

async::Future<V2RayStage> V2Ray::stage() {
  return readStage(state_->control);
}

bool V2Ray::initialized() const {
  return state_->initialized;
}

std::optional<V2RayStage> V2Ray::lastStage() const {
  return state_->lastStage;
}

std::optional<platform::DateTime> V2Ray::connectedAt() const {
  return state_->connectedAt;
}

bool V2Ray::statusTimerActive() const {
  return state_->statusTimer && state_->statusTimer->isActive();
}

std::string V2Ray::buildVmessConfig(const std::string& address, const std::string& network,
                                    const std::optional<std::string>& path, std::int64_t port,
                                    const std::string& security, const std::optional<std::string>& serverName,
                                    const std::string& userId) {
  Json user = Json::object();
  user["id"] = userId;
  user["alterId"] = 0;
  user["security"] = "auto";

  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["users"] = Json::array({user});

  Json stream = Json::object();
  stream["network"] = network;
  if (network == "ws") stream["wsSettings"] = Json{{"path", path.value_or("/")}};
  stream["security"] = security;
  if (security == "tls") stream["tlsSettings"] = tlsSettings(serverName, address);

  Json outbound = Json::object();
  outbound["protocol"] = "vmess";
  outbound["settings"] = Json{{"vnext", Json::array({server})}};
  outbound["streamSettings"] = std::move(stream);
  return document(std::move(outbound));
}

std::string V2Ray::buildTrojanConfig(const std::string& address, const std::string& password, std::int64_t port,
                                     const std::optional<std::string>& serverName) {
  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["password"] = password;

  Json stream = Json::object();
  stream["network"] = "tcp";
  stream["security"] = "tls";
  stream["tlsSettings"] = tlsSettings(serverName, address);

  Json outbound = Json::object();
  outbound["protocol"] = "trojan";
  outbound["settings"] = Json{{"servers", Json::array({server})}};
  outbound["streamSettings"] = std::move(stream);
  return document(std::move(outbound));
}

std::string V2Ray::buildShadowsocksConfig(const std::string& address, const std::string& method,
                                          const std::string& password, std::int64_t port) {
  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["method"] = method;
  server["password"] = password;

  Json outbound = Json::object();
  outbound["protocol"] = "shadowsocks";
  outbound["settings"] = Json{{"servers", Json::array({server})}};
  return document(std::move(outbound));
}

std::string buildV2RayConfigJson(const VpnServer& node) {
  const std::string subProtocol = node.v2raySubProtocol.value_or("vless");
  const std::int64_t port = node.v2rayPort.value_or(node.port);
  const std::string& address = node.ip;
  const std::string userId = node.v2rayUuid.value_or("");
  if (subProtocol == "vmess") {
    return V2Ray::buildVmessConfig(address, node.v2rayNetwork.value_or("tcp"), node.v2rayPath, port,
                                   node.v2raySecurity.value_or("tls"), node.v2rayHost, userId);
  }
  if (subProtocol == "trojan") return V2Ray::buildTrojanConfig(address, userId, port, node.v2rayHost);
  if (subProtocol == "shadowsocks") {
    return V2Ray::buildShadowsocksConfig(address, node.v2raySecurity.value_or("chacha20-ietf-poly1305"), userId, port);
  }
  return VlessConfig::build(address, node.v2rayNetwork.value_or("tcp"), port, node.v2rayPublicKey,
                            node.v2raySecurity.value_or("reality"), node.v2rayHost, node.v2rayShortId, userId);
}

}  // namespace selvane::app
