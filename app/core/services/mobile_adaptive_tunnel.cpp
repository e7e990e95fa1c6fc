#include "app/core/services/mobile_adaptive_tunnel.h"

#include <algorithm>

#include "app/core/services/adaptive_tunnel_config.h"
#include "app/core/services/adaptive_tunnel_status.h"
#include "app/core/services/format_exception.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "platform/net/host_resolver.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

using channels::EncodableMap;
using channels::EncodableValue;
using namespace std::chrono_literals;

namespace {

constexpr async::Duration kPollInterval = 2s;
constexpr async::Duration kChannelTimeout = 4s;
// The service answers `stop` once the system has taken the request; a longer
// silence means it is stuck, and a disconnect must not hang on it.
constexpr async::Duration kStopAnswerTimeout = 10s;
constexpr async::Duration kStopWindow = 15s;
constexpr async::Duration kStopRetry = 250ms;
constexpr const char* kDidNotStop = "The VPN service did not stop.";
constexpr const char* kPending = "status_pending";

// A short name of a failure's kind, for the error code of a diagnostic record.
std::string failureKind(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::HostLookupException&) {
    return "socket_error";
  } catch (const async::TimeoutException&) {
    return "timeout";
  } catch (const channels::MissingPluginException&) {
    return "missing_plugin";
  } catch (const channels::PlatformException& e) {
    return e.code();
  } catch (const FormatException&) {
    return "format_error";
  } catch (const platform::json::JsonFormatError&) {
    return "format_error";
  } catch (const std::invalid_argument&) {
    return "argument_error";
  } catch (const std::logic_error&) {
    return "state_error";
  } catch (...) {
    return "unknown_error";
  }
}

// The record of a refused `start`: the phase, domain and code the service
// put into the error's details, when it did.
std::pair<std::string, std::string> refusedStart(const channels::PlatformException& e) {
  std::string stage = "system_vpn_start";
  if (auto phase = channels::getText(e.details(), "phase")) stage = "system_vpn_" + *phase;
  std::string code = e.code();
  const auto domain = channels::getText(e.details(), "domain");
  const EncodableValue* number = channels::getValue(e.details(), "code");
  if (domain && number) {
    if (auto whole = number->asInt()) {
      code = *domain + "_" + std::to_string(*whole);
    } else if (const double* real = number->getIf<double>()) {
      code = *domain + "_" + platform::json::realText(*real);
    }
  }
  return {stage, code};
}

// Diagnostics are for the record only: a failed write is logged and the
// connection goes on.
async::Future<void> recordSafely(std::string result, std::string stage, std::optional<std::string> errorCode,
                                 std::optional<std::string> protocol) {
  try {
    co_await AdaptiveDiagnosticStore::record(std::move(result), std::move(stage), std::move(errorCode),
                                             std::move(protocol));
  } catch (...) {
    platform::logWarn("Adaptive diagnostic not written: " + describeException(std::current_exception()));
  }
}

async::Future<std::vector<nlohmann::ordered_json>> readLogSafely() {
  try {
    co_return co_await AdaptiveDiagnosticStore::read();
  } catch (...) {
    platform::logWarn("Adaptive diagnostics not readable: " + describeException(std::current_exception()));
    co_return std::vector<nlohmann::ordered_json>{};
  }
}

async::Future<void> appendSafely(std::vector<nlohmann::ordered_json> records) {
  try {
    co_await AdaptiveDiagnosticStore::appendNew(std::move(records));
  } catch (...) {
    platform::logWarn("Adaptive diagnostics not written: " + describeException(std::current_exception()));
  }
}

EncodableMap startArguments(const std::string& profile, const std::string& address) {
  EncodableMap arguments;
  arguments.emplace("profile", profile);
  arguments.emplace("address", address);
  return arguments;
}

}  // namespace

struct MobileAdaptiveTunnel::State {
  State(channels::BinaryMessenger& messenger, platform::HostResolver* resolver)
      : channel(messenger, kChannel), resolver(resolver) {}

