/*
 * Translates between the WireGuard channel's answers and the app's types, and supplies the traits
 * from which the shared EngineHandle is built for this tunnel. Stage words pass through one
 * parser, whether they are asked for or handed to the traits, and traffic answers are decoded from
 * JSON text into samples. connect() records the start time that adjustSample() later uses to
 * replace the tunnel's own duration, so the two belong together. An engine must be initialized
 * before connect() sends anything.
 */
#include "app/core/services/wireguard.h"

#include <array>

#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "app/core/services/polled_engine.h"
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

// The names stand in the order of the WGStage values, because parsing casts an index to a stage
// and name() casts a stage to an index. A stage added or moved in the enum must be added or moved
// here too, or words and stages no longer match.
constexpr std::array<std::string_view, 8> kWireGuardStageNames = {
    "preparing", "connecting", "connected", "disconnecting", "disconnected", "error", "denied", "unknown"};

// Exact words only, in any letter case; blanks are not forgiven.
WGStage parseWireGuardStage(std::string_view word) {
  const std::string lower = ascii::toLower(word);
  // The bound leaves out the last entry, "unknown", since the return below gives that stage
  // anyway. "CONNECTED" is lowered, matches index 2 and gives connected; " connected" with its
  // leading blank matches nothing and gives unknown.
  for (std::size_t i = 0; i + 1 < kWireGuardStageNames.size(); ++i) {
    if (lower == kWireGuardStageNames[i]) return WGStage(i);
  }
  return WGStage::unknown;
}

std::string textOrZero(const json::Json& object, std::string_view key) {
  return json::asText(object, key).value_or("0");
}

}  // namespace

std::string_view name(WGStage stage) {
  // A value cast from outside the enum's range gives an index past the table, which the bound
  // check turns into "unknown" instead of an invalid read.
  const auto index = static_cast<std::size_t>(stage);
  return index < kWireGuardStageNames.size() ? kWireGuardStageNames[index] : std::string_view("unknown");
}

std::string toString(WGStage stage) {
  return "WGStage." + std::string(name(stage));
}

WireGuardStatus WireGuardStatus::fromJson(const nlohmann::ordered_json& object) {
  if (!object.is_object()) throw UnexpectedAnswerError("The WireGuard traffic answer is not a JSON object");
  WireGuardStatus status;
  // The duration goes through its text form before it is parsed, so a JSON number 75 and a text
  // "75" both give 75 seconds. When the key gives no text, the member keeps its default of zero.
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
  // Written as text, the form fromJson() reads back, so a sample survives a round trip through
  // both.
  out["duration"] = std::to_string(duration.count());
  out["last_packet_receive"] = lastPacketReceive;
  out["byte_in"] = byteIn;
  out["byte_out"] = byteOut;
  return out;
}

std::string WireGuardStatus::toString() const {
  return toJson().dump();
}

namespace {

// The channel is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle once the caller returns while the answer is still awaited.
async::Future<WGStage> readWireGuardStage(channels::MethodChannel control) {
  const EncodableValue answer = co_await control.invokeMethod("stage");
  const auto word = engine::textAnswer(answer, "stage");
  // No word at all means disconnected, while a word that is present but not recognized means
  // unknown; the two cases are kept apart.
  co_return word && !word->empty() ? parseWireGuardStage(*word) : WGStage::disconnected;
}

async::Future<WireGuardStatus> readWireGuardStatus(channels::MethodChannel control) {
  const EncodableValue answer = co_await control.invokeMethod("status");
  const auto text = engine::textAnswer(answer, "status");
  // Checked before decoding, because an empty text is not valid JSON and would otherwise turn a
  // missing answer into a failure.
  if (!text || text->empty()) co_return WireGuardStatus::empty();
  co_return WireGuardStatus::fromJson(json::decode(*text));
}

}  // namespace

namespace engine {

struct WireGuardTraits {
  using Stage = WGStage;
  using Status = WireGuardStatus;
  static constexpr const char* kEngine = "WireGuard";
  static constexpr const char* kStatusCallback = "WireGuard status callback";
  static constexpr const char* kStageCallback = "WireGuard stage callback";
  static constexpr const char* kStatusPoll = "WireGuard status poll";
  static constexpr engine::StagePolicy kPolicy{.reportFirst = true, .stopClearsStart = true};
  static Stage parseStage(std::string_view word) { return parseWireGuardStage(word); }
  // The stages disconnecting, denied and unknown give false here, so only disconnected and error
  // count as the end of sampling.
  static bool stopsPoll(Stage stage) { return stage == WGStage::disconnected || stage == WGStage::error; }
  static Status initialStatus() { return WireGuardStatus::empty(); }
  static EncodableMap initializeArguments() { return engine::nullInitializeArguments(); }
  static async::Future<Stage> readStage(channels::MethodChannel control) {
    return readWireGuardStage(std::move(control));
  }
  static async::Future<Status> readStatus(channels::MethodChannel control) {
    return readWireGuardStatus(std::move(control));
  }
  // The tunnel's own duration restarts with every reconnect of the extension;
  // the app's start time is the one the user sees.
  static void adjustSample(Status& sample, const std::optional<platform::DateTime>& connectedAt) {
    // Without a recorded start the sample keeps the duration the tunnel reported. With one, the
    // elapsed time is cut to whole seconds: 90.7 seconds after the start gives 90.
    if (connectedAt) {
      sample.duration =
          std::chrono::duration_cast<std::chrono::seconds>(platform::DateTime::now().difference(*connectedAt));
    }
  }
};

// The header only declares WireGuardTraits, so the handle's members are instantiated here, where
// the traits are complete. This line has to stay below the struct.
template class EngineHandle<WGStage, WireGuardStatus, WireGuardTraits>;

}  // namespace engine

namespace {

// The texts are owned by the coroutine's frame, so they outlive the caller's strings. The failure
// is caught around the await itself, which is where a failed call surfaces.
async::Future<void> connectWireGuardEngine(channels::MethodChannel control, std::string config,
                                           std::string tunnelName) {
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
    : EngineHandle(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger, kControlChannel,
                   kStageChannel) {}

// This is a plain function, not a coroutine, so the check and the start time take effect during
// the call itself. A missing initialize() reaches the caller as a failed future, not as an
// exception thrown from the call.
async::Future<void> WireGuard::connect(std::string config, std::string tunnelName) {
  if (!state_->initialized) {
    return async::makeErrorFuture<void>(std::make_exception_ptr(EngineException("WireGuard needs to be initialized")));
  }
  // Set before the request goes out, so a sample that arrives while the request is pending already
  // finds a start time.
  state_->connectedAt = platform::DateTime::now();
  return connectWireGuardEngine(state_->control, std::move(config), std::move(tunnelName));
}

async::Future<void> WireGuard::disconnect() {
  // The empty continuation drops the answer's value, leaving only its completion for the caller.
  return state_->control.invokeMethod("disconnect").then([](const EncodableValue&) {});
}

}  // namespace selvane::app
