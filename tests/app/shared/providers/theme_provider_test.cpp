// Theme state: what is read back from the store, what a choice writes, the
// variant in force for every mode, desktop scheme and dark variant (also after
// a restart), and the themes built from the accent colour.
#include <gtest/gtest.h>

#include "app/shared/providers/theme_provider.h"
#include "platform/storage/preferences.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::app {
namespace {

using platform::Preferences;
using ui::Brightness;
using ui::ThemeMode;
using V = ThemeVariant;

// The members depend on their order: the store's path comes from dir, and open hands out whatever
// preferences points to at the time of the call. After restart() it therefore yields the new
// store, while a pointer handed out earlier is dead.
class ThemeProviderTest : public ::testing::Test {
 protected:
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  std::unique_ptr<Preferences> preferences = std::make_unique<Preferences>(dir / "preferences.json");
  OpenPreferences open = [this] { return async::makeReadyFuture<Preferences*>(preferences.get()); };

  // The process ends and starts again on the same file.
  void restart() { preferences = std::make_unique<Preferences>(dir / "preferences.json"); }
};

TEST_F(ThemeProviderTest, StoredModesReadAsTheirModeAndAnythingElseAsSystem) {
  // The store step is a function so that it runs after the clear in the loop, not while the table
  // is built.
  struct Case {
    std::function<void()> store;
    ThemeMode expected;
  };
  // The stored numbers 0, 1 and 2 stand for system, light and dark. The rows after them try a
  // number above the range, one below it and a value of the wrong type.
  const std::vector<Case> cases = {
      {[] {}, ThemeMode::system},
      {[&] { loop.run(preferences->setInt("theme_mode", 0)); }, ThemeMode::system},
      {[&] { loop.run(preferences->setInt("theme_mode", 1)); }, ThemeMode::light},
      {[&] { loop.run(preferences->setInt("theme_mode", 2)); }, ThemeMode::dark},
      {[&] { loop.run(preferences->setInt("theme_mode", 5)); }, ThemeMode::system},
      {[&] { loop.run(preferences->setInt("theme_mode", -1)); }, ThemeMode::system},
      {[&] { loop.run(preferences->setString("theme_mode", "dark")); }, ThemeMode::system},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Without this the value stored by one row would still be there for the next, and the first
    // row needs an empty store.
    loop.run(preferences->clear());
    cases[i].store();
    auto notifier = ThemeModeNotifier::create(open);
    // The load is asynchronous: until the loop runs, the state is system even when light or dark
    // is stored.
    EXPECT_EQ(notifier->state(), ThemeMode::system);
    loop.runUntilIdle();
    EXPECT_EQ(notifier->state(), cases[i].expected) << i;
  }
  // A store that cannot be opened must not throw out of the loop; the notifier just keeps its
  // starting mode.
  auto failing = ThemeModeNotifier::create(
      [] { return async::makeErrorFuture<Preferences*>(std::make_exception_ptr(std::runtime_error("unreadable"))); });
  loop.runUntilIdle();
  EXPECT_EQ(failing->state(), ThemeMode::system);
}

TEST_F(ThemeProviderTest, TheAccentIsOneOfTheEightNamesElseBlue) {
  // The stored value is a name, not a colour. "yellow" is a real colour but not a known name, so
  // it gives the same blue as a missing choice.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, ui::Color>>{
           {"teal", ui::Color(0xFF14B8A6)}, {"red", ui::Color(0xFFE53E3E)}, {"yellow", ui::Color(0xFF2196F3)},
           {"", ui::Color(0xFF2196F3)}}) {
    loop.run(preferences->setString("theme_color_key_v2", stored));
    auto notifier = ThemeColorNotifier::create(open);
    loop.runUntilIdle();
    EXPECT_EQ(notifier->state(), expected) << stored;
  }
}

TEST_F(ThemeProviderTest, AStoredMistOrUnknownVariantLeavesInk) {
  // Names match by exact case, so "Obsidian" is unknown. "mist" is a variant too, but the light
  // one, and cannot serve as the dark choice.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, V>>{
           {"obsidian", V::obsidian}, {"graphite", V::graphite}, {"mist", V::ink}, {"Obsidian", V::ink},
           {"ink", V::ink}}) {
    loop.run(preferences->setString("meridian_dark_variant", stored));
    auto notifier = MeridianDarkVariantNotifier::create(open);
    loop.runUntilIdle();
    EXPECT_EQ(notifier->state(), expected) << stored;
  }
}

TEST_F(ThemeProviderTest, ChoosingMistWritesNothingAndChangesNothing) {
  auto notifier = MeridianDarkVariantNotifier::create(open);
  loop.runUntilIdle();
  loop.run(notifier->setVariant(V::mist));
  EXPECT_EQ(notifier->state(), V::ink);
  // The state alone would not show whether mist had been written and then ignored on reading, so
  // the key itself is checked.
  EXPECT_FALSE(preferences->containsKey("meridian_dark_variant"));
}

TEST_F(ThemeProviderTest, AStoreThatRefusesWritesKeepsTheModeButNotTheVariant) {
  auto mode = ThemeModeNotifier::create(open);
  auto variant = MeridianDarkVariantNotifier::create(open);
  loop.runUntilIdle();
  // Set after both loads have finished, so that only the writes below meet the refusal.
  preferences->refuseWrites("read-only file system");
  loop.run(mode->setThemeMode(ThemeMode::light));
  // The mode changes only if its write succeeds, whereas the variant below takes effect even
  // though its write is refused.
  EXPECT_EQ(mode->state(), ThemeMode::system);
  loop.run(variant->setVariant(V::graphite));
  EXPECT_EQ(variant->state(), V::graphite);  // for this run only
  // The new store reads the file, which did not receive graphite, so the variant starts from ink
  // again.
  restart();
  auto again = MeridianDarkVariantNotifier::create(open);
  loop.runUntilIdle();
  EXPECT_EQ(again->state(), V::ink);
}

