#pragma once

// The part the four protocol engines share: each reads a status record and a
// stage word from its native service, listens for stage words, polls the
// status once a second while connected and hands stages and samples to its
// owner's two callbacks.
//
// `Traits` names the engine and its types, and where the engines differ:
//   using Stage = ...;   an enum class with disconnected, connected and unknown
//   using Status = ...;
//   static constexpr const char* kEngine, kStatusCallback, kStageCallback, kStatusPoll;
//   static constexpr StagePolicy kPolicy;
//   static Stage parseStage(std::string_view word);
//   static bool stopsPoll(Stage stage);           stages that end the poll
//   static Status initialStatus();                reported by initialize
//   static channels::EncodableMap initializeArguments();
//   static async::Future<Stage> readStage(channels::MethodChannel control);
//   static async::Future<Status> readStatus(channels::MethodChannel control);
//   static void adjustSample(Status& sample, const std::optional<platform::DateTime>& connectedAt);
//
// It also defines the members of EngineHandle, which each engine's source
// instantiates. Only the engines' sources include this file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/services/engine_handle.h"
#include "app/core/services/engine_support.h"
#include "platform/json/json_read.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/async/settled.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::app::engine {

// A "disconnected" this soon after a connect is the service's report of the
// connection it is replacing, not of the new one.
inline constexpr std::int64_t kDisconnectGraceSeconds = 2;

// How an engine's stage words move its poll.
struct StagePolicy {
  // The stage callback runs before the poll changes; the owner may let go of
  // the engine in it, and then the poll is left alone.
  bool reportFirst = false;
  // A "disconnected" within kDisconnectGraceSeconds of the poll's start is ignored.
  bool disconnectGrace = false;
  // Every "connected" starts the poll afresh (else only when none runs).
  bool restartOnConnected = false;
  // Ending the poll forgets when the connection started.
  bool stopClearsStart = false;
};

// Reads for services whose reads never fail: every failure gives the
// disconnected status or `unknown`.
template <typename Traits>
async::Future<typename Traits::Status> quietStatus(channels::MethodChannel control) {
  try {
    const channels::EncodableValue answer = co_await control.invokeMethod("status");
    const auto text = textAnswer(answer, "status");
    if (!text || text->empty()) co_return Traits::Status::disconnected();
    co_return Traits::Status::fromJson(platform::json::decode(*text));
  } catch (...) {
    // Read at every status poll: a failure is the disconnected status, not a log line.
    co_return Traits::Status::disconnected();
  }
}

template <typename Traits>
async::Future<typename Traits::Stage> quietStage(channels::MethodChannel control) {
  try {
    const channels::EncodableValue answer = co_await control.invokeMethod("stage");
    co_return Traits::parseStage(textAnswer(answer, "stage").value_or("unknown"));
  } catch (...) {
    // Read at every stage poll: a failure is the unknown stage, not a log line.
    co_return Traits::Stage::unknown;
  }
}

// The traits of a service whose reads never fail (OpenConnect, V2Ray): only
// "disconnected" ends the poll, and not within the grace after a connect.
template <typename Self>
struct QuietTraits {
  static constexpr StagePolicy kPolicy{.disconnectGrace = true};
  static bool stopsPoll(auto stage) { return stage == decltype(stage)::disconnected; }
  static auto initialStatus() { return Self::Status::disconnected(); }
  static channels::EncodableMap initializeArguments() { return nullInitializeArguments(); }
  static auto readStage(channels::MethodChannel control) { return quietStage<Self>(std::move(control)); }
  static auto readStatus(channels::MethodChannel control) { return quietStatus<Self>(std::move(control)); }
  static void adjustSample(auto&, const std::optional<platform::DateTime>&) {}
};

template <typename Traits>
struct PolledEngine {
  using Stage = typename Traits::Stage;
  using Status = typename Traits::Status;
  using StatusCallback = std::function<void(const Status&)>;
  using StageCallback = std::function<void(Stage stage, const std::string& word)>;

