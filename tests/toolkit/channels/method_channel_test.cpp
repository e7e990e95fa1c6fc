/*
 * Drives both ends of one method channel inside a single process: the app end calls, the platform
 * end answers through its handler, and the fixture's messenger pair carries the bytes between
 * them. A test installs a handler, invokes a method, then runs the virtual loop until the future
 * completes or nothing is left to do. A failure stays inside the future and is thrown when the
 * future is read, so tests first let the loop finish and then inspect the outcome. Delays and
 * limits pass on the virtual clock.
 */
#include "toolkit/channels/method_channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/log_capture.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::channels;
using namespace selvane::async;
using namespace std::chrono_literals;
using selvane::testing::LogCapture;

namespace {

constexpr const char* kChannel = "com.selvanevpn.plexa.openvpn/vpncontrol";

// The app and the platform side of one control channel, on virtual time.
class MethodChannelTest : public ::testing::Test {
 protected:
  // Declaration order matters here: the loop is built first and destroyed last, and the pair must
  // exist before the two channels, whose initialisers take its ends.
  VirtualScheduler loop;
  MessengerPair pair;
  MethodChannel app{pair.app(), kChannel};
  MethodChannel platform{pair.platform(), kChannel};

  // The failure of a completed call, rethrown for EXPECT_THROW and friends.
  void rethrow(const Future<EncodableValue>& call) { call.get(); }
};

}  // namespace

TEST_F(MethodChannelTest, CallAndAnswerTravelAsBytesOnLaterTurnsNeverInsideInvoke) {
  std::vector<std::string> seen;
  platform.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    seen.push_back(call.method + ":" + getText(call.arguments, "config").value_or("<absent>"));
    result.success(EncodableMap{{"stage", "connecting"}, {"error", EncodableValue()}});
  });

  auto call = app.invokeMethod("connect", EncodableMap{{"config", "client"}, {"username", EncodableValue()}});
  // Microtasks run without a turn of the loop, so a handler called directly or queued as a
  // microtask would already have filled the list. Delivery has to wait for the run below.
  loop.flushMicrotasks();
  EXPECT_TRUE(seen.empty()) << "delivered inside invokeMethod or its microtasks";
  EXPECT_FALSE(call.isCompleted());

  const EncodableValue answer = loop.run(call);
  EXPECT_EQ(seen, std::vector<std::string>{"connect:client"});
  EXPECT_EQ(getText(answer, "stage"), "connecting");
  // The key must be found and its value must be null; a codec that dropped null entries would fail
  // the first half.
  EXPECT_TRUE(getValue(answer, "error") && getValue(answer, "error")->isNull());
}

TEST_F(MethodChannelTest, AnswerGivenAfterTheHandlerReturnedIsDeliveredExactlyOnce) {
  LogCapture log;
  std::optional<MethodResult> kept;
  bool handlerReturned = false;
  platform.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    // Copies of a result share one answer: the timer's copy answers, and this one reports
    // answered() at the end.
    kept = result;
    Timer::run(2s, [result] {
      result.success("connected");
      result.success("second answer");
      result.error("-1", "late error");
    });
    handlerReturned = true;
  });

  // Counted at the byte level too: the caller's reply callback runs once.
  int replies = 0;
  ByteBuffer lastReply;
  // Sends a hand-encoded "stage" call past the app's MethodChannel so that replies can be counted.
  // Together with the invoke below, the handler runs twice and starts two timers.
  pair.app().send(kChannel, StandardMethodCodec::encodeMethodCall({"stage", EncodableValue()}), [&](ByteBuffer reply) {
    ++replies;
    lastReply = std::move(reply);
  });
  auto call = app.invokeMethod("stage");
  // One second is half of the handler's two-second delay, so the call has been delivered and the
  // handler has returned, but no answer exists yet.
  loop.advance(1s);
  EXPECT_TRUE(handlerReturned);
  EXPECT_FALSE(call.isCompleted());
  EXPECT_EQ(replies, 0);

  EXPECT_EQ(loop.run(call), EncodableValue("connected"));
  // Gives surplus answers a chance to arrive; if all three attempts in the timer were forwarded,
  // the count would be 3 instead of 1.
  loop.runUntilIdle();
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(StandardMethodCodec::decodeEnvelope(lastReply), EncodableValue("connected"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->answered());
  EXPECT_TRUE(log.contains("a second answer to \"stage\" was ignored")) << log.text();
  EXPECT_FALSE(log.contains("⚠️")) << log.text();
}

