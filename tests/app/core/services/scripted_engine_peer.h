#pragma once

// The scripted native side as the engine tests use it: every method without a
// script answers null (success), and fail() scripts a standing platform error.

#include <optional>
#include <string>

#include "tests/app/core/services/scripted_channel_peer.h"

namespace selvane::testing {

class ScriptedEnginePeer : public ScriptedChannelPeer {
 public:
  ScriptedEnginePeer(channels::BinaryMessenger& platform, const std::string& controlChannel,
                     const std::string& stageChannel)
      : ScriptedChannelPeer(platform, controlChannel, stageChannel, ok()) {}

  // Every later call of `method` fails with this platform error.
  void fail(const std::string& method, const std::string& code, std::optional<std::string> message,
            channels::EncodableValue details = {}) {
    otherwise(method, ScriptedChannelPeer::fail(code, std::move(message), std::move(details)));
  }
};

}  // namespace selvane::testing
