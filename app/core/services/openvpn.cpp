/*
 * Drives the OpenVPN tunnel over its method channel and turns stage words and the
 * underscore-joined traffic text into typed values. The shared handle reaches the readers through
 * the traits: a status read first asks for the stage and fetches the traffic text only while that
 * stage is connected. Connect needs an initialized handle and reports its outcome through its
 * future; disconnect returns without waiting, and a failure of it is only noted. The connection
 * time comes from the service's text.
 */
#include "app/core/services/openvpn.h"

#include <array>

#include "app/core/services/engine_errors.h"
#include "app/core/services/engine_support.h"
#include "app/core/services/polled_engine.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::app {

using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;

namespace {

// The position is the stage's numeric value and also its search priority. "connected" must stand
// before "disconnected", which contains it, or the plain word would be read as the opposite stage;
// the same holds for "connecting" and "disconnecting".
constexpr std::array<std::string_view, 18> kOpenVpnStageNames = {
    "prepare",     "authenticating",  "connecting",          "authentication",
    "connected",   "disconnected",    "disconnecting",       "denied",
    "error",       "wait_connection", "vpn_generate_config", "get_config",
    "tcp_connect", "udp_connect",     "assign_ip",           "resolve",
    "exiting",     "unknown"};

constexpr const char* kEngine = "OpenVPN";

// Word to stage, as the bridge and the tunnel extension write them: a word
// matches the first stage whose text form contains it, so partial words
// ("auth", "tcp") land on the earliest stage they belong to.
VPNStage strToStage(std::string_view word) {
  const std::string trimmed = ascii::trim(word);
  // Needed before the search: an empty text is found inside every form, so it would otherwise come
  // out as the first stage, `prepare`.
  if (trimmed.empty()) return VPNStage::disconnected;
  if (trimmed == "idle" || trimmed == "invalid") return VPNStage::disconnected;
  const std::string lower = ascii::toLower(trimmed);
  for (std::size_t i = 0; i < kOpenVpnStageNames.size(); ++i) {
    const std::string form = ascii::toLower(toString(VPNStage(i)));
    // The stage's form must contain the word, not the reverse. "connect" gives index 2,
    // `connecting`, the first form holding it, while "reconnecting" is longer than any part of a
    // form and ends as `unknown`.
    if (form.find(lower) != std::string::npos) return VPNStage(i);
  }
  return VPNStage::unknown;
}

// The traffic text: connected-on time, packets in, packets out, bytes in,
// bytes out, joined by "_". A first field that is not a time gives the empty
// status; a text with fewer than five fields is refused, so the poll skips
// that sample instead of reporting the counters as zero.
VpnStatus parseStatus(const std::optional<std::string>& answer) {
  // No answer at all is treated as no traffic yet, not as an error.
  if (!answer) return VpnStatus::empty();
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Pushes the piece before each "_" and, at the end, the remainder, so there is at least one
  // field even for an empty text and `fields[0]` can be read without a check.
  while (true) {
    const std::size_t cut = answer->find('_', start);
    fields.push_back(answer->substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  // The time is tested before the field count, so a short text that does not begin with a time
  // gives the empty status; the refusal below concerns texts with a valid time, such as one
  // followed by just three counters.
  const auto connectedOn = platform::DateTime::tryParse(fields[0]);
  if (!connectedOn) return VpnStatus::empty();
  if (fields.size() < 5) throw UnexpectedAnswerError("The traffic text has fewer than five fields");
  VpnStatus status;
  status.connectedOn = *connectedOn;
  // Worked out anew for each sample from this device's clock, so it depends on that clock agreeing
  // with the time in the text.
  status.duration = formatHms(platform::DateTime::now().difference(*connectedOn));
  // Counters are passed on as text, unparsed. With a time followed by "_12_9_3400_2100", packets
  // in is "12", packets out "9", bytes in "3400" and bytes out "2100"; further fields are ignored.
  status.packetsIn = fields[1];
  status.packetsOut = fields[2];
  status.byteIn = fields[3];
  status.byteOut = fields[4];
  return status;
}

}  // namespace

std::string_view name(VPNStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < kOpenVpnStageNames.size() ? kOpenVpnStageNames[index] : std::string_view("unknown");
}

std::string toString(VPNStage stage) {
  return "VPNStage." + std::string(name(stage));
}

namespace {

// A null stage answer reads as `disconnected`. The channel is taken by value so that the suspended
// coroutine does not depend on the handle still existing.
async::Future<VPNStage> readOpenVpnStage(channels::MethodChannel control) {
  const EncodableValue answer = co_await control.invokeMethod("stage");
  co_return strToStage(engine::textAnswer(answer, "stage").value_or("disconnected"));
}

async::Future<VpnStatus> readOpenVpnStatus(channels::MethodChannel control) {
  // Two calls in sequence: outside `connected` the status request is never sent, and the sample is
  // empty.
  if (co_await readOpenVpnStage(control) != VPNStage::connected) co_return VpnStatus::empty();
  const EncodableValue answer = co_await control.invokeMethod("status");
  co_return parseStatus(engine::textAnswer(answer, "status"));
}

}  // namespace

namespace engine {

struct OpenVpnTraits {
  using Stage = VPNStage;
  using Status = VpnStatus;
  static constexpr const char* kEngine = "OpenVPN";
  static constexpr const char* kStatusCallback = "OpenVPN status callback";
  static constexpr const char* kStageCallback = "OpenVPN stage callback";
  static constexpr const char* kStatusPoll = "OpenVPN status poll";
  static constexpr engine::StagePolicy kPolicy{.reportFirst = true, .restartOnConnected = true};
  static Stage parseStage(std::string_view word) { return strToStage(word); }
  // Only `disconnected` counts as a stopping stage here; `error`, `denied` and `exiting` do not.
  static bool stopsPoll(Stage stage) { return stage == VPNStage::disconnected; }
  static Status initialStatus() { return VpnStatus::empty(); }
  static EncodableMap initializeArguments() {
    return EncodableMap{
        {"groupIdentifier", OpenVPN::kGroupIdentifier},
        {"providerBundleIdentifier", OpenVPN::kProviderBundleIdentifier},
        {"localizedDescription", OpenVPN::kLocalizedDescription},
    };
  }
  static async::Future<Stage> readStage(channels::MethodChannel control) {
    return readOpenVpnStage(std::move(control));
  }
  static async::Future<Status> readStatus(channels::MethodChannel control) {
    return readOpenVpnStatus(std::move(control));
  }
  // Left empty because parseStatus has already filled in the connection time and duration from the
  // traffic text.
  static void adjustSample(Status&, const std::optional<platform::DateTime>&) {}
};

template class EngineHandle<VPNStage, VpnStatus, OpenVpnTraits>;

}  // namespace engine

namespace {

// A free coroutine with by-value parameters, so nothing in it refers to the OpenVPN object after a
// suspension. Being a coroutine, it delivers the "need to be initialized" exception through the
// future, not to the caller at the call.
async::Future<void> connectOpenVpnEngine(bool initialized, channels::MethodChannel control, std::string config,
                                         std::string name, std::optional<std::string> username,
                                         std::optional<std::string> password, std::vector<std::string> bypassPackages,
                                         bool certIsRequired) {
  if (!initialized) throw EngineException("OpenVPN need to be initialized");
  // `certIsRequired` is not turned into "client-cert-not-required": that is a
  // server option, which a client refuses as a fatal error.
  (void)certIsRequired;
  EncodableList bypass;
  for (auto& package : bypassPackages) bypass.emplace_back(std::move(package));
  // Moves the text out of the optional it is given, so each one may be passed just once; an absent
  // value becomes a channel null.
  const auto orNull = [](std::optional<std::string>& v) {
    return v ? EncodableValue(std::move(*v)) : EncodableValue();
  };
  EncodableMap arguments{
      {"config", std::move(config)},          {"name", std::move(name)},
      {"username", orNull(username)},         {"password", orNull(password)},
      {"bypass_packages", std::move(bypass)},
  };
  try {
    co_await control.invokeMethod("connect", std::move(arguments));
  } catch (const channels::PlatformException& e) {
    // Keeps only the platform error's message; exceptions of other types pass through unchanged.
    throw ArgumentError(e.message());
  }
}

}  // namespace

OpenVPN::OpenVPN(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
                 channels::BinaryMessenger& messenger)
    : EngineHandle(std::move(onVpnStatusChanged), std::move(onVpnStageChanged), messenger, kControlChannel,
                   kStageChannel) {}

async::Future<void> OpenVPN::connect(std::string config, std::string name, std::optional<std::string> username,
                                     std::optional<std::string> password, std::vector<std::string> bypassPackages,
                                     bool certIsRequired) {
  return connectOpenVpnEngine(state_->initialized, state_->control, std::move(config), std::move(name),
                              std::move(username), std::move(password), std::move(bypassPackages), certIsRequired);
}

void OpenVPN::disconnect() {
  auto call = state_->control.invokeMethod("disconnect");
  // The callback captures nothing, so it can still run after this object is destroyed. It is the
  // only place a failed disconnect shows, as the method returns nothing.
  call.onComplete([](const async::Future<EncodableValue>& done) {
    if (done.hasError()) engine::noteDroppedFailure(kEngine, "disconnect", done.error());
  });
  // The poll stops right after the request is issued, without waiting for the service to confirm.
  if (state_->statusTimerActive()) state_->cancelStatusTimer();
}

}  // namespace selvane::app