TEST_F(MethodChannelTest, AnswerFromAnotherThreadArrivesOnTheLoop) {
  std::optional<MethodResult> kept;
  platform.setMethodCallHandler([&](const MethodCall&, MethodResult result) { kept = result; });
  auto call = app.invokeMethod("connect");
  // The handler stores the result without answering, so the call is still open when the other
  // thread takes its copy.
  ASSERT_TRUE(loop.runUntil([&] { return kept.has_value(); }));

  std::thread framework([result = *kept] { result.success(); });
  // Joined before the loop runs again, so the answer is given while the loop stands still and has
  // to wait for this thread to deliver it.
  framework.join();
  const auto loopThread = std::this_thread::get_id();
  std::optional<std::thread::id> completedOn;
  call.onComplete([&](const Future<EncodableValue>&) { completedOn = std::this_thread::get_id(); });
  EXPECT_TRUE(loop.run(call).isNull());
  // The run may return while the completion callback is still queued as a microtask; flushing lets
  // it record its thread before the check.
  loop.flushMicrotasks();
  EXPECT_EQ(completedOn, loopThread);
}

TEST_F(MethodChannelTest, NotImplementedInEveryFormReachesTheCallerAsMissingPlugin) {
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void()> setUp;
  };
  // The three cases differ in who gives up: the handler says so itself, no handler is installed,
  // or the result is destroyed with the handler's parameter because no copy was kept. The caller
  // can't tell them apart.
  const std::vector<Case> cases = {
      {"unknown method",
       [&] { platform.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.notImplemented(); }); }},
      {"no handler on the channel", [&] { platform.setMethodCallHandler({}); }},
      {"handler dropped the call unanswered",
       [&] { platform.setMethodCallHandler([](const MethodCall&, MethodResult) {}); }},
  };
  for (const auto& c : cases) {
    c.setUp();
    auto call = app.invokeMethod("frobnicate", EncodableMap{{"x", 1}});
    loop.runUntilIdle();
    ASSERT_TRUE(call.isCompleted()) << c.name;
    try {
      rethrow(call);
      ADD_FAILURE() << c.name << ": succeeded";
    } catch (const MissingPluginException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("No implementation found for method frobnicate on channel ") + kChannel)
          << c.name;
    }
  }
  // Only the dropped call is a fault worth a warning.
  EXPECT_TRUE(log.contains("⚠️ Channel \"" + std::string(kChannel) + "\": the call \"frobnicate\" was dropped"))
      << log.text();
}

TEST_F(MethodChannelTest, CallerTimeOutFailsAtItsLimitAndTheLateAnswerIsDroppedSafely) {
  std::vector<MethodResult> kept;
  platform.setMethodCallHandler([&](const MethodCall&, MethodResult result) { kept.push_back(result); });
  const auto start = loop.now();

  // Both calls are left unanswered by the handler; the 4s limit here is the sole difference
  // between them.
  auto limited = app.invokeMethod("status", {}, 4s);
  auto unlimited = app.invokeMethod("status");
  EXPECT_THROW(loop.run(limited), TimeoutException);
  EXPECT_EQ(loop.now() - start, 4s);
  try {
    rethrow(limited);
  } catch (const TimeoutException& e) {
    EXPECT_NE(std::string(e.what()).find("status"), std::string::npos) << e.what();
  }

  // The platform answers both calls later: the time-out did not cancel the
  // call, the call without a limit gets its answer, the timed-out one stays failed.
  ASSERT_EQ(kept.size(), 2u);
  // Set at virtual time 4s, just after the time-out, so the answers come at 14s. The lambda holds
  // its own copies of the results.
  Timer::run(10s, [kept] {
    for (const auto& result : kept) result.success("late");
  });
  EXPECT_EQ(loop.run(unlimited), EncodableValue("late"));
  loop.runUntilIdle();
  // Reading the future again gives the same failure, even though a successful answer has since
  // been sent for it.
  EXPECT_THROW(rethrow(limited), TimeoutException);
}

