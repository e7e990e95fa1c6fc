#pragma once

// The stage word of one channel pair, and the app's listener of its event
// channel. The word is kept whether or not anyone listens, so the app's
// "stage" call after a restart of its listener reads the same word.

#include <memory>
#include <optional>
#include <string>

#include "toolkit/channels/event_channel.h"

namespace selvane::peers {

class StageSink {
 public:
  const std::string& word() const { return word_; }
  // Keeps `word` and sends it to the listener, if any.
  void set(const std::string& word);

  // The stream handler of the pair's event channel, bound to this sink.
  std::unique_ptr<channels::StreamHandler> handler(std::weak_ptr<StageSink> self);

 private:
  std::string word_ = "disconnected";
  std::optional<channels::EventSink> listener_;
  friend class StageHandler;
};

}  // namespace selvane::peers
