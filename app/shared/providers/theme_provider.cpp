/*
 * Loads, keeps and saves the appearance choices and derives the themes from them. Each notifier is
 * made with a default value and starts a read that runs on its own; the read sets the state when
 * it lands, unless the notifier has gone. The two setters write the preference first and switch
 * the state afterwards, and their chosen_ flag makes a late read give way. The theme providers
 * watch the accent colour, so a loaded accent leads to new light and dark themes.
 */
#include "app/shared/providers/theme_provider.h"

#include <exception>

#include "platform/logging/log.h"
#include "platform/storage/preferences.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app {

namespace {

// The same value as "blue" in kThemeColors: the accent before the read lands, and after a failed
// one.
constexpr ui::Color kBlue(0xFF2196F3);
constexpr ui::Color kWhite(0xFFFFFFFF);

// The inverse of the switch in ThemeModeNotifier::load. The two must change together, or a saved
// mode comes back as another one.
std::int64_t modeNumber(ui::ThemeMode mode) {
  switch (mode) {
    case ui::ThemeMode::light: return 1;
    case ui::ThemeMode::dark: return 2;
    case ui::ThemeMode::system: break;
  }
  return 0;
}

ui::ThemeData buildTheme(ui::Color accent, ui::Brightness brightness) {
  ui::ThemeData theme = ui::ThemeData::fromSeed(accent, brightness);
  const bool dark = brightness == ui::Brightness::dark;
  // The accent is set over what the seed produced, so these places show exactly the chosen colour.
  theme.primaryColor = accent;
  theme.colorScheme.primary = accent;
  theme.scaffoldBackgroundColor = dark ? ui::Color(0xFF0D1117) : ui::Color(0xFFF8F9FA);
  // The bar is near black in the dark theme and takes the accent in the light one; its text is
  // white in both.
  theme.appBarTheme.backgroundColor = dark ? ui::Color(0xFF161B22) : accent;
  theme.appBarTheme.foregroundColor = kWhite;
  theme.appBarTheme.elevation = 0;
  theme.filledButtonTheme.backgroundColor = accent;
  theme.filledButtonTheme.foregroundColor = kWhite;
  theme.floatingActionButtonColor = accent;
  // The accent is captured by value, because the theme keeps this function after buildTheme has
  // returned. An empty result names no colour for a switch that is off.
  theme.switchTheme.thumbColor = [accent](const ui::ControlState& s) -> std::optional<ui::Color> {
    if (s.selected) return accent;
    return std::nullopt;
  };
  theme.switchTheme.trackColor = [accent](const ui::ControlState& s) -> std::optional<ui::Color> {
    if (s.selected) return accent.withOpacity(0.5);
    return std::nullopt;
  };
  theme.progressIndicatorColor = accent;
  return theme;
}

}  // namespace

ThemeVariant resolveThemeVariant(ui::ThemeMode mode, ui::Brightness desktop, ThemeVariant darkVariant) {
  // The desktop's scheme counts only in system mode. System mode on a dark desktop with obsidian
  // stored gives obsidian, while light mode gives mist whatever the other two say.
  const bool dark = mode == ui::ThemeMode::dark || (mode == ui::ThemeMode::system && desktop == ui::Brightness::dark);
  if (!dark) return ThemeVariant::mist;
  // A stored mist never reaches here (it is never stored), but a dark theme
  // must never draw with the light set.
  return darkVariant == ThemeVariant::mist ? ThemeVariant::ink : darkVariant;
}

// ---- theme mode -------------------------------------------------------------

std::shared_ptr<ThemeModeNotifier> ThemeModeNotifier::create(OpenPreferences open) {
  // Resolved once, so that the first read and the later writes use the same opener.
  open = preferencesOrDefault(std::move(open));
  auto notifier = std::make_shared<ThemeModeNotifier>(Token{}, open);
  // load takes a weak pointer, so a slow read does not keep an abandoned notifier alive.
  async::unawaited(load(notifier, std::move(open)), "ThemeModeNotifier load");
  return notifier;
}

ThemeModeNotifier::ThemeModeNotifier(Token, OpenPreferences open)
    : state::StateNotifier<ui::ThemeMode>(ui::ThemeMode::system), open_(std::move(open)) {}

// Static, with its parameters by value: nothing here depends on the notifier while the read is
// suspended. It is locked only at the end, when there is a value to set.
async::Future<void> ThemeModeNotifier::load(std::weak_ptr<ThemeModeNotifier> weak, OpenPreferences open) {
  ui::ThemeMode mode = ui::ThemeMode::system;
  try {
    platform::Preferences* preferences = co_await open();
    // A missing number reads as 0, and 0 or an unknown number such as 7 gives system.
    switch (preferences->getInt(kPreferenceKey).value_or(0)) {
      case 1: mode = ui::ThemeMode::light; break;
      case 2: mode = ui::ThemeMode::dark; break;
      default: mode = ui::ThemeMode::system; break;
    }
  } catch (...) {
    platform::logWarn("Theme mode not read: " + describeException(std::current_exception()));
    mode = ui::ThemeMode::system;
  }
  auto self = weak.lock();
  // If 1 is stored and the user's change to dark is saved before this read lands, chosen_ is
  // already true and the late light is dropped.
  if (!self || !self->mounted() || self->chosen_) co_return;
  self->setState(mode);
}

