#pragma once

// The user's appearance choices and the two app-wide themes built from them.
//
// Three persisted choices: the theme mode ("theme_mode": 0 system, 1 light,
// 2 dark), the accent colour ("theme_color_key_v2", a colour name; read only)
// and the dark variant ("meridian_dark_variant": ink, graphite or obsidian;
// mist, the light variant, is never stored). Each notifier starts from its
// initial value and reads the stored one right after it is made; a choice the
// user makes before that read lands wins over it.
//
// The variant the screens draw with follows from the mode, the desktop's
// colour scheme (the view layer's media data) and the stored dark variant:
// resolveThemeVariant.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/providers/preferences_access.h"
#include "app/shared/meridian/ui/theme_variant.h"
#include "toolkit/async/future.h"
#include "toolkit/state/provider.h"
#include "toolkit/ui/components/theme.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/ui/paint/color.h"

namespace selvane::app {

using meridian::ThemeVariant;

// The variant in force: the stored dark variant when the theme in force is
// dark (dark mode, or system mode on a desktop that prefers dark), else mist.
ThemeVariant resolveThemeVariant(ui::ThemeMode mode, ui::Brightness desktop, ThemeVariant darkVariant);

// The eight accent colours by name, in their fixed order.
inline constexpr std::array<std::pair<std::string_view, ui::Color>, 8> kThemeColors = {{
    {"blue", ui::Color(0xFF2196F3)},
    {"red", ui::Color(0xFFE53E3E)},
    {"purple", ui::Color(0xFF7C3AED)},
    {"green", ui::Color(0xFF10B981)},
    {"orange", ui::Color(0xFFF59E0B)},
    {"pink", ui::Color(0xFFEC4899)},
    {"indigo", ui::Color(0xFF4338CA)},
    {"teal", ui::Color(0xFF14B8A6)},
}};

class ThemeModeNotifier : public state::StateNotifier<ui::ThemeMode> {
  struct Token {};

 public:
  static constexpr const char* kPreferenceKey = "theme_mode";
  static std::shared_ptr<ThemeModeNotifier> create(OpenPreferences open = {});
  ThemeModeNotifier(Token, OpenPreferences open);

  // Stores the mode, and only once that worked switches to it. A failed write
  // changes nothing and says nothing.
  async::Future<void> setThemeMode(ui::ThemeMode mode);

 private:
  static async::Future<void> load(std::weak_ptr<ThemeModeNotifier> weak, OpenPreferences open);
  OpenPreferences open_;
  bool chosen_ = false;
};

class ThemeColorNotifier : public state::StateNotifier<ui::Color> {
  struct Token {};

 public:
  static constexpr const char* kPreferenceKey = "theme_color_key_v2";
  static std::shared_ptr<ThemeColorNotifier> create(OpenPreferences open = {});
  ThemeColorNotifier(Token);

 private:
  static async::Future<void> load(std::weak_ptr<ThemeColorNotifier> weak, OpenPreferences open);
};

class MeridianDarkVariantNotifier : public state::StateNotifier<ThemeVariant> {
  struct Token {};

 public:
  static constexpr const char* kPreferenceKey = "meridian_dark_variant";
  static std::shared_ptr<MeridianDarkVariantNotifier> create(OpenPreferences open = {});
  MeridianDarkVariantNotifier(Token, OpenPreferences open);

  // Mist: nothing at all. Otherwise stores the variant's name, then switches
  // to it; a failed write still switches the running app (it is lost at the
  // next start).
  async::Future<void> setVariant(ThemeVariant variant);

 private:
  static async::Future<void> load(std::weak_ptr<MeridianDarkVariantNotifier> weak, OpenPreferences open);
  OpenPreferences open_;
  bool chosen_ = false;
};

// The app view's light and dark themes for an accent colour.
ui::ThemeData buildLightTheme(ui::Color accent);
ui::ThemeData buildDarkTheme(ui::Color accent);

extern const state::StateNotifierProvider<ThemeModeNotifier> themeModeProvider;
extern const state::StateNotifierProvider<ThemeColorNotifier> themeColorProvider;
extern const state::StateNotifierProvider<MeridianDarkVariantNotifier> meridianDarkVariantProvider;
extern const state::Provider<ui::ThemeData> themeDataProvider;
extern const state::Provider<ui::ThemeData> darkThemeDataProvider;

}  // namespace selvane::app