  channels::MethodChannel channel;
  platform::HostResolver* resolver;
  int generation = 0;
  std::optional<async::Timer> pollTimer;
  std::optional<std::string> lastError;
  std::optional<std::string> activeProtocol;
  std::optional<Json> latestTransition;
  // The word of the current watch's previous cycle.
  std::optional<std::string> lastWord;

  void cancelPoll() {
    if (pollTimer) pollTimer->cancel();
    pollTimer.reset();
  }

  void clearRoute() {
    lastError.reset();
    activeProtocol.reset();
    latestTransition.reset();
  }

  void takeFromLog(const std::vector<Json>& records) {
    activeProtocol = AdaptiveTunnelStatus::activeProtocol(records);
    latestTransition = AdaptiveTunnelStatus::latestTransition(records);
  }

  platform::HostResolver& hostResolver() { return resolver ? *resolver : platform::HostResolver::instance(); }
};

namespace {

using TunnelState = MobileAdaptiveTunnel::State;
using StatusCallback = MobileAdaptiveTunnel::StatusCallback;
using Json = nlohmann::ordered_json;

void deliver(const StatusCallback& callback, const std::string& word) {
  if (!callback) return;
  try {
    callback(word);
  } catch (...) {
    platform::logWarn("Adaptive tunnel status handler failed: " + describeException(std::current_exception()));
  }
}

async::Future<std::optional<std::string>> poll(std::shared_ptr<TunnelState> state, int generation,
                                               StatusCallback callback, std::optional<std::string> given);

void armNextCycle(const std::shared_ptr<TunnelState>& state, int generation, StatusCallback callback) {
  std::weak_ptr<TunnelState> weak = state;
  state->pollTimer = async::Timer::run(kPollInterval, [weak, generation, callback] {
    auto alive = weak.lock();
    if (!alive || alive->generation != generation) return;
    async::unawaited(poll(alive, generation, callback, std::nullopt), "adaptive tunnel watch");
  });
}

// One cycle of the watch. Nothing here fails: a status read that goes wrong
// in any way counts as a pending status and the watch goes on.
async::Future<std::optional<std::string>> poll(std::shared_ptr<TunnelState> state, int generation,
                                               StatusCallback callback, std::optional<std::string> given) {
  if (state->generation != generation) co_return std::nullopt;
  const channels::MethodChannel channel = state->channel;

  std::string word;
  if (given) {
    word = *given;
  } else {
    std::optional<std::string> failureCode;
    try {
      const EncodableValue answer = co_await channel.invokeMethod("status", EncodableValue(), kChannelTimeout);
      word = answer.text() ? *answer.text() : kPending;
    } catch (const channels::PlatformException& e) {
      failureCode = e.code();
    } catch (const async::TimeoutException&) {
      failureCode = "channel_timeout";
    } catch (const channels::MissingPluginException&) {
      failureCode = "missing_plugin";
    } catch (...) {
      platform::logWarn("Adaptive tunnel status read failed: " + describeException(std::current_exception()));
      failureCode = failureKind(std::current_exception());
    }
    if (failureCode) {
      word = kPending;
      co_await recordSafely("retrying", "status_read", failureCode, std::nullopt);
    }
  }
  if (state->generation != generation) co_return std::nullopt;

  std::vector<Json> records;
  bool haveRecords = false;
  try {
    const EncodableValue answer = co_await channel.invokeMethod("diagnostics", EncodableValue(), kChannelTimeout);
    records = AdaptiveTunnelStatus::decode(answer.text() ? std::optional<std::string>(*answer.text()) : std::nullopt);
    haveRecords = true;
  } catch (const channels::PlatformException&) {
  } catch (const channels::MissingPluginException&) {
  } catch (const async::TimeoutException&) {
  } catch (...) {
    platform::logWarn("Adaptive tunnel diagnostics read failed: " + describeException(std::current_exception()));
  }
  if (state->generation != generation) co_return std::nullopt;
  if (haveRecords) {
    if (auto protocol = AdaptiveTunnelStatus::activeProtocol(records)) state->activeProtocol = protocol;
    if (auto transition = AdaptiveTunnelStatus::latestTransition(records)) state->latestTransition = transition;
    co_await appendSafely(std::move(records));
    if (state->generation != generation) co_return std::nullopt;
  }

  if (word == kPending) {
    word = (state->lastWord == "connected" || state->lastWord == "reconnecting") ? "reconnecting" : "connecting";
  }
  state->lastWord = word;
  if (word == "connected") state->lastError.reset();
  if (word == "unavailable") {
    state->lastError = MobileAdaptiveTunnel::kNoRouteError;
    async::unawaited(recordSafely("no_verified_route", "route_verification", std::nullopt, state->activeProtocol));
  }
  deliver(callback, word);
  if (word != "disconnected" && word != "unavailable" && state->generation == generation) {
    armNextCycle(state, generation, callback);
  }
  co_return word;
}

// The first cycle of a watch, whose word it returns ("disconnected" when it set none).
async::Future<std::string> watch(std::shared_ptr<TunnelState> state, int generation, StatusCallback callback,
                                 std::optional<std::string> first) {
  state->lastWord.reset();
  const auto word = co_await poll(state, generation, std::move(callback), std::move(first));
  co_return word.value_or("disconnected");
}

async::Future<std::string> resolveAddress(std::shared_ptr<TunnelState> state, std::string address) {
  if (auto literal = platform::HostResolver::ipLiteral(address)) co_return *literal;
  const auto addresses = co_await state->hostResolver().lookup(address, platform::HostResolver::kDefaultTimeout);
  if (addresses.empty()) throw platform::HostLookupException(address);
  co_return addresses.front();
}

// Asks the native side to start the tunnel with its profile.
async::Future<void> requestStart(std::shared_ptr<TunnelState> state, std::string vlessDocument, std::string resolved,
                                 Json backups, Json policy) {
  const std::string profile = AdaptiveTunnelConfig::nativeProfile(vlessDocument, resolved, backups, policy);
  co_await state->channel.invokeMethod("start", startArguments(profile, resolved));
}

// The stage and code of a start the native side refused; none for other failures.
std::optional<std::pair<std::string, std::string>> refusalOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const channels::PlatformException& e) {
    return refusedStart(e);
  } catch (...) {
    return std::nullopt;
  }
}

