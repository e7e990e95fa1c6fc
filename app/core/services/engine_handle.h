#pragma once

// What an owner holds of a protocol engine (OpenVPN, WireGuard, OpenConnect,
// V2Ray): its reads and its state flags. The engine itself (channels, stage
// subscription, status poll) lives behind a shared pointer, so that answers
// arriving after the owner let go find it gone. Each engine adds its own
// connect and disconnect.
//
// `Traits` is the engine's own description (see polled_engine.h); it is only
// declared here and completed in the engine's source, which instantiates the
// handle.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/time/date_time.h"
#include "toolkit/async/future.h"
#include "toolkit/channels/binary_messenger.h"

namespace selvane::app::engine {

template <typename Traits>
struct PolledEngine;

template <typename StageT, typename StatusT, typename Traits>
class EngineHandle {
 public:
  using Stage = StageT;
  using Status = StatusT;
  using StatusCallback = std::function<void(const Status&)>;
  using StageCallback = std::function<void(Stage stage, const std::string& word)>;

  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;

  // Reports the engine's initial status, marks it initialized, listens for
  // stage words (again on every call) and sends `initialize`. Once that has
  // answered it starts a dropped `status` read and a `stage` read that starts
  // the poll when connected, without waiting for them. A failure of
  // `initialize` fails this future.
  async::Future<void> initialize();

  async::Future<Status> status();
  async::Future<Stage> stage();

  bool initialized() const;
  std::optional<Stage> lastStage() const;
  std::optional<platform::DateTime> connectedAt() const;
  bool statusTimerActive() const;

 protected:
  // `messenger` is the app end of the channels.
  EngineHandle(StatusCallback onVpnStatusChanged, StageCallback onVpnStageChanged,
               channels::BinaryMessenger& messenger, const char* controlChannel, const char* stageChannel);
  // Cancels the status poll and the stage subscription.
  ~EngineHandle();

  std::shared_ptr<PolledEngine<Traits>> state_;
};

}  // namespace selvane::app::engine
