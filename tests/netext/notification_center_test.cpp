/*
 * Tests how NotificationCenter delivers posts to block and selector observers: filtering by name
 * and sender, running at once or through the main queue, and removal at awkward moments. Blocks
 * record their calls in locals of the test, and main-queue deliveries wait until the test turns
 * the virtual loop. That gap lets a test look at the state between post() and delivery.
 */
#include <gtest/gtest.h>

#include <thread>

#include "netext/notification_center.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::netext {
namespace {

// Carries no data, since observers are filtered by which object sent the notification.
struct Sender : Object {};

class NotificationCenterTest : public ::testing::Test {
 protected:
  // Runs while `center` is still alive. Tokens that a test has already removed are passed again,
  // which relies on repeated removal being harmless.
  ~NotificationCenterTest() override {
    for (auto& token : tokens) center.removeObserver(token);
  }
  // Keeps a copy of each token for the destructor, so tests may ignore the result. A nullopt name
  // or a null object matches everything, and a null queue means the posting thread.
  ObserverToken observe(std::optional<std::string> name, const Object* object, OperationQueue* queue,
                        NotificationBlock block) {
    tokens.push_back(center.addObserver(std::move(name), object, queue, std::move(block)));
    return tokens.back();
  }

  async::VirtualScheduler loop;
  NotificationCenter center;
  std::vector<ObserverToken> tokens;
};

// Without a queue the block runs inside post(), on the posting thread; on
// the main queue it runs in a later turn of the loop.
TEST_F(NotificationCenterTest, PostingThreadRunsAtOnceMainQueueRunsOnTheLoop) {
  auto sender = std::make_shared<Sender>();
  std::vector<std::string> seen;
  observe("change", nullptr, nullptr, [&](const Notification& n) {
    EXPECT_EQ(n.object, sender);
    seen.push_back("posting");
  });
  observe("change", nullptr, OperationQueue::main(), [&](const Notification&) { seen.push_back("main"); });
  center.post("change", sender);
  // Checked before the loop turns, to show that the main-queue block has not run inside post().
  EXPECT_EQ(seen, std::vector<std::string>{"posting"});
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"posting", "main"}));
}

TEST_F(NotificationCenterTest, FiltersByNameAndSender) {
  auto mine = std::make_shared<Sender>();
  auto other = std::make_shared<Sender>();
  int any = 0, fromMine = 0, allNames = 0;
  observe("change", nullptr, nullptr, [&](const Notification&) { ++any; });
  observe("change", mine.get(), nullptr, [&](const Notification&) { ++fromMine; });
  observe(std::nullopt, nullptr, nullptr, [&](const Notification&) { ++allNames; });
  center.post("change", mine);
  center.post("change", other);
  center.post("other", mine);
  // Of the three posts, two are named "change", one of those comes from `mine`, and the observer
  // without a name sees all three.
  EXPECT_EQ(any, 2);
  EXPECT_EQ(fromMine, 1);
  EXPECT_EQ(allNames, 3);
}

// A removed token is never called again, even for a main-queue delivery that
// was already on its way when it was removed.
TEST_F(NotificationCenterTest, RemovedTokensAreNeverCalledAgain) {
  int posting = 0, main = 0;
  auto postingToken = observe("change", nullptr, nullptr, [&](const Notification&) { ++posting; });
  auto mainToken = observe("change", nullptr, OperationQueue::main(), [&](const Notification&) { ++main; });
  center.post("change", nullptr);
  center.removeObserver(mainToken);  // delivery still queued
  loop.runUntilIdle();
  EXPECT_EQ(main, 0);
  EXPECT_EQ(posting, 1);
  center.removeObserver(postingToken);
  center.removeObserver(postingToken);  // twice is harmless
  // A default-made token stands for no registration, and removing it has no effect.
  center.removeObserver(ObserverToken());
  center.post("change", nullptr);
  loop.runUntilIdle();
  EXPECT_EQ(posting, 1);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotificationCenterTest, AnObserverMayRemoveItselfWhileBeingCalled) {
  int calls = 0;
  // Declared before the call so that the block can capture it by reference; it is assigned by the
  // time the first post runs the block.
  ObserverToken self;
  self = observe("change", nullptr, nullptr, [&](const Notification&) {
    ++calls;
    center.removeObserver(self);
  });
  center.post("change", nullptr);
  // The second post shows that the removal made during the first delivery took effect.
  center.post("change", nullptr);
  EXPECT_EQ(calls, 1);
}

// Registers its own address, so the destructor must unregister it before the object goes away, and
// the centre must outlive the observer.
struct SelectorObserver {
  explicit SelectorObserver(NotificationCenter& c) : center(c) {
    center.addObserver(this, &SelectorObserver::statusDidChange, std::string("change"), nullptr);
  }
  ~SelectorObserver() { center.removeObserver(this); }
  void statusDidChange(const Notification& n) { names.push_back(n.name); }
  NotificationCenter& center;
  std::vector<std::string> names;
};

TEST_F(NotificationCenterTest, SelectorObserversRunUntilTheyRemoveThemselves) {
  {
    // The inner scope ends the observer's life while the centre lives on, so the count and the
    // post after it test the destructor's removal.
    SelectorObserver observer(center);
    center.post("change", nullptr);
    center.post("other", nullptr);
    EXPECT_EQ(observer.names, std::vector<std::string>{"change"});
  }
  EXPECT_EQ(center.observerCount(), 0u);
  center.post("change", nullptr);  // would reach a destroyed observer if it had stayed
}

TEST_F(NotificationCenterTest, PostFromAWorkerThread) {
  std::thread::id postingThread, mainThread;
  observe("change", nullptr, nullptr, [&](const Notification&) { postingThread = std::this_thread::get_id(); });
  observe("change", nullptr, OperationQueue::main(), [&](const Notification&) { mainThread = std::this_thread::get_id(); });
  std::thread worker([&] { center.post("change", nullptr); });
  // Read before join(), because a joined thread object no longer has its id.
  const auto workerId = worker.get_id();
  // join() also makes it safe to read `postingThread`, which the worker wrote.
  worker.join();
  EXPECT_EQ(postingThread, workerId);
  // A default id means no thread, so it serves as the "not delivered yet" mark until the
  // main-queue block runs on the loop.
  EXPECT_TRUE(loop.runUntil([&] { return mainThread != std::thread::id(); }));
  EXPECT_EQ(mainThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace selvane::netext