async::Future<bool> startTunnel(std::shared_ptr<TunnelState> state, std::string vlessDocument, std::string address,
                                Json backups, Json policy, StatusCallback callback) {
  state->cancelPoll();
  const int generation = ++state->generation;
  state->clearRoute();

  const auto stored = co_await readLogSafely();
  if (state->generation == generation) state->takeFromLog(stored);
  co_await recordSafely("started", "connection_start", std::nullopt, "reality");

  auto resolvingAddress = resolveAddress(state, address);
  auto resolving = co_await async::settled(std::move(resolvingAddress));
  if (!resolving) co_await recordSafely("failed", "resolve_node_address", failureKind(resolving.error), "reality");
  const std::string resolved = resolving.take();
  if (state->generation != generation) co_return false;

  auto requesting = requestStart(state, vlessDocument, resolved, backups, policy);
  auto starting = co_await async::settled(std::move(requesting));
  if (!starting) {
    if (auto refused = refusalOf(starting.error)) {
      co_await recordSafely("failed", refused->first, refused->second, "reality");
    } else {
      co_await recordSafely("failed", "resolve_node_address", failureKind(starting.error), "reality");
    }
  }
  starting.take();

  co_await recordSafely("accepted", "system_vpn_start", std::nullopt, "reality");
  if (state->generation != generation) co_return false;

  auto watching = watch(state, generation, std::move(callback), std::nullopt);
  auto watched = co_await async::settled(std::move(watching));
  if (!watched) {
    co_await recordSafely("failed", "system_vpn_watch", failureKind(watched.error), "reality");
    co_return false;
  }
  const std::string word = std::move(*watched);
  if (state->generation != generation) co_return false;
  if (word == "disconnected") co_return false;
  co_return !state->lastError.has_value();
}