TEST_F(MethodChannelTest, PlatformErrorArrivesWithCodeMessageAndDetailsIntact) {
  struct Case {
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;
    bool thrown;  // answered by throwing PlatformException instead of result.error
  };
  // The thrown row must look just like the others to the caller. The last row has no message,
  // which must arrive as absent and not as an empty string, next to details that are a map.
  const std::vector<Case> cases = {
      {"-2", "Config is empty or nulled", "Config can't be nulled", false},
      {"-1", "VPNEngine need to be initialize", EncodableValue(), false},
      {"99", "permission denied", "Config is empty", true},
      {"CONNECT_FAILED", std::nullopt, EncodableMap{{"domain", "NEVPNErrorDomain"}, {"code", 5}}, false},
  };
  for (const auto& c : cases) {
    // Capturing the case by reference works because the loop runs to idle within the same
    // iteration, and the next iteration replaces the handler before calling again.
    platform.setMethodCallHandler([&c](const MethodCall&, MethodResult result) {
      if (c.thrown) throw PlatformException(c.code, c.message, c.details);
      result.error(c.code, c.message, c.details);
    });
    auto call = app.invokeMethod("connect");
    loop.runUntilIdle();
    try {
      rethrow(call);
      ADD_FAILURE() << c.code << ": succeeded";
    } catch (const PlatformException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.details(), c.details) << toDebugString(e.details());
    }
  }
}

TEST_F(MethodChannelTest, HandlerThatThrowsAnswersErrorAndIsLoggedButAnEarlierAnswerStands) {
  LogCapture log;
  platform.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    // Here the throw comes after an answer, so the exception must not overwrite "first"; for
    // "connect" nothing was answered and the exception becomes the answer.
    if (call.method == "answerThenThrow") result.success("first");
    throw std::runtime_error("keychain unavailable");
  });
  auto failing = app.invokeMethod("connect");
  auto answered = app.invokeMethod("answerThenThrow");
  loop.runUntilIdle();

  try {
    rethrow(failing);
    ADD_FAILURE() << "succeeded";
  } catch (const PlatformException& e) {
    // A plain exception carries no code of its own, so the caller sees the fixed code "error" with
    // the what() text as the message.
    EXPECT_EQ(e.code(), "error");
    EXPECT_EQ(e.message(), "keychain unavailable");
  }
  EXPECT_EQ(answered.get(), EncodableValue("first"));
  EXPECT_TRUE(log.contains("🔴 ")) << log.text();
}

TEST_F(MethodChannelTest, GarbledBytesOnEitherLegBecomeErrorsNotCrashes) {
  // A raw handler answering garbage: the caller gets a CodecError.
  pair.platform().setMessageHandler("raw", [](ByteBuffer, BinaryReply reply) { reply(ByteBuffer{0, 0x0F}); });
  auto garbled = MethodChannel(pair.app(), "raw").invokeMethod("x");
  // A garbled call to a method channel: the sender gets an error answer.
  bool handlerRan = false;
  platform.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
    handlerRan = true;
    r.success();
  });
  // The optional tells a reply that never came from one that came empty.
  std::optional<ByteBuffer> reply;
  pair.app().send(kChannel, ByteBuffer{7, 9, 'x'}, [&](ByteBuffer r) { reply = std::move(r); });
  LogCapture log;
  loop.runUntilIdle();

  EXPECT_THROW(rethrow(garbled), CodecError);
  EXPECT_FALSE(handlerRan);
  ASSERT_TRUE(reply);
  // The reply is itself a readable envelope that carries an error, which is why decoding it throws
  // PlatformException.
  EXPECT_THROW(StandardMethodCodec::decodeEnvelope(*reply), PlatformException);
}
