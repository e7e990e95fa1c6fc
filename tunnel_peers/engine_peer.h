#pragma once

// What the v2ray and openconnect peers share: an engine's pair of channels,
// its stage words on one and on the other the calls every engine answers
// alike, with connect, disconnect and status left to the engine's own peer.

#include <memory>
#include <string>

#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/stage_sink.h"

namespace selvane::peers {

class EnginePeer {
 public:
  virtual ~EnginePeer() = default;

  virtual bool engineRunning() const = 0;

 protected:
  // Serves the pair for `peer`; a call that arrives after it is gone answers
  // "not implemented".
  static void serve(channels::BinaryMessenger& messenger, const char* controlChannel, const char* stageChannel,
                    std::weak_ptr<EnginePeer> peer);

  virtual void connect(const channels::EncodableValue& arguments, const channels::MethodResult& result) = 0;
  virtual void disconnect(const channels::MethodResult& result) = 0;
  virtual std::string statusText() = 0;

  std::shared_ptr<StageSink> stage_ = std::make_shared<StageSink>();

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResult& result);
};

}  // namespace selvane::peers