  PolledEngine(StatusCallback status, StageCallback stage, channels::BinaryMessenger& messenger,
               const char* controlChannel, const char* stageChannelName)
      : control(messenger, controlChannel),
        stageChannel(messenger, stageChannelName),
        onVpnStatusChanged(std::move(status)),
        onVpnStageChanged(std::move(stage)) {}

  channels::MethodChannel control;
  channels::EventChannel stageChannel;
  StatusCallback onVpnStatusChanged;
  StageCallback onVpnStageChanged;
  std::optional<async::Timer> statusTimer;
  std::optional<platform::DateTime> connectedAt;
  std::optional<Stage> lastStage;
  bool initialized = false;
  async::StreamSubscription stageSubscription;
  bool disposed = false;

  void reportStatus(const Status& status) {
    if (disposed || !onVpnStatusChanged) return;
    async::runGuarded(Traits::kStatusCallback, [&] { onVpnStatusChanged(status); });
  }

  void cancelStatusTimer() {
    if (statusTimer) statusTimer->cancel();
    statusTimer.reset();
  }

  // What the engine's destructor does.
  void dispose() {
    disposed = true;
    cancelStatusTimer();
    stageSubscription.cancel();
  }

  bool statusTimerActive() const { return statusTimer && statusTimer->isActive(); }

  static async::Future<Status> readStatus(channels::MethodChannel control) { return Traits::readStatus(control); }
  static async::Future<Stage> readStage(channels::MethodChannel control) { return Traits::readStage(control); }

  // Reports the initial status, marks the engine initialized, listens for
  // stage words and sends `initialize`; once answered, a dropped status read
  // and a stage read that starts the poll when connected. A failure of
  // `initialize` fails this future.
  static async::Future<void> initialize(std::shared_ptr<PolledEngine> state) {
    state->reportStatus(Traits::initialStatus());
    state->initialized = true;
    std::weak_ptr<PolledEngine> weak = state;
    state->stageSubscription = listenForStageWords(state->stageChannel, Traits::kEngine,
                                                   [weak](const std::string& word) { onStageWord(weak, word); });
    const channels::MethodChannel control = state->control;
    state.reset();  // the wait below must not keep a replaced engine alive
    // Built before the wait: GCC 12 mishandles literals in a braced list inside co_await.
    channels::EncodableMap arguments = Traits::initializeArguments();
    co_await control.invokeMethod("initialize", std::move(arguments));
    if (auto alive = weak.lock(); !alive || alive->disposed) co_return;
    async::unawaited(dropFailure(readStatus(control), Traits::kEngine, "status"));
    async::unawaited(startPollIfConnected(weak, control));
  }

 private:
  // One poll: its own read, not waiting for the one before. A failed read
  // loses this sample; the next tick polls again.
  static async::Future<void> tick(std::weak_ptr<PolledEngine> weak, channels::MethodChannel control) {
    auto sample = co_await async::settled(readStatus(control));
    if (!sample) co_return;
    auto state = weak.lock();
    if (!state || state->disposed) co_return;
    Traits::adjustSample(*sample, state->connectedAt);
    state->reportStatus(*sample);
  }

  static void startStatusTimer(const std::shared_ptr<PolledEngine>& state) {
    state->cancelStatusTimer();
    std::weak_ptr<PolledEngine> weak = state;
    channels::MethodChannel control = state->control;
    state->statusTimer = async::Timer::periodic(std::chrono::seconds(1), [weak, control](async::Timer&) {
      async::unawaited(tick(weak, control), Traits::kStatusPoll);
    });
  }

  static void reportStage(PolledEngine& state, Stage stage, const std::string& word) {
    if (stage == state.lastStage) return;
    if constexpr (!Traits::kPolicy.reportFirst) state.lastStage = stage;
    if (state.onVpnStageChanged) {
      async::runGuarded(Traits::kStageCallback, [&] { state.onVpnStageChanged(stage, word); });
    }
    if constexpr (Traits::kPolicy.reportFirst) state.lastStage = stage;
  }

