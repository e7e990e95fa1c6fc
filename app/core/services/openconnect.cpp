/*
 * Drives the OpenConnect tunnel through its method channel and turns the service's stage words and
 * status JSON into typed values. The shared engine handle is instantiated here with traits that
 * supply the stage parser and the texts naming this engine, while connect, disconnect and the
 * running check send their own calls over the handle's control channel. The start time and the
 * status timer live in the handle's state. Initialize has to come before connect; disconnect and
 * the running check do not test for it.
 */
#include "app/core/services/openconnect.h"

#include <array>

#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "app/core/services/polled_engine.h"
#include "platform/json/json_read.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::app {

using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;
namespace json = platform::json;

namespace {

// Indexed by the numeric value of OCStage, so the words must keep the enum's order. `unknown`
// stays last because the parser leaves the last entry out of its search.
constexpr std::array<std::string_view, 9> kOpenConnectStageNames = {"disconnected",   "preparing", "connecting",
                                                                    "authenticating", "connected", "disconnecting",
                                                                    "error",          "denied",    "unknown"};
OCStage parseOpenConnectStage(std::string_view word) {
  const std::string lower = ascii::toLower(ascii::trim(word));
  // Whole words are compared after trimming and lowercasing: " Connected " gives index 4,
  // `connected`, while "connect" matches nothing and falls through to `unknown`.
  for (std::size_t i = 0; i + 1 < kOpenConnectStageNames.size(); ++i) {
    if (lower == kOpenConnectStageNames[i]) return OCStage(i);
  }
  return OCStage::unknown;
}

}  // namespace

std::string_view name(OCStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  // A number outside the enum's range reads as "unknown" instead of indexing past the table.
  return index < kOpenConnectStageNames.size() ? kOpenConnectStageNames[index] : std::string_view("unknown");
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
  status.bytesIn = engine::counterField(object, "bytes_in");
  status.bytesOut = engine::counterField(object, "bytes_out");
  status.tunnelIp = json::asText(object, "tunnel_ip");
  status.error = json::asText(object, "error");
  return status;
}

std::string OpenConnectStatus::toString() const {
  return "OpenConnectStatus(state: " + state + ", tunnelIp: " + tunnelIp.value_or("null") +
         ", in: " + std::to_string(bytesIn) + ", out: " + std::to_string(bytesOut) + ")";
}

namespace engine {

struct OpenConnectTraits : QuietTraits<OpenConnectTraits> {
  using Stage = OCStage;
  using Status = OpenConnectStatus;
  static constexpr const char* kEngine = "OpenConnect";
  static constexpr const char* kStatusCallback = "OpenConnect status callback";
  static constexpr const char* kStageCallback = "OpenConnect stage callback";
  static constexpr const char* kStatusPoll = "OpenConnect status poll";
  static Stage parseStage(std::string_view word) { return parseOpenConnectStage(word); }
};

// Instantiates the handle's members for this engine. It has to follow the traits, which the header
// only declares and which must be complete here.
template class EngineHandle<OCStage, OpenConnectStatus, OpenConnectTraits>;

}  // namespace engine

namespace {

// Keeps absent and empty apart: no value becomes a channel null, while an empty string is still
// sent as a string.
EncodableValue textOrNull(std::optional<std::string> value) {
  return value ? EncodableValue(std::move(*value)) : EncodableValue();
}

}  // namespace

OpenConnect::OpenConnect(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
                         channels::BinaryMessenger& messenger)
    : EngineHandle(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger, kControlChannel,
                   kStageChannel) {}

async::Future<void> OpenConnect::connect(std::string serverUrl, std::string name, std::optional<std::string> username,
                                         std::optional<std::string> password, std::optional<std::string> authGroup,
                                         std::optional<std::string> servercert) {
  // Tested before anything changes, so a refused connect leaves the start time alone. The failure
  // travels in the returned future, because this is a plain function and a throw would hit the
  // caller directly.
  if (!state_->initialized) {
    return async::makeErrorFuture<void>(
        std::make_exception_ptr(BadStateError("OpenConnect must be initialized first.")));
  }
  state_->connectedAt = platform::DateTime::now();
  EncodableMap arguments{
      {"server_url", std::move(serverUrl)},
      {"name", std::move(name)},
      {"username", textOrNull(std::move(username))},
      {"password", textOrNull(std::move(password))},
      {"cert_path", EncodableValue()},
      {"cert_password", EncodableValue()},
      {"ca_path", EncodableValue()},
      {"auth_group", textOrNull(std::move(authGroup))},
      {"servercert", textOrNull(std::move(servercert))},
      {"auth_method", "password"},
      {"bypass_packages", EncodableList{}},
  };
  return engine::command(state_->control.invokeMethod("connect", std::move(arguments)));
}

async::Future<void> OpenConnect::disconnect() {
  // Start time and poll are dropped before the request goes out, so they are gone even if the
  // service then answers with a failure.
  state_->connectedAt.reset();
  state_->cancelStatusTimer();
  return engine::command(state_->control.invokeMethod("disconnect"));
}

async::Future<bool> OpenConnect::isServiceRunning() {
  // The lambda captures nothing and takes the channel by value: the coroutine's frame then owns
  // its copy, whereas captures would die with the temporary lambda at the first suspension.
  return [](channels::MethodChannel control) -> async::Future<bool> {
    try {
      const EncodableValue answer = co_await control.invokeMethod("isRunning");
      // An answer that is null or not a bool yields a null pointer here and counts as not running.
      const bool* running = answer.getIf<bool>();
      co_return running&&* running;
    } catch (...) {
      // No answer reads as not running: teardown has nothing of it to stop.
      co_return false;
    }
  }(state_->control);
}

}  // namespace selvane::app
