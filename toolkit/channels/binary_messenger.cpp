#include "toolkit/channels/binary_messenger.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "toolkit/async/scheduler.h"
#include "toolkit/core/debug_print.h"
#include "toolkit/core/spare_block.h"

namespace selvane::channels {

namespace {

// A side's handler for one channel, with the channel's name for its notes.
struct SideHandler {
  std::string channel;
  BinaryMessageHandler run;

  SideHandler(std::string c, BinaryMessageHandler r) : channel(std::move(c)), run(std::move(r)) {}
};

}  // namespace

struct MessengerPair::Core {
  // Indexed by side: 0 the app, 1 the platform. Loop thread only.
  // Each handler is shared so that a message takes it without copying it.
  std::unordered_map<std::string, std::shared_ptr<const SideHandler>> handlers[2];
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

// One message and its one answer, made as the message is sent. The reply
// callback runs on the loop, and only while the pair that carried the message
// still exists.
struct ReplyState : std::enable_shared_from_this<ReplyState> {
  std::weak_ptr<MessengerPair::Core> core;
  std::shared_ptr<const std::string> channel;
  BinaryReply onReply;
  std::atomic<bool> answered{false};
  // Whether the message reached the other side; one dropped before that (its
  // pair or loop gone) is not answered.
  bool delivered = false;

  ReplyState(const std::weak_ptr<MessengerPair::Core>& c, const std::shared_ptr<const std::string>& name,
             BinaryReply&& reply)
      : core(c), channel(name), onReply(std::move(reply)) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  ~ReplyState() {
    if (!delivered || answered.load() || !onReply || core.expired()) return;
    debugPrint("⚠️ Channel \"" + *channel + "\": a message was dropped without a reply; answering empty");
    // The name goes with the callback, which may rely on it (see send).
    async::Scheduler::current().post([core = core, channel = channel, onReply = std::move(onReply)]() mutable {
      (void)channel;
      if (!core.expired()) onReply({});
    });
  }

  void answer(ByteBuffer&& reply) {
    if (answered.exchange(true)) {
      debugPrint("Channel \"" + *channel + "\": a second reply to one message was ignored");
      return;
    }
    if (!onReply || core.expired()) return;
    async::Scheduler::current().post([self = shared_from_this(), reply = std::move(reply)]() mutable {
      if (self->core.expired()) return;
      self->onReply(std::move(reply));
    });
  }
};

}  // namespace

class MessengerPair::End final : public BinaryMessenger {
 public:
  End(std::weak_ptr<Core> core, int side) : core_(std::move(core)), side_(side) {}

  void send(const std::string& channel, ByteBuffer message, BinaryReply onReply) override {
    auto core = core_.lock();
    if (!core) return;
    auto name = core->nameOf(channel);
    core.reset();
    post(name, std::move(message), std::move(onReply));
  }

  void send(const std::shared_ptr<const std::string>& channel, ByteBuffer&& message, BinaryReply&& onReply) override {
    if (core_.expired()) return;
    post(channel, std::move(message), std::move(onReply));
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    auto core = core_.lock();
    if (!core) return;
    auto& handlers = core->handlers[side_];
    if (handler) {
      auto fresh = std::make_shared<const SideHandler>(channel, std::move(handler));
      // The old one is let go once the map is consistent again: destroying
      // a handler may run code that sets handlers.
      auto& slot = handlers[channel];
      std::shared_ptr<const SideHandler> old = std::move(slot);
      slot = std::move(fresh);
    } else {
      auto it = handlers.find(channel);
      if (it == handlers.end()) return;
      std::shared_ptr<const SideHandler> old = std::move(it->second);
      handlers.erase(it);
    }
  }

 private:
  void post(const std::shared_ptr<const std::string>& name, ByteBuffer&& message, BinaryReply&& onReply) {
    auto state = std::allocate_shared<ReplyState>(SpareBlockAllocator<ReplyState>(), core_, name, std::move(onReply));
    async::Scheduler::current().post(
        [target = 1 - side_, state = std::move(state), message = std::move(message)]() mutable {
          deliver(target, std::move(state), message);
        });
  }

  static void deliver(int target, std::shared_ptr<ReplyState> reply, ByteBuffer& message) {
    std::shared_ptr<const SideHandler> handler;
    {
      auto core = reply->core.lock();
      if (!core) return;
      reply->delivered = true;
      auto& handlers = core->handlers[target];
      auto it = handlers.find(*reply->channel);
      if (it == handlers.end()) {
        reply->answer({});
        return;
      }
      // Held: the handler may replace or remove itself while it runs.
      handler = it->second;
    }
    try {
      handler->run(std::move(message),
                   [reply = std::move(reply)](ByteBuffer bytes) { reply->answer(std::move(bytes)); });
    } catch (...) {
      reportUncaught("message handler of channel \"" + handler->channel + "\"", std::current_exception());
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
