#pragma once

// The part OpenConnect and V2Ray share: both read a status record and a stage
// word from their service, poll the status once a second while connected, and
// ignore a "disconnected" that arrives within two seconds of a connect.
//
// `Traits` names the engine and its types:
//   using Stage = ...;   an enum class with disconnected, connected and unknown
//   using Status = ...;  with static disconnected() and fromJson(json)
//   static constexpr const char* kEngine, kStatusCallback, kStageCallback, kStatusPoll;
//   static Stage parseStage(std::string_view word);
//
// Only the engines' sources include this file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/services/engine_support.h"
#include "platform/json/json_read.h"
#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/timer.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"

namespace selvane::app::engine {

// A "disconnected" this soon after a connect is the service's report of the
// connection it is replacing, not of the new one.
inline constexpr std::int64_t kDisconnectGraceSeconds = 2;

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

  // ---- the engine's reads and its life cycle ----

  static async::Future<Status> readStatus(channels::MethodChannel control) {
    try {
      const channels::EncodableValue answer = co_await control.invokeMethod("status");
      const auto text = textAnswer(answer, "status");
      if (!text || text->empty()) co_return Status::disconnected();
      co_return Status::fromJson(platform::json::decode(*text));
    } catch (...) {
      co_return Status::disconnected();
    }
  }

  static async::Future<Stage> readStage(channels::MethodChannel control) {
    try {
      const channels::EncodableValue answer = co_await control.invokeMethod("stage");
      co_return Traits::parseStage(textAnswer(answer, "stage").value_or("unknown"));
    } catch (...) {
      co_return Stage::unknown;
    }
  }

  // Reports the disconnected status, marks the engine initialized, listens for
  // stage words and sends `initialize`; once answered, a dropped status read
  // and a stage read that starts the poll when connected.
  static async::Future<void> initialize(std::shared_ptr<PolledEngine> state) {
    state->reportStatus(Status::disconnected());
    state->initialized = true;
    std::weak_ptr<PolledEngine> weak = state;
    state->stageSubscription = listenForStageWords(state->stageChannel, Traits::kEngine,
                                                   [weak](const std::string& word) { onStageWord(weak, word); });
    const channels::MethodChannel control = state->control;
    state.reset();  // the wait below must not keep a replaced engine alive
    co_await control.invokeMethod("initialize", nullInitializeArguments());
    if (auto alive = weak.lock(); !alive || alive->disposed) co_return;
    async::unawaited(readStatus(control));  // never fails; the answer is not used
    async::unawaited(startPollIfConnected(weak, control));
  }

 private:
  static async::Future<void> tick(std::weak_ptr<PolledEngine> weak, channels::MethodChannel control) {
    const Status status = co_await readStatus(control);
    if (auto state = weak.lock()) state->reportStatus(status);
  }

  static void startStatusTimer(const std::shared_ptr<PolledEngine>& state) {
    if (state->statusTimer) return;
    std::weak_ptr<PolledEngine> weak = state;
    channels::MethodChannel control = state->control;
    state->statusTimer = async::Timer::periodic(std::chrono::seconds(1), [weak, control](async::Timer&) {
      async::unawaited(tick(weak, control), Traits::kStatusPoll);
    });
  }

  static void onStageWord(const std::weak_ptr<PolledEngine>& weak, const std::string& word) {
    auto state = weak.lock();
    if (!state || state->disposed) return;
    const Stage stage = Traits::parseStage(word);
    if (stage == Stage::disconnected) {
      if (state->connectedAt) {
        const auto elapsed = platform::DateTime::now().difference(*state->connectedAt);
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < kDisconnectGraceSeconds) return;
      }
      state->cancelStatusTimer();
    }
    if (stage == Stage::connected && !state->statusTimer) {
      state->connectedAt = platform::DateTime::now();
      startStatusTimer(state);
    }
    if (stage != state->lastStage) {
      state->lastStage = stage;
      if (state->onVpnStageChanged) {
        async::runGuarded(Traits::kStageCallback, [&] { state->onVpnStageChanged(stage, word); });
      }
    }
  }

  static async::Future<void> startPollIfConnected(std::weak_ptr<PolledEngine> weak,
                                                  channels::MethodChannel control) {
    const Stage stage = co_await readStage(control);
    auto state = weak.lock();
    if (!state || state->disposed) co_return;
    if (stage == Stage::connected && !state->statusTimer) startStatusTimer(state);
  }
};

}  // namespace selvane::app::engine
