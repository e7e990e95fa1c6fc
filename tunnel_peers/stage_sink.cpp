/*
 * Keeps the latest stage word and passes each one set to the event channel's listener. The stream
 * handler reaches the sink through a weak pointer, so once the sink is gone, listen and cancel do
 * nothing.
 */
#include "tunnel_peers/stage_sink.h"

namespace selvane::peers {

class StageHandler final : public channels::StreamHandler {
 public:
  explicit StageHandler(std::weak_ptr<StageSink> sink) : sink_(std::move(sink)) {}
  void onListen(const channels::EncodableValue&, channels::EventSink events) override {
    // Sends nothing itself: a new listener first hears the next set().
    if (auto sink = sink_.lock()) sink->listener_ = std::move(events);
  }
  void onCancel(const channels::EncodableValue&) override {
    if (auto sink = sink_.lock()) sink->listener_.reset();
  }

 private:
  std::weak_ptr<StageSink> sink_;
};

void StageSink::set(const std::string& word) {
  word_ = word;
  if (listener_) listener_->success(word);
}

std::unique_ptr<channels::StreamHandler> StageSink::handler(std::weak_ptr<StageSink> self) {
  return std::make_unique<StageHandler>(std::move(self));
}

}  // namespace selvane::peers