async::Future<void> stopTunnel(std::shared_ptr<TunnelState> state) {
  ++state->generation;
  state->cancelPoll();
  state->clearRoute();
  const channels::MethodChannel channel = state->channel;

  bool stuck = false;
  try {
    co_await channel.invokeMethod("stop", EncodableValue(), kStopAnswerTimeout);
  } catch (const async::TimeoutException&) {
    stuck = true;
  }
  if (stuck) throw async::TimeoutException(kDidNotStop);

  const async::TimePoint deadline = async::now() + kStopWindow;
  while (true) {
    const async::Duration remaining = deadline - async::now();
    if (remaining <= async::Duration::zero()) throw async::TimeoutException(kDidNotStop);
    std::optional<std::string> word;
    try {
      const EncodableValue answer =
          co_await channel.invokeMethod("status", EncodableValue(), std::min(kChannelTimeout, remaining));
      if (answer.text()) word = *answer.text();
    } catch (const async::TimeoutException&) {
      // A silent status read counts as "not yet"; the window still bounds the wait.
    }
    if (word == "disconnected") co_return;
    co_await async::delay(kStopRetry);
  }
}

async::Future<std::optional<std::string>> restoreTunnel(std::shared_ptr<TunnelState> state, StatusCallback callback) {
  state->cancelPoll();
  const int generation = ++state->generation;
  const auto stored = co_await readLogSafely();
  if (state->generation == generation) state->takeFromLog(stored);

  std::optional<std::string> word;
  try {
    const EncodableValue answer = co_await state->channel.invokeMethod("status", EncodableValue(), kChannelTimeout);
    if (answer.text()) word = *answer.text();
  } catch (const channels::PlatformException&) {
    co_return std::nullopt;
  } catch (const channels::MissingPluginException&) {
    co_return std::nullopt;
  } catch (const async::TimeoutException&) {
    co_return std::nullopt;
  }
  if (state->generation != generation || !word || *word == "disconnected" || *word == "unavailable") {
    co_return std::nullopt;
  }
  co_await watch(state, generation, std::move(callback), word);
  co_return word;
}

}  // namespace

MobileAdaptiveTunnel::MobileAdaptiveTunnel(channels::BinaryMessenger& messenger, platform::HostResolver* resolver)
    : state_(std::make_shared<TunnelState>(messenger, resolver)) {}

MobileAdaptiveTunnel::~MobileAdaptiveTunnel() {
  ++state_->generation;
  state_->cancelPoll();
}

async::Future<bool> MobileAdaptiveTunnel::start(std::string vlessDocument, std::string address, Json backups,
                                                Json policy, StatusCallback callback) {
  return startTunnel(state_, std::move(vlessDocument), std::move(address), std::move(backups), std::move(policy),
                     std::move(callback));
}

async::Future<void> MobileAdaptiveTunnel::stop() { return stopTunnel(state_); }

async::Future<std::optional<std::string>> MobileAdaptiveTunnel::restore(StatusCallback callback) {
  return restoreTunnel(state_, std::move(callback));
}

int MobileAdaptiveTunnel::generation() const { return state_->generation; }
const std::optional<std::string>& MobileAdaptiveTunnel::lastError() const { return state_->lastError; }
const std::optional<std::string>& MobileAdaptiveTunnel::activeProtocol() const { return state_->activeProtocol; }
const std::optional<nlohmann::ordered_json>& MobileAdaptiveTunnel::latestTransition() const {
  return state_->latestTransition;
}
bool MobileAdaptiveTunnel::pollPending() const { return state_->pollTimer && state_->pollTimer->isActive(); }

}  // namespace selvane::app