TEST_F(ThemeProviderTest, AChoiceMadeBeforeTheStoredValueArrivesIsKept) {
  loop.run(preferences->setInt("theme_mode", 1));
  loop.run(preferences->setString("meridian_dark_variant", "graphite"));
  async::Completer<Preferences*> readLater;
  int opens = 0;
  // The first open (the load) waits; the writes open at once.
  OpenPreferences slow = [&]() -> async::Future<Preferences*> {
    // Call 0 gets a future that stays pending until the test completes it; later calls get the
    // store at once.
    if (opens++ == 0) return readLater.future();
    return async::makeReadyFuture<Preferences*>(preferences.get());
  };
  auto mode = ThemeModeNotifier::create(slow);
  // Counting starts over, so the second notifier's load waits on the same future as the first.
  opens = 0;
  auto variant = MeridianDarkVariantNotifier::create(slow);
  loop.run(mode->setThemeMode(ThemeMode::dark));
  loop.run(variant->setVariant(V::obsidian));
  // Light and graphite now arrive from the store, later than the choices of dark and obsidian, and
  // must not overwrite them.
  readLater.complete(preferences.get());
  loop.runUntilIdle();
  EXPECT_EQ(mode->state(), ThemeMode::dark);
  EXPECT_EQ(variant->state(), V::obsidian);
}

TEST_F(ThemeProviderTest, ModeTimesDesktopSchemeTimesDarkVariantGivesOneTokenSetAlsoAfterARestart) {
  // Three modes, three dark variants and two desktop schemes make 18 combinations, and each one
  // starts from a cleared store.
  for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
    for (V dark : {V::ink, V::graphite, V::obsidian}) {
      for (Brightness desktop : {Brightness::light, Brightness::dark}) {
        loop.run(preferences->clear());
        {
          // These notifiers live in a block of their own so that they are gone before restart()
          // destroys the store they worked with.
          auto modeNotifier = ThemeModeNotifier::create(open);
          auto variantNotifier = MeridianDarkVariantNotifier::create(open);
          loop.runUntilIdle();
          loop.run(variantNotifier->setVariant(dark));
          loop.run(modeNotifier->setThemeMode(mode));
        }
        restart();
        auto modeNotifier = ThemeModeNotifier::create(open);
        auto variantNotifier = MeridianDarkVariantNotifier::create(open);
        loop.runUntilIdle();
        // The desktop counts only in system mode. With system and a light desktop the result is
        // mist whichever dark variant is stored; with dark mode the stored variant wins even on a
        // light desktop.
        const bool darkInForce = mode == ThemeMode::dark || (mode == ThemeMode::system && desktop == Brightness::dark);
        EXPECT_EQ(resolveThemeVariant(modeNotifier->state(), desktop, variantNotifier->state()),
                  darkInForce ? dark : V::mist)
            << int(mode) << " " << meridian::nameOf(dark) << " " << int(desktop);
      }
    }
  }
  // The desktop turning light gives mist without any stored value changing.
  EXPECT_EQ(resolveThemeVariant(ThemeMode::system, Brightness::dark, V::graphite), V::graphite);
  EXPECT_EQ(resolveThemeVariant(ThemeMode::system, Brightness::light, V::graphite), V::mist);
}

TEST_F(ThemeProviderTest, TheTwoThemesFollowTheAccent) {
  loop.run(preferences->setString("theme_color_key_v2", "green"));
  // The override gives the accent notifier this test's store; the two theme providers are used as
  // they are.
  state::ProviderContainer container(
      {themeColorProvider.overrideWith([this](state::Ref) { return ThemeColorNotifier::create(open); })});
  // Read before the stored name has loaded, so the theme is still built from the default blue. The
  // reads after the loop has run must see green, which shows that the themes are rebuilt when the
  // accent changes.
  EXPECT_EQ(container.read(themeDataProvider).primaryColor, ui::Color(0xFF2196F3));
  loop.runUntilIdle();
  const ui::ThemeData light = container.read(themeDataProvider);
  const ui::ThemeData dark = container.read(darkThemeDataProvider);
  const ui::Color green(0xFF10B981);
  EXPECT_EQ(light.brightness, Brightness::light);
  EXPECT_EQ(light.primaryColor, green);
  EXPECT_EQ(light.scaffoldBackgroundColor, ui::Color(0xFFF8F9FA));
  EXPECT_EQ(light.appBarTheme.backgroundColor, green);
  EXPECT_EQ(dark.brightness, Brightness::dark);
  EXPECT_EQ(dark.scaffoldBackgroundColor, ui::Color(0xFF0D1117));
  // The light app bar takes the accent, but the dark one has a fixed colour of its own.
  EXPECT_EQ(dark.appBarTheme.backgroundColor, ui::Color(0xFF161B22));
  EXPECT_EQ(dark.switchTheme.trackColor(ui::ControlState{.selected = true}), green.withOpacity(0.5));
  // An unselected thumb gets no colour from the theme, while a selected track gets the accent at
  // half opacity.
  EXPECT_EQ(dark.switchTheme.thumbColor(ui::ControlState{}), std::nullopt);
}

}  // namespace
}  // namespace selvane::app