async::Future<void> ThemeModeNotifier::setThemeMode(ui::ThemeMode mode) {
  // Holds the notifier across the suspensions below, since members are used after each of them.
  auto self = keepAlive(this);
  try {
    platform::Preferences* preferences = co_await open_();
    co_await preferences->setInt(kPreferenceKey, modeNumber(mode));
  } catch (...) {
    platform::logWarn("Theme mode not saved, it stays as it was: " + describeException(std::current_exception()));
    co_return;  // the mode stays as it was
  }
  // The notifier may have been disposed during the write. The preference is then saved, but there
  // is no state left to set.
  if (!mounted()) co_return;
  // Set only after a successful write, so a failed one does not stop a pending first read from
  // landing.
  chosen_ = true;
  setState(mode);
}

// ---- accent colour ----------------------------------------------------------

std::shared_ptr<ThemeColorNotifier> ThemeColorNotifier::create(OpenPreferences open) {
  // This notifier has no setter, so it needs neither a kept opener nor a chosen_ flag.
  auto notifier = std::make_shared<ThemeColorNotifier>(Token{});
  async::unawaited(load(notifier, preferencesOrDefault(std::move(open))), "ThemeColorNotifier load");
  return notifier;
}

ThemeColorNotifier::ThemeColorNotifier(Token) : state::StateNotifier<ui::Color>(kBlue) {}

async::Future<void> ThemeColorNotifier::load(std::weak_ptr<ThemeColorNotifier> weak, OpenPreferences open) {
  // Stays empty when the stored name is not in the table, which is different from a failed read:
  // that sets blue explicitly.
  std::optional<ui::Color> color;
  try {
    platform::Preferences* preferences = co_await open();
    // With nothing stored the name is "blue", which the loop finds like any other.
    const std::string name = preferences->getString(kPreferenceKey).value_or("blue");
    for (const auto& [n, c] : kThemeColors) {
      if (n == name) color = c;
    }
  } catch (...) {
    platform::logWarn("Theme colour not read: " + describeException(std::current_exception()));
    color = kBlue;
  }
  auto self = weak.lock();
  if (!self || !self->mounted() || !color) co_return;  // an unknown name leaves blue
  self->setState(*color);
}

// ---- dark variant -----------------------------------------------------------

std::shared_ptr<MeridianDarkVariantNotifier> MeridianDarkVariantNotifier::create(OpenPreferences open) {
  open = preferencesOrDefault(std::move(open));
  auto notifier = std::make_shared<MeridianDarkVariantNotifier>(Token{}, open);
  async::unawaited(load(notifier, std::move(open)), "MeridianDarkVariantNotifier load");
  return notifier;
}

MeridianDarkVariantNotifier::MeridianDarkVariantNotifier(Token, OpenPreferences open)
    : state::StateNotifier<ThemeVariant>(ThemeVariant::ink), open_(std::move(open)) {}

async::Future<void> MeridianDarkVariantNotifier::load(std::weak_ptr<MeridianDarkVariantNotifier> weak,
                                                      OpenPreferences open) {
  std::optional<ThemeVariant> variant;
  try {
    platform::Preferences* preferences = co_await open();
    // Nothing stored and an unknown name both leave the variant empty, and the notifier then stays
    // at ink.
    if (auto name = preferences->getString(kPreferenceKey)) variant = meridian::themeVariantNamed(*name);
  } catch (...) {
    platform::logWarn("Dark variant not read: " + describeException(std::current_exception()));
    variant.reset();
  }
  // "mist" is a valid name for themeVariantNamed, so it has to be dropped separately here.
  if (variant == ThemeVariant::mist) variant.reset();
  auto self = weak.lock();
  if (!self || !self->mounted() || self->chosen_ || !variant) co_return;
  self->setState(*variant);
}

async::Future<void> MeridianDarkVariantNotifier::setVariant(ThemeVariant variant) {
  // Leaves before chosen_ is touched, so a pending first read can still land.
  if (variant == ThemeVariant::mist) co_return;
  auto self = keepAlive(this);
  try {
    platform::Preferences* preferences = co_await open_();
    co_await preferences->setString(kPreferenceKey, std::string(meridian::nameOf(variant)));
  } catch (...) {
    // Still the running app's variant; only its persistence is lost.
  }
  if (!mounted()) co_return;
  // Also reached after a failed write, unlike in setThemeMode, so the choice wins over a late read
  // in that case too.
  chosen_ = true;
  setState(variant);
}

// ---- themes and providers ---------------------------------------------------

ui::ThemeData buildLightTheme(ui::Color accent) { return buildTheme(accent, ui::Brightness::light); }
ui::ThemeData buildDarkTheme(ui::Color accent) { return buildTheme(accent, ui::Brightness::dark); }

const state::StateNotifierProvider<ThemeModeNotifier> themeModeProvider(
    [](state::Ref) { return ThemeModeNotifier::create(); }, "themeModeProvider");
const state::StateNotifierProvider<ThemeColorNotifier> themeColorProvider(
    [](state::Ref) { return ThemeColorNotifier::create(); }, "themeColorProvider");
const state::StateNotifierProvider<MeridianDarkVariantNotifier> meridianDarkVariantProvider(
    [](state::Ref) { return MeridianDarkVariantNotifier::create(); }, "meridianDarkVariantProvider");
// watch ties the theme to the accent: when the stored colour lands, the theme is built again.
const state::Provider<ui::ThemeData> themeDataProvider(
    [](state::Ref ref) { return buildLightTheme(ref.watch(themeColorProvider)); }, "themeDataProvider");
const state::Provider<ui::ThemeData> darkThemeDataProvider(
    [](state::Ref ref) { return buildDarkTheme(ref.watch(themeColorProvider)); }, "darkThemeDataProvider");

}  // namespace selvane::app
