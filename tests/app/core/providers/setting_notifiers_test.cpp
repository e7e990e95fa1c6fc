// The persisted switches, favourites and selected node: first-launch values,
// stored values, the order of state and write, and a late read that must not
// take back a change the user already made.
#include <gtest/gtest.h>

#include "app/core/providers/setting_notifiers.h"
#include "platform/storage/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/state/provider.h"

namespace selvane::app {
namespace {

using platform::Preferences;

// Runs the setting notifiers against a real preferences file in a temporary folder, with a virtual
// scheduler driving the futures. A notifier is created with a function that opens the store, gives
// its initial state at once, and takes up the stored value only when the loop runs. Tests
// therefore check the state before and after running the loop, and read the file's keys to see
// what was written. One opener is ready immediately. The other waits for a completer, which leaves
// room for a change before the read.
class SettingNotifiersTest : public ::testing::Test {
 protected:
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  Preferences preferences{dir / "preferences.json"};
  OpenPreferences open = [this] { return async::makeReadyFuture<Preferences*>(&preferences); };
  // A store that opens only when the test says so.
  async::Completer<Preferences*> slowOpen;
  // The future stays pending until a test completes slowOpen, so reads and writes made through it
  // wait as well.
  OpenPreferences openLater = [this] { return slowOpen.future(); };
};

TEST_F(SettingNotifiersTest, FirstLaunchGivesTheDefaultsAndLoadedCompletes) {
  struct Case {
    const char* key;
    bool defaultValue;
  };
  // The third key defaults to true, so a notifier that ignored the given default and started at
  // false would fail here.
  for (const Case& c : {Case{"auto_connect", false}, Case{"kill_switch", false}, Case{"use_udp_protocol", true}}) {
    auto notifier = BooleanSettingNotifier::create(c.key, c.defaultValue, open);
    EXPECT_EQ(notifier->state(), c.defaultValue) << c.key;
    auto loaded = notifier->loaded();
    // Flushing microtasks is enough because open returns a ready future; no virtual time has to
    // pass for loaded() to complete, even with nothing stored.
    loop.flushMicrotasks();
    EXPECT_TRUE(loaded.isCompleted()) << c.key;
    EXPECT_EQ(notifier->state(), c.defaultValue) << c.key;
  }
  auto favourites = FavoriteServersNotifier::create(open);
  auto current = CurrentServerNotifier::create(open);
  loop.runUntilIdle();
  EXPECT_TRUE(favourites->state().empty());
  EXPECT_FALSE(current->state().has_value());
  EXPECT_FALSE(loop.run(current->getPersistedServerId()).has_value());
}

TEST_F(SettingNotifiersTest, StoredValuesReplaceTheInitialOnesOnceRead) {
  loop.run(preferences.setBool("kill_switch", true));
  loop.run(preferences.setBool("use_udp_protocol", false));
  loop.run(preferences.setStringList("favorite_servers", {"7", "3", "7", "9"}));
  auto killSwitch = BooleanSettingNotifier::create("kill_switch", false, open);
  auto udp = BooleanSettingNotifier::create("use_udp_protocol", true, open);
  auto favourites = FavoriteServersNotifier::create(open);
  EXPECT_FALSE(killSwitch->state());
  // loaded() is awaited for the two switches; the favourites are read by the runUntilIdle() that
  // follows.
  loop.run(killSwitch->loaded());
  loop.run(udp->loaded());
  loop.runUntilIdle();
  EXPECT_TRUE(killSwitch->state());
  EXPECT_FALSE(udp->state());
  // Duplicates collapse; the first occurrence keeps its place.
  EXPECT_EQ(favourites->state(), (std::vector<std::string>{"7", "3", "9"}));
}

TEST_F(SettingNotifiersTest, AChangeMadeBeforeTheStoredValueArrivesIsKept) {
  loop.run(preferences.setBool("auto_connect", false));
  loop.run(preferences.setStringList("favorite_servers", {"1"}));
  auto autoConnect = BooleanSettingNotifier::create("auto_connect", false, openLater);
  auto favourites = FavoriteServersNotifier::create(openLater);
  // The store is still closed, so this flips the initial false to true in memory while its future
  // stays pending.
  auto toggled = autoConnect->toggle();
  auto favourite = favourites->toggleFavorite("5");
  EXPECT_TRUE(autoConnect->state());
  // From here the old values false and {"1"} can be read, after the state has already become true
  // and {"5"}.
  slowOpen.complete(&preferences);
  loop.run(toggled);
  loop.run(favourite);
  loop.runUntilIdle();
  EXPECT_TRUE(autoConnect->state());
  EXPECT_TRUE(autoConnect->loaded().isCompleted());
  // The early list wins as a whole: the stored "1" is not merged in, and the file ends up with
  // {"5"} too.
  EXPECT_EQ(favourites->state(), (std::vector<std::string>{"5"}));
  EXPECT_EQ(preferences.getBool("auto_connect"), true);
  EXPECT_EQ(preferences.getStringList("favorite_servers"), (std::vector<std::string>{"5"}));
}

TEST_F(SettingNotifiersTest, ToggleAndSetValueChangeTheStateAtOnceThenWrite) {
  auto notifier = BooleanSettingNotifier::create("kill_switch", false, open);
  loop.runUntilIdle();
  // Neither future is run before both calls are made. The toggle gives true and setValue gives
  // false, so the file must end at false; writes in the opposite order would leave true.
  auto first = notifier->toggle();
  auto second = notifier->setValue(false);
  EXPECT_FALSE(notifier->state());
  loop.run(first);
  loop.run(second);
  // Two quick changes are written in the order they were made.
  EXPECT_EQ(preferences.getBool("kill_switch"), false);

  preferences.refuseWrites("disk full");
  auto refused = notifier->toggle();
  // Waits only for completion, so the error stays in the future for the next check.
  loop.runUntil([&] { return refused.isCompleted(); });
  EXPECT_TRUE(refused.hasError());
  EXPECT_TRUE(notifier->state());  // the state changed before the write failed
}

TEST_F(SettingNotifiersTest, TogglingAFavouriteTwiceMovesItToTheEnd) {
  auto favourites = FavoriteServersNotifier::create(open);
  loop.runUntilIdle();
  // After a, b, c the fourth call removes "a", leaving b, c, and the fifth appends it again,
  // giving b, c, a.
  for (const char* id : {"a", "b", "c", "a", "a"}) loop.run(favourites->toggleFavorite(id));
  EXPECT_EQ(favourites->state(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_TRUE(favourites->isFavorite("a"));
  EXPECT_EQ(preferences.getStringList("favorite_servers"), (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(SettingNotifiersTest, FavouritesOfTheWrongTypeFailTheLoadAndStayEmpty) {
  // A plain text under a key that is read as a list makes the load fail. The list keeps its
  // initial empty state and the failure shows up only in the log.
  loop.run(preferences.setString("favorite_servers", "1,2"));
  // Declared before the notifier is created, so that messages from the load are captured.
  selvane::testing::LogCapture log;
  auto favourites = FavoriteServersNotifier::create(open);
  loop.runUntilIdle();
  EXPECT_TRUE(favourites->state().empty());
  EXPECT_TRUE(log.contains("🔴")) << log.text();
}

TEST_F(SettingNotifiersTest, TheSelectedNodeIsWrittenByIdAndClearedByNone) {
  loop.run(preferences.setString("current_server_id", "12"));
  selvane::testing::LogCapture log;
  auto current = CurrentServerNotifier::create(open);
  loop.runUntilIdle();
  EXPECT_TRUE(log.contains("📋 Found persisted server ID: 12"));
  EXPECT_FALSE(current->state().has_value());  // only the home screen restores it

  VpnServer node;
  node.id = "42";
  node.name = "Tokyo 1";
  auto set = current->setServer(node);
  // Checked before the loop runs: the node is in the state before its id is written.
  EXPECT_EQ(current->state()->id, "42");
  loop.run(set);
  EXPECT_EQ(loop.run(current->getPersistedServerId()), "42");
  EXPECT_TRUE(log.contains("💾 Server saved: Tokyo 1"));

  loop.run(current->setServer(std::nullopt));
  EXPECT_FALSE(current->state().has_value());
  // Clearing removes the key instead of storing an empty text, which is why the persisted id reads
  // back as absent.
  EXPECT_FALSE(preferences.containsKey("current_server_id"));
  EXPECT_FALSE(loop.run(current->getPersistedServerId()).has_value());
  EXPECT_TRUE(log.contains("🗑️ Server selection cleared"));
}

}  // namespace
}  // namespace selvane::app
