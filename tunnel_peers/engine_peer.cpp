/*
 * Answers the method calls an engine's control channel receives and ties its stage channel to the
 * peer's stage sink. serve() installs both handlers once; each control call then goes through
 * handle(), which answers the shared questions itself and leaves connect, disconnect and the
 * status text to the derived peer's overrides.
 */
#include "tunnel_peers/engine_peer.h"

#include "toolkit/channels/event_channel.h"

namespace selvane::peers {

void EnginePeer::serve(channels::BinaryMessenger& messenger, const char* controlChannel, const char* stageChannel,
                       std::weak_ptr<EnginePeer> peer) {
  const channels::MethodChannel control(messenger, controlChannel);
  const channels::EventChannel stage(messenger, stageChannel);
  if (auto self = peer.lock()) stage.setStreamHandler(self->stage_->handler(self->stage_));
  // Holds the peer weakly, so the installed handler does not keep it alive; the lock keeps it for
  // the length of one call.
  control.setMethodCallHandler([peer](const channels::MethodCall& call, channels::MethodResult result) {
    if (auto self = peer.lock()) {
      self->handle(call, result);
    } else {
      result.notImplemented();
    }
  });
}

void EnginePeer::handle(const channels::MethodCall& call, const channels::MethodResult& result) {
  const std::string& method = call.method;
  if (method == "initialize") {
    result.success();
  } else if (method == "connect") {
    connect(call.arguments, result);
  } else if (method == "disconnect") {
    disconnect(result);
  } else if (method == "status") {
    result.success(statusText());
  } else if (method == "stage") {
    result.success(stage_->word());
  } else if (method == "isRunning") {
    result.success(engineRunning());
  } else {
    result.notImplemented();
  }
}

}  // namespace selvane::peers
