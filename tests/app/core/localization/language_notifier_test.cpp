// The persisted language choice: what the app shows before and after the stored
// choice is read, how a choice is stored, and which of two late arrivals wins.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/localization/app_localizations.h"
#include "app/core/localization/language_notifier.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/state/provider.h"
#include "tests/app/core/localization/locale_printer.h"

namespace selvane::app {
namespace {

using async::Future;
using platform::Preferences;

// Member order matters: file is built from dir, and preferences from file. The loop is declared
// first, so it is destroyed last and outlives the store.
class LanguageNotifierTest : public ::testing::Test {
 protected:
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  std::filesystem::path file = dir / "preferences.json";
  Preferences preferences{file};

  // Runs the loop until the write is done, so the value is in place before a notifier is made.
  void store(const std::string& code) { loop.run(preferences.setString("language_code", code)); }

  // The store is ready at once, yet the stored choice shows only after the loop has run. That gap
  // lets a test see the starting locale first.
  std::shared_ptr<LanguageNotifier> make() {
    return LanguageNotifier::create([this] { return async::makeReadyFuture<Preferences*>(&preferences); });
  }
};

TEST_F(LanguageNotifierTest, StartsInChineseThenShowsTheStoredLanguage) {
  store("it");
  auto notifier = make();
  EXPECT_EQ(notifier->state(), Locale("zh", "CN"));
  EXPECT_EQ(AppLocalizations(notifier->state()).translate("settings"), "设置");

  loop.flushMicrotasks();
  EXPECT_EQ(notifier->state(), Locale("it"));
  EXPECT_EQ(AppLocalizations(notifier->state()).translate("settings"), "Impostazioni");
}

TEST_F(LanguageNotifierTest, AnythingButOneOfTheSevenCodesReadsAsNoChoice) {
  // Clears the store before each case, so that a code left by the previous one cannot be read as
  // this one's choice.
  auto loadedWith = [this](const std::function<void()>& prepare) {
    loop.run(preferences.clear());
    prepare();
    auto notifier = make();
    loop.runUntilIdle();
    return notifier->state();
  };
  // A load that finds no usable choice ends at plain "zh", whereas a store that fails to open
  // leaves the starting "zh_CN".
  EXPECT_EQ(loadedWith([] {}), Locale("zh"));
  for (const char* stored : {"ja", "", "ZH", "zh_CN", "iw", "english"}) {
    EXPECT_EQ(loadedWith([&] { store(stored); }), Locale("zh")) << '"' << stored << '"';
  }
  // A value of the wrong type under the key also counts as no choice.
  EXPECT_EQ(loadedWith([this] { loop.run(preferences.setBool("language_code", true)); }), Locale("zh"));
  for (const char* stored : {"zh", "en", "es", "fr", "de", "pt", "it"}) {
    EXPECT_EQ(loadedWith([&] { store(stored); }), Locale(stored)) << stored;
  }
}

TEST_F(LanguageNotifierTest, AStoreThatCannotBeOpenedLeavesChineseOfChina) {
  auto notifier = LanguageNotifier::create([] {
    return async::makeErrorFuture<Preferences*>(
        std::make_exception_ptr(platform::PreferencesException("cannot read preferences.json")));
  });
  loop.runUntilIdle();
  EXPECT_EQ(notifier->state(), Locale("zh", "CN"));
}

TEST_F(LanguageNotifierTest, SetLanguageStoresTheCodeThenSwitches) {
  auto notifier = make();
  loop.runUntilIdle();

  Future<void> done = notifier->setLanguage("de");
  EXPECT_EQ(notifier->state(), Locale("zh"));  // nothing changes before the write
  loop.run(done);
  EXPECT_EQ(notifier->state(), Locale("de"));
  // A second Preferences on the same file shows that the code reached the disk and not just the
  // object in memory.
  EXPECT_EQ(Preferences(file).getString("language_code"), "de");

  // The next start reads the choice back.
  auto restarted = make();
  loop.runUntilIdle();
  EXPECT_EQ(restarted->state(), Locale("de"));
}

TEST_F(LanguageNotifierTest, AFailedWriteKeepsTheLanguageAndLogs) {
  store("fr");
  auto notifier = make();
  loop.runUntilIdle();
  selvane::testing::LogCapture log;

  // Writes are refused only after "fr" has been stored and loaded, so both the state and the file
  // have an earlier value to keep.
  preferences.refuseWrites("disk full");
  loop.run(notifier->setLanguage("de"));
  EXPECT_EQ(notifier->state(), Locale("fr"));
  EXPECT_TRUE(log.contains("Error setting language: ")) << log.text();
  EXPECT_TRUE(log.contains("disk full")) << log.text();
  EXPECT_EQ(Preferences(file).getString("language_code"), "fr");
}

// The store the load reads comes late; the user chooses in the meantime.
class LateLoadTest : public LanguageNotifierTest {
 protected:
  async::Completer<Preferences*> lateStore;
  std::shared_ptr<LanguageNotifier> makeWithLateLoad() {
    // The flag is shared so that copies of the lambda agree on which call was first. That call,
    // expected to be the load's, waits on lateStore; later calls get the fixture's store at once.
    auto first = std::make_shared<bool>(true);
    return LanguageNotifier::create([this, first]() -> Future<Preferences*> {
      if (std::exchange(*first, false)) return lateStore.future();
      return async::makeReadyFuture<Preferences*>(&preferences);
    });
  }
};

TEST_F(LateLoadTest, AChoiceMadeWhileLoadingIsNotUndoneByTheLoad) {
  selvane::testing::TempDir otherDir;
  // A separate store holding "it" makes the late load disagree with the user's "en"; if the load
  // won, the state would show Italian.
  Preferences stale(otherDir / "preferences.json");
  loop.run(stale.setString("language_code", "it"));

  auto notifier = makeWithLateLoad();
  loop.run(notifier->setLanguage("en"));
  EXPECT_EQ(notifier->state(), Locale("en"));

  // The load gets its store only now, after the choice has been written and shown, and must leave
  // "en" alone.
  lateStore.complete(&stale);
  loop.runUntilIdle();
  EXPECT_EQ(notifier->state(), Locale("en"));
}

TEST_F(LateLoadTest, ALoadThatFailsAfterAChoiceDoesNotResetIt) {
  auto notifier = makeWithLateLoad();
  loop.run(notifier->setLanguage("pt"));

  // A failed load normally leaves "zh_CN" showing; here it must not bring that back over "pt".
  lateStore.completeError(std::make_exception_ptr(platform::PreferencesException("gone")));
  loop.runUntilIdle();
  EXPECT_EQ(notifier->state(), Locale("pt"));
}

// Only a successful choice blocks the load. The write of "de" is refused, so the late load still
// applies the stored "es".
TEST_F(LateLoadTest, AFailedChoiceWhileLoadingLetsTheLoadLand) {
  store("es");
  auto notifier = makeWithLateLoad();
  preferences.refuseWrites("read-only");
  selvane::testing::LogCapture log;
  loop.run(notifier->setLanguage("de"));

  lateStore.complete(&preferences);
  loop.runUntilIdle();
  EXPECT_EQ(notifier->state(), Locale("es"));
}

TEST(LanguageProviderTest, TheProviderLoadsFromTheAppsPreferencesStore) {
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  platform::DataFolder::use(dir.path());
  // The data folder is set before this reset, so that the instance used next keeps its file in the
  // temporary folder, where the last check reads it.
  Preferences::resetInstance();
  loop.run(Preferences::instance().setString("language_code", "fr"));

  {
    state::ProviderContainer container;
    std::vector<std::string> heard;
    // The listener hears changes only: the starting "zh_CN" is not reported, so the list holds
    // just "fr" from the load and "it" from the choice.
    auto subscription = container.listen(
        languageProvider, [&](const std::optional<Locale>&, const Locale& next) { heard.push_back(next.toString()); });
    EXPECT_EQ(container.read(languageProvider), Locale("zh", "CN"));
    loop.runUntilIdle();
    EXPECT_EQ(container.read(languageProvider), Locale("fr"));

    loop.run(container.read(languageProvider.notifier())->setLanguage("it"));
    EXPECT_EQ(container.read(languageProvider), Locale("it"));
    EXPECT_EQ(heard, (std::vector<std::string>{"fr", "it"}));
  }
  EXPECT_EQ(Preferences(dir / "preferences.json").getString("language_code"), "it");
  // The instance is process-wide, so it is reset again to keep later tests from using one tied to
  // this temporary folder.
  Preferences::resetInstance();
}

}  // namespace
}  // namespace selvane::app
