#include "toolkit/channels/event_channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/log_capture.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/method_channel.h"

using namespace selvane::channels;
using namespace selvane::async;
using selvane::testing::LogCapture;

namespace {

constexpr const char* kStage = "com.selvanevpn.plexa.wireguard/vpnstage";

// A platform-side stream handler that records its calls and keeps the sink,
// as the plug-in's stage handlers do.
struct EventRecorder {
  std::vector<std::string> calls;
  std::optional<EventSink> sink;
  std::function<void(EventSink&)> onListenExtra;

  std::unique_ptr<StreamHandler> handler() {
    return std::make_unique<StreamHandlerFunctions>(
        [this](const EncodableValue& arguments, EventSink events) {
          calls.push_back("listen " + toDebugString(arguments));
          sink = events;
          if (onListenExtra) onListenExtra(*sink);
        },
        [this](const EncodableValue& arguments) {
          calls.push_back("cancel " + toDebugString(arguments));
          sink.reset();
        });
  }
};

// What one app-side listener heard.
struct Heard {
  std::vector<std::string> events;
  std::vector<std::string> errors;
  bool done = false;

  StreamSubscription listen(const Stream<EncodableValue>& stream) {
    return stream.listen([this](const EncodableValue& v) { events.push_back(v.text() ? *v.text() : toDebugString(v)); },
                         [this](std::exception_ptr e) {
                           try {
                             std::rethrow_exception(e);
                           } catch (const PlatformException& p) {
                             errors.push_back(p.code() + ": " + p.message().value_or("null"));
                           } catch (const std::exception& other) {
                             errors.push_back(other.what());
                           }
                         },
                         [this] { done = true; });
  }
};

class EventChannelTest : public ::testing::Test {
 protected:
  VirtualScheduler loop;
  MessengerPair pair;
  EventChannel app{pair.app(), kStage};
  EventChannel platform{pair.platform(), kStage};
  EventRecorder recorder;

  void SetUp() override { platform.setStreamHandler(recorder.handler()); }
};

}  // namespace

TEST_F(EventChannelTest, EventsErrorsAndEndOfStreamReachTheListenerInOrder) {
  recorder.onListenExtra = [](EventSink& sink) { sink.success("preparing"); };  // sent from inside onListen
  Heard heard;
  auto sub = heard.listen(app.receiveBroadcastStream(EncodableMap{{"mode", "stage"}}));
  loop.runUntilIdle();
  ASSERT_TRUE(recorder.sink);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"listen {\"mode\": \"stage\"}"});

  EventSink sink = *recorder.sink;
  sink.success("connecting");
  sink.error("-1", "tunnel failed", "details");
  sink.success("connected");
  sink.endOfStream();
  sink.success("after the end");  // dropped: the stream has ended
  loop.runUntilIdle();

  EXPECT_EQ(heard.events, (std::vector<std::string>{"preparing", "connecting", "connected"}));
  EXPECT_EQ(heard.errors, std::vector<std::string>{"-1: tunnel failed"});
  EXPECT_TRUE(heard.done);
  // The ended stream released the platform side too.
  EXPECT_EQ(recorder.calls.back(), "cancel {\"mode\": \"stage\"}");
  EXPECT_FALSE(sink.isActive());
}

// Listening again replaces the older subscription; the older one's cancel,
// arriving after the newer listen, must leave the newer subscription alone.
TEST_F(EventChannelTest, LateCancelFromAnOlderSubscriptionKeepsTheNewerOne) {
  struct Case {
    const char* name;
    bool loopRunsBetween;  // whether each step reaches the platform before the next
  };
  for (const Case c : {Case{"steps on separate turns", true}, Case{"all steps in one turn", false}}) {
    SCOPED_TRACE(c.name);
    recorder.calls.clear();
    Heard older, newer;
    auto oldSub = older.listen(app.receiveBroadcastStream("old"));
    if (c.loopRunsBetween) loop.runUntilIdle();
    auto newSub = newer.listen(app.receiveBroadcastStream("new"));
    if (c.loopRunsBetween) loop.runUntilIdle();
    oldSub.cancel();  // the late cancel
    loop.runUntilIdle();

    // The platform ended the old subscription itself when the new one came;
    // the late cancel added nothing.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"listen \"old\"", "cancel null", "listen \"new\""}));
    ASSERT_TRUE(recorder.sink);
    recorder.sink->success("connected");
    loop.runUntilIdle();
    EXPECT_EQ(newer.events, std::vector<std::string>{"connected"});
    EXPECT_TRUE(older.events.empty());
    EXPECT_TRUE(newer.errors.empty());

    // The newest subscription's own cancel does reach the platform.
    EventSink lastSink = *recorder.sink;
    newSub.cancel();
    loop.runUntilIdle();
    EXPECT_EQ(recorder.calls.back(), "cancel \"new\"");
    EXPECT_FALSE(lastSink.isActive());
  }
}

// The usual app code: a field re-assigned with a new subscription, which
// cancels the old one only after the new one exists.
TEST_F(EventChannelTest, ReassigningASubscriptionFieldKeepsTheNewSubscription) {
  Heard first, second;
  StreamSubscription field = first.listen(app.receiveBroadcastStream());
  loop.runUntilIdle();
  field = second.listen(app.receiveBroadcastStream());
  loop.runUntilIdle();
  ASSERT_TRUE(recorder.sink);
  recorder.sink->success("disconnected");
  loop.runUntilIdle();
  EXPECT_EQ(second.events, std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(first.events.empty());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"listen null", "cancel null", "listen null"}));
}

TEST_F(EventChannelTest, RefusedListenReachesTheListenerAsAnError) {
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no stream handler", [&] { platform.setStreamHandler(nullptr); },
       std::string("No implementation found for method listen on channel ") + kStage},
      {"handler refuses",
       [&] {
         platform.setStreamHandler(std::make_unique<StreamHandlerFunctions>(
             [](const EncodableValue&, EventSink) { throw PlatformException("-4", "no app group"); },
             [](const EncodableValue&) {}));
       },
       "-4: no app group"},
  };
  for (const auto& c : cases) {
    c.setUp();
    Heard heard;
    auto sub = heard.listen(app.receiveBroadcastStream());
    loop.runUntilIdle();
    EXPECT_EQ(heard.errors, std::vector<std::string>{c.expected}) << c.name;
  }
  // Cancelling on the wire with nothing listening is the platform's error.
  platform.setStreamHandler(recorder.handler());
  auto cancel = MethodChannel(pair.app(), kStage).invokeMethod("cancel");
  loop.runUntilIdle();
  try {
    cancel.get();
    ADD_FAILURE() << "cancel without a stream succeeded";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.message(), "No active stream to cancel");
  }
}

TEST_F(EventChannelTest, SinkUsedFromAnotherThreadDeliversInOrderOnTheLoop) {
  Heard heard;
  auto sub = heard.listen(app.receiveBroadcastStream());
  loop.runUntilIdle();
  ASSERT_TRUE(recorder.sink);
  std::thread observer([sink = *recorder.sink] {
    for (const char* word : {"connecting", "connected", "disconnecting"}) sink.success(word);
  });
  observer.join();
  loop.runUntilIdle();
  EXPECT_EQ(heard.events, (std::vector<std::string>{"connecting", "connected", "disconnecting"}));
}