  static bool withinGrace(const PolledEngine& state) {
    if (!state.connectedAt) return false;
    const auto elapsed = platform::DateTime::now().difference(*state.connectedAt);
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < kDisconnectGraceSeconds;
  }

  static void onStageWord(const std::weak_ptr<PolledEngine>& weak, const std::string& word) {
    auto state = weak.lock();
    if (!state || state->disposed) return;
    const Stage stage = Traits::parseStage(word);
    if constexpr (Traits::kPolicy.reportFirst) {
      reportStage(*state, stage, word);
      if (state->disposed) return;  // the owner let go of the engine in its callback
    }
    if (Traits::stopsPoll(stage)) {
      if (Traits::kPolicy.disconnectGrace && stage == Stage::disconnected && withinGrace(*state)) return;
      state->cancelStatusTimer();
      if constexpr (Traits::kPolicy.stopClearsStart) state->connectedAt.reset();
    }
    if (stage == Stage::connected && (Traits::kPolicy.restartOnConnected || !state->statusTimer)) {
      state->connectedAt = platform::DateTime::now();
      startStatusTimer(state);
    }
    if constexpr (!Traits::kPolicy.reportFirst) reportStage(*state, stage, word);
  }

  static async::Future<void> startPollIfConnected(std::weak_ptr<PolledEngine> weak,
                                                  channels::MethodChannel control) {
    auto stage = co_await async::settled(readStage(control));
    if (!stage) {
      noteDroppedFailure(Traits::kEngine, "stage", stage.error);
      co_return;
    }
    auto state = weak.lock();
    if (!state || state->disposed) co_return;
    // A tunnel found running keeps the duration it reports: its start is unknown here.
    if (*stage == Stage::connected && !state->statusTimer) startStatusTimer(state);
  }
};

}  // namespace selvane::app::engine

namespace selvane::app::engine {

template <typename StageT, typename StatusT, typename Traits>
EngineHandle<StageT, StatusT, Traits>::EngineHandle(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
                                                    channels::BinaryMessenger& messenger, const char* controlChannel,
                                                    const char* stageChannel)
    : state_(std::make_shared<PolledEngine<Traits>>(std::move(onVpnStatusChanged), std::move(onVpnStageChanged),
                                                    messenger, controlChannel, stageChannel)) {}

template <typename StageT, typename StatusT, typename Traits>
EngineHandle<StageT, StatusT, Traits>::~EngineHandle() {
  state_->dispose();
}

template <typename StageT, typename StatusT, typename Traits>
async::Future<void> EngineHandle<StageT, StatusT, Traits>::initialize() {
  return PolledEngine<Traits>::initialize(state_);
}

template <typename StageT, typename StatusT, typename Traits>
async::Future<StatusT> EngineHandle<StageT, StatusT, Traits>::status() {
  return PolledEngine<Traits>::readStatus(state_->control);
}

template <typename StageT, typename StatusT, typename Traits>
async::Future<StageT> EngineHandle<StageT, StatusT, Traits>::stage() {
  return PolledEngine<Traits>::readStage(state_->control);
}

template <typename StageT, typename StatusT, typename Traits>
bool EngineHandle<StageT, StatusT, Traits>::initialized() const {
  return state_->initialized;
}

template <typename StageT, typename StatusT, typename Traits>
std::optional<StageT> EngineHandle<StageT, StatusT, Traits>::lastStage() const {
  return state_->lastStage;
}

template <typename StageT, typename StatusT, typename Traits>
std::optional<platform::DateTime> EngineHandle<StageT, StatusT, Traits>::connectedAt() const {
  return state_->connectedAt;
}

template <typename StageT, typename StatusT, typename Traits>
bool EngineHandle<StageT, StatusT, Traits>::statusTimerActive() const {
  return state_->statusTimerActive();
}

}  // namespace selvane::app::engine
