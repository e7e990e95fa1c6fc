#include "toolkit/channels/binary_messenger.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "toolkit/async/scheduler.h"
#include "toolkit/core/debug_print.h"

namespace selvane::channels {

struct MessengerPair::Core {
  // Indexed by side: 0 the app, 1 the platform. Loop thread only.
  std::unordered_map<std::string, BinaryMessageHandler> handlers[2];
  // Each channel's name held once: a message and its reply share it instead
  // of copying it. Any thread (send is); a process has a handful of channels.
  std::mutex namesLock;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> names;

  std::shared_ptr<const std::string> nameOf(const std::string& channel) {
    std::lock_guard lock(namesLock);
    auto it = names.find(channel);
    if (it == names.end()) it = names.emplace(channel, std::make_shared<const std::string>(channel)).first;
    return it->second;
  }
};

namespace {

// The one answer to one message. The reply callback runs on the loop, and
// only while the pair that carried the message still exists.
struct ReplyState {
  std::weak_ptr<MessengerPair::Core> core;
  std::shared_ptr<const std::string> channel;
  BinaryReply onReply;
  std::atomic<bool> answered{false};

  ReplyState(std::weak_ptr<MessengerPair::Core> c, std::shared_ptr<const std::string> name, BinaryReply reply)
      : core(std::move(c)), channel(std::move(name)), onReply(std::move(reply)) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  ~ReplyState() {
    if (answered.load() || !onReply || core.expired()) return;
    debugPrint("⚠️ Channel \"" + *channel + "\": a message was dropped without a reply; answering empty");
    deliver({});
  }

  void answer(ByteBuffer reply) {
    if (answered.exchange(true)) {
      debugPrint("Channel \"" + *channel + "\": a second reply to one message was ignored");
      return;
    }
    if (onReply && !core.expired()) deliver(std::move(reply));
  }

  void deliver(ByteBuffer reply) {
    async::Scheduler::current().post([core = core, onReply = std::move(onReply), reply = std::move(reply)]() mutable {
      if (core.expired()) return;
      onReply(std::move(reply));
    });
  }
};

}  // namespace

class MessengerPair::End final : public BinaryMessenger {
 public:
  End(std::weak_ptr<Core> core, int side) : core_(std::move(core)), side_(side) {}

  void send(const std::string& channel, ByteBuffer message, BinaryReply onReply) override {
    auto core = core_.lock();
    std::shared_ptr<const std::string> name = core ? core->nameOf(channel) : nullptr;
    core.reset();
    async::Scheduler::current().post([core = core_, target = 1 - side_, name = std::move(name),
                                      message = std::move(message), onReply = std::move(onReply)]() mutable {
      if (name) deliver(core, target, std::move(name), std::move(message), std::move(onReply));
    });
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    auto core = core_.lock();
    if (!core) return;
    auto& handlers = core->handlers[side_];
    if (handler) {
      handlers[channel] = std::move(handler);
    } else {
      // Moved out first: destroying a handler may run code that sets handlers.
      auto it = handlers.find(channel);
      if (it == handlers.end()) return;
      BinaryMessageHandler old = std::move(it->second);
      handlers.erase(it);
    }
  }

 private:
  static void deliver(const std::weak_ptr<Core>& weak, int target, std::shared_ptr<const std::string> name,
                      ByteBuffer message, BinaryReply onReply) {
    auto core = weak.lock();
    if (!core) return;
    const std::string& channel = *name;
    auto reply = std::make_shared<ReplyState>(weak, std::move(name), std::move(onReply));
    auto& handlers = core->handlers[target];
    auto it = handlers.find(channel);
    if (it == handlers.end()) {
      reply->answer({});
      return;
    }
    // A copy: the handler may replace or remove itself while it runs.
    BinaryMessageHandler handler = it->second;
    core.reset();
    try {
      handler(std::move(message), [reply](ByteBuffer bytes) { reply->answer(std::move(bytes)); });
    } catch (...) {
      reportUncaught("message handler of channel \"" + channel + "\"", std::current_exception());
    }
  }

  std::weak_ptr<Core> core_;
  int side_;
};

MessengerPair::MessengerPair()
    : core_(std::make_shared<Core>()),
      app_(std::make_unique<End>(core_, 0)),
      platform_(std::make_unique<End>(core_, 1)) {}

MessengerPair::~MessengerPair() {
  // Handlers may own objects whose destructors use the pair; let them go
  // while the ends are still in place.
  for (bool any = true; any;) {
    any = false;
    for (auto& side : core_->handlers) {
      if (side.empty()) continue;
      any = true;
      auto handlers = std::move(side);
      side.clear();
    }
  }
}

BinaryMessenger& MessengerPair::app() {
  return *app_;
}
BinaryMessenger& MessengerPair::platform() {
  return *platform_;
}

MessengerPair& MessengerPair::process() {
  static MessengerPair pair;
  return pair;
}

}  // namespace selvane::channels
